// What the browser test and the bench share: the browsers, the page's server, the CPU
// time of a browser's processes.
//
// Browsers: chromium (Debian's chromium-headless-shell, or chromium; $MORV_CHROMIUM) and
// firefox (Debian's firefox-esr over WebDriver BiDi; $MORV_FIREFOX), both driven by
// puppeteer-core, which downloads no browser.
import {spawn, spawnSync} from 'node:child_process';
import {existsSync, mkdtempSync, readFileSync, readdirSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {createServer} from 'node:http';
import {extname, join, resolve} from 'node:path';

function onPath(names) {
  for (const name of names) {
    for (const dir of (process.env.PATH || '').split(':')) {
      if (dir && existsSync(join(dir, name))) return join(dir, name);
    }
  }
  return null;
}

export function findBrowser(name) {
  if (name === 'firefox') return process.env.MORV_FIREFOX || onPath(['firefox-esr', 'firefox']);
  return process.env.MORV_CHROMIUM || onPath(['chromium-headless-shell', 'chromium']);
}

// A PulseAudio server of our own: a null sink at 44.1 kHz, a socket in a fresh folder
// (nothing else on the machine uses it), stopped by its process id. A browser given
// PULSE_SERVER=server plays into it: a real sound device that nobody hears. Null when
// pulseaudio cannot be run.
export async function startPulse() {
  const dir = mkdtempSync(join(tmpdir(), 'varnolith-pulse-'));
  const env = {...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: dir, PULSE_STATE_PATH: dir};
  let child;
  try {
    child = spawn('pulseaudio', ['-n', '--daemonize=no', '--use-pid-file=no', '--exit-idle-time=-1',
      '--disallow-exit', '--realtime=no', '--high-priority=no', '--log-target=stderr',
      '-L', 'module-null-sink sink_name=out rate=44100',
      '-L', `module-native-protocol-unix auth-anonymous=1 socket=${dir}/native`],
    {env, stdio: 'ignore'});
  } catch {
    return null;
  }
  child.on('error', () => {});
  const server = `unix:${dir}/native`;
  const stop = () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    rmSync(dir, {recursive: true, force: true});
  };
  process.on('exit', stop);
  for (let i = 0; i < 200 && child.exitCode === null; ++i) {
    if (existsSync(`${dir}/native`) && spawnSync('pactl', ['-s', server, 'info'], {stdio: 'ignore'}).status === 0) {
      return {server, stop};
    }
    await sleep(50);
  }
  stop();
  return null;
}

// Starts `name` headless, its sound into `pulse` (startPulse) where given: Firefox has no
// sound device without one, which is the case the page must say. Chromium's sound is
// muted; its clock runs all the same.
export async function launch(puppeteer, name, exe, pulse = null) {
  const env = {...process.env};
  delete env.PULSE_SERVER;
  if (pulse) env.PULSE_SERVER = pulse.server;
  if (name === 'firefox') {
    return puppeteer.launch({browser: 'firefox', executablePath: exe, headless: true, env,
      protocolTimeout: 300000,
      extraPrefsFirefox: {'media.autoplay.default': 0, 'media.autoplay.block-webaudio': false,
        ...(process.env.MORV_FIREFOX_FINE_CLOCK ? {'privacy.reduceTimerPrecision': false} : {})}});
  }
  return puppeteer.launch({executablePath: exe, headless: 'shell', env,
    args: ['--no-sandbox', '--mute-audio', '--autoplay-policy=no-user-gesture-required'],
    protocolTimeout: 300000});
}

// A static server for the page's folder on 127.0.0.1, port chosen by the system. Paths
// in `missing` answer 404, paths in `broken` a few bytes of nonsense: the error cases.
export async function serve(root, {missing = [], broken = []} = {}) {
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
    '.wasm': 'application/wasm', '.data': 'application/octet-stream'};
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = resolve(root, `.${path === '/' ? '/index.html' : path}`);
    if (!file.startsWith(resolve(root)) || !existsSync(file) || missing.includes(path)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {'Content-Type': types[extname(file)] || 'application/octet-stream'});
    res.end(broken.includes(path) ? Buffer.from('not what it should be') : readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {server, url: `http://127.0.0.1:${server.address().port}/`};
}

// The processes below `root` (its own included), from /proc.
export function descendants(root) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; ++i) {
    for (const [pid, ppid] of parent) if (ppid === out[i]) out.push(pid);
  }
  return out;
}

// Its command line as one string (Chromium rewrites its own into one, space-separated).
function cmdline(pid) {
  try {
    return ` ${readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ')} `;
  } catch {
    return '';
  }
}

// The page's renderer: Chromium's --type=renderer process, Firefox's content process of
// the tab (-isForBrowser ... tab). Several when the browser made more; their sum counts.
export function rendererPids(rootPid) {
  return descendants(rootPid).filter((pid) => {
    const c = cmdline(pid);
    return c.includes(' --type=renderer ') || (c.includes(' -contentproc ') && c.includes(' tab '));
  });
}

// The browser's processes that draw for the page outside it: Chromium's GPU process (its
// compositor scales the canvas there), Firefox's gpu process where it makes one; and
// Chromium's audio service, which takes the renderer's sound to the sound server.
export function gpuPids(rootPid) {
  return descendants(rootPid).filter((pid) => {
    const c = cmdline(pid);
    return c.includes(' --type=gpu-process ') || (c.includes(' -contentproc ') && c.includes(' gpu '));
  });
}
export function audioServicePids(rootPid) {
  return descendants(rootPid).filter((pid) => cmdline(pid).includes(' --utility-sub-type=audio.mojom.AudioService '));
}

// CPU seconds (user + system) that the processes have used so far.
export function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]);
    } catch {
      // gone meanwhile
    }
  }
  return ticks / 100;  // USER_HZ
}

// The same for the threads of the processes whose names match `name` (a RegExp): the
// browsers' audio threads, by the names they give them (Chromium's "Realtime
// AudioWorklet thread" and "AudioOutputDevice", Firefox's "GraphRunner" and "AudioIPC").
export const AUDIO_THREADS = /audio|graphrunner/i;
export function threadCpuSeconds(pids, name) {
  return Object.entries(threadsCpuSeconds(pids)).reduce((sum, [thread, s]) => sum + (name.test(thread) ? s : 0), 0);
}

// CPU seconds so far of each thread of the processes, by the thread's name (threads of
// one name summed): where a process's time goes.
export function threadsCpuSeconds(pids) {
  const out = {};
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;  // gone meanwhile
    }
    for (const tid of tasks) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        out[name] = (out[name] || 0) + (Number(f[11]) + Number(f[12])) / 100;  // USER_HZ
      } catch {
        // gone meanwhile
      }
    }
  }
  return out;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
