// The engine's status: is it up, which model, how much context; asked at the start
// and again while it is down.
import {
  $, APP, LOCAL, NAME, OPENER, api, engine, setLabel, setOffline, setStatus, sleep, up,
} from './core.js';
import { dbNote } from './db.js';
import { askForCode, refreshLan } from './phone.js';

let modelName = NAME;
let nCtx = 8192;
let statusTimer = null;

function stopStatus() {
  clearTimeout(statusTimer);
  statusTimer = null;
}

function needCode() {
  setStatus('bad', 'Enter the access code to connect.');
  askForCode();
}

function statusFailed() {
  if (engine.shutDown) return;
  if (engine.restarting) {
    setStatus('', engine.restarting);
  } else {
    setStatus('bad', LOCAL ? `${NAME} isn't running. Double-click the ${NAME} icon on your desktop.`
      : `Can't reach ${NAME}. Make sure it's running on your computer and you're on the same Wi-Fi.`);
    setOffline(true);
  }
  clearTimeout(statusTimer);
  statusTimer = setTimeout(checkStatus, 3000);
}

// An answer's status and JSON body, read once (null JSON when the body isn't JSON).
const readStatus = p => p.then(r => r.json().then(json => ({ status: r.status, json }), () => ({ status: r.status, json: null })));

async function checkStatus() {
  // Shut down is final for this page: nothing brings it back but a reload.
  if (engine.shutDown) return;
  clearTimeout(statusTimer);
  statusTimer = null;
  // The first check takes the answers asked for as the page began (early.js).
  const early = window.__early;
  window.__early = null;
  try {
    const up = early ? await early.health : (await fetch('/health', { cache: 'no-store' })).ok;
    if (!up) return statusFailed();
  } catch (e) {
    return statusFailed();
  }
  // The model's name and the context size are asked together: neither waits for the other.
  const asked = early ? [early.models, early.props] : [readStatus(api('/v1/models')), readStatus(api('/props'))];
  const [models, props] = await Promise.all(asked.map(p => p.catch(() => null)));
  // The real engine answers /v1/models without the code, so /props is
  // where a page without the code finds out.
  if ((models && models.status === 401) || (props && props.status === 401)) return needCode();
  try {
    const j = models && models.json;
    const m = j && Array.isArray(j.data) && j.data[0];
    if (m) modelName = String((Array.isArray(m.aliases) && m.aliases[0]) || m.id || modelName);
  } catch (e) { /* keep the name we have */ }
  try {
    const j = props && props.json;
    const g = (j && j.default_generation_settings) || {};
    const n = Number(g.n_ctx != null ? g.n_ctx : g.params && g.params.n_ctx);
    if (n > 0) nCtx = n;
  } catch (e) { /* keep the context size we have */ }
  setOffline(false);
  // A page that can no longer save keeps saying so.
  if (dbNote) setStatus('bad', dbNote);
  else setStatus('ok', LOCAL ? `${modelName} is ready — running privately on this computer`
    : `${modelName} is ready — running on your computer, over your Wi-Fi`);
  if (LOCAL) refreshLan();
}

async function shutDown() {
  const ask = [
    `Shut down ${NAME} and free this computer's memory?`,
    '',
    `Next, your browser will ask: Open "${OPENER}"?`,
    `Click the "Open ${OPENER}" button (not Cancel). It only shuts ${NAME} down; it doesn't reinstall anything.`,
    'Tick "Always allow" to skip that question next time.',
  ].join('\n');
  if (!confirm(ask)) return;
  const btn = $('powerBtn');
  btn.disabled = true;
  setLabel(btn, 'Shutting down…');
  location.href = APP.scheme + ':now';
  for (let i = 0; i < 40; i++) {
    await sleep(1000);
    let up = false;
    try { up = (await fetch('/health', { cache: 'no-store' })).ok; } catch (e) { up = false; }
    if (!up) {
      engine.shutDown = true;
      stopStatus();
      setStatus('bad', `${NAME} is shut down and its memory is freed. To use it again, double-click the ${NAME} icon on your desktop.`);
      setOffline(true);
      btn.classList.add('off');
      setLabel(btn, 'Stopped');
      btn.title = `${NAME} is shut down. Double-click the desktop icon to start it again.`;
      btn.disabled = true;
      // Switching phone access would start the engine again.
      $('phoneBtn').disabled = true;
      return;
    }
  }
  btn.disabled = false;
  setLabel(btn, 'Shut down');
  alert(`${NAME} is still running. If your browser asked to open "${OPENER}", click "Open ${OPENER}". Otherwise use "Stop ${NAME}" in the Start menu.`);
}

// A dialog the user may leave at any time: its Close button or Escape hides it, and focus
// goes back to what opened it. Returns the function that shows it.

up.checkStatus = checkStatus;

export { checkStatus, modelName, nCtx, shutDown };
