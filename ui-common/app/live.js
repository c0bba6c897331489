// The live tab. In one browser the page is live in one tab at a time, the newest: the
// chats, notes and plans are the database's, and only that tab changes them. A lease record
// in the database names the live tab, and every write reads it in the same transaction and
// writes only while it names this tab (`writeTx`), so a tab that missed the hand-over
// (frozen, closing) writes nothing, on every origin: a phone's page has no Web Locks. The
// lock and the BroadcastChannel only make the hand-over quick.
import { esc } from './html.js';
import { $, STORE, controller, up } from './core.js';
import { LEASE, SHORT_NAME, db, live, putLease, readLease, setLive, tabId, writes } from './db.js';

const LIVE_LOCK = STORE + '.live';
const HANDOVER_WAIT = 2000;    // how long a new tab waits for the live one to hand over
let handing = null;    // this tab's hand-over, while it runs
let letGo = null;      // releases the Web Lock
let liveChan = null;

function tellTabs(msg) {
  try { if (liveChan) liveChan.postMessage(msg); } catch (e) { /* the lease still decides */ }
}

// Whether another tab may still hold the page: with Web Locks, whether anyone holds the
// lock; without them (a phone), a lease that was not let go counts as held.
async function othersMayHold() {
  try {
    if (navigator.locks && navigator.locks.query) {
      const q = await navigator.locks.query();
      return (q.held || []).some(l => l.name === LIVE_LOCK);
    }
  } catch (e) { /* asked the slow way */ }
  return true;
}

// Asks the live tab to hand over; resolves when it has, or after HANDOVER_WAIT.
function askHandOver() {
  return new Promise((resolve) => {
    let timer = null;
    const on = e => { const d = e.data || {}; if (d.gone && d.to === tabId) done(); };
    const done = () => { clearTimeout(timer); if (liveChan) liveChan.removeEventListener('message', on); resolve(); };
    timer = setTimeout(done, HANDOVER_WAIT);
    if (liveChan) liveChan.addEventListener('message', on);
    tellTabs({ want: tabId });
  });
}

function holdLock() {
  if (!navigator.locks || !navigator.locks.request) return;
  navigator.locks.request(LIVE_LOCK, { steal: true }, () => new Promise((r) => { letGo = r; }))
    .catch(() => { letGo = null; if (live) loseLive(); });  // taken by a newer tab
}
function dropLock() { if (letGo) { const r = letGo; letGo = null; r(); } }

// Makes this tab the live one: the live tab (if any) hands over first. Only then are the
// chats, notes and plans read.
async function claimLive() {
  if (!db) { setLive(true); return; }
  const lease = await readLease();
  if (lease && !lease.free && lease.tab !== tabId && await othersMayHold()) await askHandOver();
  await putLease({ id: LEASE, tab: tabId, since: Date.now() });
  setLive(true);
  away = false;
  holdLock();
  tellTabs({ took: tabId });
}

// Another tab asked for the page: the answer under way stops and is saved as it stands
// (its question was saved when it was asked), every write under way ends, then this tab
// steps aside and says so.
function handOver(to) {
  if (!live || handing) return handing;
  showAway();
  // Not taken back while it is being handed over.
  $('useHere').disabled = true;
  handing = (async () => {
    if (controller) controller.abort();
    await up.answerEnded();
    await Promise.all([...writes].map(p => p.catch(() => {})));
    setLive(false);
    dropLock();
    tellTabs({ gone: tabId, to });
    handing = null;
    $('useHere').disabled = false;
  })();
  return handing;
}

// The lease names another tab (it took over without a hand-over): nothing more is written.
function loseLive() {
  setLive(false);
  dropLock();
  if (controller) controller.abort();
  showAway();
}

function showAway() {
  away = true;
  let g = $('liveGate');
  if (!g) {
    g = document.createElement('div');
    g.id = 'liveGate';
    g.className = 'modal live-gate';
    g.setAttribute('role', 'dialog');
    g.setAttribute('aria-modal', 'true');
    g.setAttribute('aria-labelledby', 'liveText');
    g.innerHTML = '<div class="card"><p id="liveText">' + esc(SHORT_NAME) + ' is open in another tab.</p>'
      + '<div class="row"><button type="button" class="ok" id="useHere">Use here</button></div></div>';
    document.body.append(g);
    $('useHere').addEventListener('click', useHere);
  }
  g.classList.add('show');
  $('useHere').disabled = false;
  $('useHere').focus();
}

// "Use here": takes the page over the same way a new tab does and shows what the database
// holds now.
async function useHere() {
  const btn = $('useHere');
  if (btn.disabled) return;
  btn.disabled = true;
  try {
    await claimLive();
    await up.readAgain();
  } catch (e) {
    btn.disabled = false;
    return;
  }
  $('liveGate').classList.remove('show');
  $('input').focus();
}

function initLive() {
  if (typeof BroadcastChannel === 'function') {
    liveChan = new BroadcastChannel(LIVE_LOCK);
    liveChan.addEventListener('message', e => {
      const d = e.data || {};
      if (typeof d.want === 'string' && d.want !== tabId) handOver(d.want);
      else if (typeof d.took === 'string' && d.took !== tabId && live) loseLive();
    });
  }
  // A tab that closes lets go of the lease, so the next one need not wait for an answer.
  addEventListener('pagehide', () => {
    if (!live || !db) return;
    setLive(false);
    dropLock();
    putLease({ id: LEASE, tab: tabId, free: true }, true).catch(() => {});
  });
  // Back from the browser's page cache: another tab may have the page now; "Use here" takes it.
  addEventListener('pageshow', e => { if (e.persisted && db) showAway(); });
}

let away = false;      // another tab has the page: this one shows the notice and does nothing

up.loseLive = loseLive;

export { away, claimLive, initLive };
