// Access code and phone panel: the #k= fragment, the code dialog, switching phone access,
// lan.json polling, the phone address and its QR code.
import { esc } from './html.js';
import {
  $, APP, KEYK, NAME, OPENER, api, controller, engine, lan, leavableDialog, lsGet, lsSet, setLan,
  sleep, up, usableKey,
} from './core.js';

const KEY_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';

function randomKey(n) {
  const len = n || 20;
  const bytes = crypto.getRandomValues(new Uint8Array(len));
  let s = '';
  for (const b of bytes) s += KEY_ALPHABET[b % KEY_ALPHABET.length];
  return s;
}

function takeFragmentKey() {
  const m = /k=([A-Za-z0-9]{8,64})/.exec(location.hash);
  if (!m) return;
  lsSet(KEYK, m[1]);
  history.replaceState(null, '', location.pathname);
}

function askForCode() {
  const dlg = $('codeModal');
  if (dlg.classList.contains('show')) return;
  dlg.classList.add('show');
  $('codeInput').focus();
}

// A pasted code can carry invisible characters (zero-width spaces, marks of direction).
const INVISIBLE = /[\u00AD\u180E\u200B-\u200F\u202A-\u202E\u2060-\u206F\uFEFF]/g;

function submitCode() {
  const v = $('codeInput').value.replace(INVISIBLE, '').trim();
  if (!v) return;
  const err = $('codeErr');
  if (!usableKey(v)) {
    err.textContent = "That isn't an access code. Type the letters and digits shown under Phone on the other computer.";
    err.hidden = false;
    $('codeInput').focus();
    return;
  }
  err.hidden = true;
  lsSet(KEYK, v);
  $('codeModal').classList.remove('show');
  // The hidden dialog held the focus: the message box takes it.
  $('input').focus();
  up.checkStatus();
}

async function refreshLan() {
  try {
    const r = await api('lan.json');
    if (r.ok) {
      const j = await r.json();
      if (j && typeof j === 'object') setLan(j);
    }
  } catch (e) { /* keep the last known state */ }
  const b = $('phoneBtn');
  b.classList.toggle('on', !!lan.lan);
  b.title = lan.lan ? 'Phone access is on — click for the QR code' : 'Use this AI from your phone or another computer on your Wi-Fi';
}

function lanPort() { return lan.port || location.port || 80; }

function phoneURL() {
  const ips = Array.isArray(lan.ips) ? lan.ips : [];
  return ips.length ? 'http://' + ips[0] + ':' + lanPort() + '/' : '';
}

function qrSVG(text) {
  try {
    const q = window.qrcode(0, 'M');
    q.addData(text);
    q.make();
    return q.createSvgTag({ cellSize: 4, margin: 2, scalable: true });
  } catch (e) {
    return '';
  }
}

const B = s => '<b>' + esc(s) + '</b>';

function renderPhone(state) {
  const body = $('phoneBody');
  let h;
  if (state === 'wait-on' || state === 'wait-off') {
    h = '<p class="wait-line"><span class="spin" aria-hidden="true"></span>' + (state === 'wait-on' ? 'Turning on' : 'Turning off') + ' phone access… this takes about 10–30 seconds.</p>'
      + '<div class="warn">If your browser asks to open ' + B(OPENER) + ', click ' + B('Open ' + OPENER) + " (it doesn't reinstall anything)."
      + (state === 'wait-on' ? ' If Windows asks whether to allow ' + B('llama-server') + ' on networks, tick ' + B('Private networks') + ' and click ' + B('Allow') + '.' : '')
      + '</div>';
    body.innerHTML = h;
    return;
  }
  if (!lan.lan) {
    h = '<p>Chat with ' + esc(NAME) + ' from your phone, tablet or another computer on the ' + B('same Wi-Fi') + '. The AI still runs on this computer, and nothing goes over the internet.</p>'
      + "<ul class=\"points\"><li>You'll get a QR code to scan with your phone's camera.</li><li>A private access code keeps other people on the Wi-Fi out.</li><li>Use it on your home or office Wi-Fi, not public Wi-Fi.</li></ul>"
      + '<div class="row"><button type="button" class="ok" id="lanOn">Turn on phone access</button></div>';
    body.innerHTML = h;
    $('lanOn').addEventListener('click', turnOn);
    return;
  }
  const url = phoneURL();
  if (!url) {
    body.innerHTML = "<p>Phone access is on, but this computer doesn't seem to be connected to a Wi-Fi or wired network. Connect to your Wi-Fi and reopen this panel.</p>"
      + '<div class="row"><button type="button" class="ghost" id="lanOff">Turn off phone access</button></div>';
    $('lanOff').addEventListener('click', turnOff);
    return;
  }
  const key = lsGet(KEYK) || '';
  const others = (lan.ips || []).slice(1).map(ip => 'http://' + ip + ':' + lanPort() + '/');
  h = '<div class="qr-row"><div class="qr">' + qrSVG(url + '#k=' + key) + '</div>'
    + '<div class="steps"><div><b>1.</b> Connect your phone to the same Wi-Fi.</div><div><b>2.</b> Open the camera and point it at the code.</div><div><b>3.</b> Tap the link that appears.</div></div></div>'
    + "<p>Or type this address in the phone's browser:</p>"
    + '<div class="url">' + esc(url) + '</div>'
    + '<p>Access code: <span class="pin">' + esc(key) + '</span></p>'
    + (others.length ? '<p class="more">If that doesn\'t load, try: ' + others.map(esc).join(', ') + '</p>' : '')
    + "<div class=\"warn\">Not loading on the phone? Check it's on the same Wi-Fi (not mobile data), and that Windows allowed " + B('llama-server') + ' on Private networks. ' + esc(NAME) + ' has to stay running on this computer.</div>'
    + '<div class="row"><button type="button" class="ghost" id="lanOff">Turn off phone access</button></div>';
  body.innerHTML = h;
  $('lanOff').addEventListener('click', turnOff);
}

async function waitLan(want) {
  engine.restarting = want ? 'Restarting with phone access…' : 'Restarting without phone access…';
  for (let i = 0; i < 90; i++) {
    await sleep(1000);
    try {
      const r = await api('lan.json');
      if (!r.ok) continue;
      const j = await r.json();
      const h = await fetch('/health', { cache: 'no-store' });
      if (j && j.lan === want && h.ok) {
        setLan(j);
        engine.restarting = '';
        up.checkStatus();
        return true;
      }
    } catch (e) { /* try again */ }
  }
  engine.restarting = '';
  up.checkStatus();
  return false;
}

async function turnOn() {
  if (engine.shutDown) return;
  if (controller) { alert('Please wait for the current answer to finish.'); return; }
  const code = randomKey();
  lsSet(KEYK, code);
  renderPhone('wait-on');
  location.href = APP.scheme + ':lan-on-' + code;
  if (await waitLan(true)) {
    refreshLan();
    renderPhone();
    return;
  }
  $('phoneBody').innerHTML = "<p>Phone access didn't turn on. If your browser asked to open " + B(OPENER) + ', click ' + B('Open ' + OPENER) + ' and try again.</p>'
    + '<div class="row"><button type="button" class="ok" id="lanOn">Try again</button></div>';
  $('lanOn').addEventListener('click', turnOn);
}

async function turnOff() {
  if (engine.shutDown) return;
  if (controller) { alert('Please wait for the current answer to finish.'); return; }
  renderPhone('wait-off');
  location.href = APP.scheme + ':lan-off';
  const ok = await waitLan(false);
  refreshLan();
  if (ok) { renderPhone(); return; }
  $('phoneBody').innerHTML = "<p>Couldn't turn it off. If your browser asked to open " + B(OPENER) + ', click ' + B('Open ' + OPENER) + ', or use ' + B('Shut down') + '.</p>';
}

function initPhone() {
  const show = leavableDialog('phone', 'phoneClose');
  $('phoneBtn').addEventListener('click', async () => {
    await refreshLan();
    renderPhone();
    show();
  });
  $('codeOk').addEventListener('click', submitCode);
  $('codeInput').addEventListener('keydown', e => { if (e.key === 'Enter') { e.preventDefault(); submitCode(); } });
}

export { askForCode, initPhone, phoneURL, randomKey, refreshLan, takeFragmentKey };
