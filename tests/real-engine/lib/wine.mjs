// Running Windows programs under Wine for the real-engine tests, in one prefix of their own
// whose user (and so profile folder, C:\users\Zoë Ann) has a space and a letter beyond ASCII.
//
//   PREFIX, USER          the prefix and its user name
//   wineEnv(extra)        the environment for a Windows program of that prefix
//   wineUp()              makes the prefix on first use and keeps Wine's services running
//   wineDown()            ends every process of the prefix
//   wine(args, { input, env, timeout }) -> { code, out }   runs a program with scripted input
//   winPath(p)            a Linux path as Windows sees it (drive Z: is /)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export const WINE = '/usr/lib/wine/wine64';
export const PREFIX = process.env.SUNMERE_WINE_PREFIX || path.join(ROOT, 'build/windows/wineprefix-real');
export const USER = 'Zoë Ann';

export const wineEnv = (extra = {}) => ({
  PATH: '/usr/bin:/bin', HOME: process.env.HOME, LANG: 'C.UTF-8',
  USER, LOGNAME: USER, WINEPREFIX: PREFIX, WINEDEBUG: '-all', DISPLAY: '', ...extra,
});

export const winPath = p => 'Z:' + path.resolve(p).replaceAll('/', '\\');

function wineserver(arg) {
  return new Promise(resolve => {
    const p = spawn('wineserver', [arg], { env: { ...process.env, WINEPREFIX: PREFIX }, stdio: 'ignore' });
    p.on('exit', resolve);
    p.on('error', resolve);
  });
}

// Wine's background services must be up before a program whose output is read, or they
// hold its pipe open.
export async function wineUp() {
  await wine(['cmd', '/c', 'exit'], { timeout: 300000 });  // makes the prefix on first use
  await wineserver('-p');
  await wine(['cmd', '/c', 'exit']);
}

export const wineDown = () => wineserver('-k');

// Output goes through a file, not a pipe, for the same reason.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'sunmere-wine-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
let runs = 0;
export async function wine(args, { input = '\n', env = {}, timeout = 240000 } = {}) {
  const n = ++runs;
  const inFile = path.join(scratch, `in-${n}`), outFile = path.join(scratch, `out-${n}`);
  fs.writeFileSync(inFile, input);
  const fdIn = fs.openSync(inFile, 'r'), fdOut = fs.openSync(outFile, 'w');
  const child = spawn(WINE, args, { env: wineEnv(env), stdio: [fdIn, fdOut, fdOut] });
  fs.closeSync(fdIn);
  fs.closeSync(fdOut);
  const code = await new Promise(resolve => {
    const late = setTimeout(() => child.kill('SIGKILL'), timeout);
    child.on('exit', c => { clearTimeout(late); resolve(c); });
  });
  // The console's text mode ends lines with CR LF.
  return { code, out: fs.readFileSync(outFile, 'utf8').replaceAll('\r\n', '\n') };
}

// Processes of the prefix whose command line names the program: Wine runs each Windows process
// as a Linux process with the Windows command line.
export function processesOf(exe) {
  return fs.readdirSync('/proc').filter(p => /^\d+$/.test(p)).filter(p => {
    try {
      const cmd = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8');
      const env = fs.readFileSync(`/proc/${p}/environ`, 'utf8').split('\0');
      return cmd.toLowerCase().includes(exe.toLowerCase()) && env.includes(`WINEPREFIX=${PREFIX}`);
    } catch { return false; }
  });
}
