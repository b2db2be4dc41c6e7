// The page's bench: how light and how smooth the play is in each browser, beside the
// native program in a terminal, measured in one run. Not a test: it prints figures.
//
// For each browser (headless, the page at --size, 1280x800 unless given) it plays the
// presentation's first --until seconds of music and prints:
//   cpu wait   the renderer process's CPU (% of one core) while scene 3 holds the title
//              picture (music 6 to 13 s: nothing is drawn, the script polls the music),
//              with the share of the browser's audio threads in it (the worklet and the
//              output: what a page that only plays sound costs too) and the rest (the
//              page's main thread, its compositor and I/O threads); then, outside the
//              renderer, the GPU process's (whose compositor scales the canvas to the
//              window), Chromium's audio service's (the sound on to the sound server) and
//              the whole browser's (every process, those and the browser's own included)
//   cpu draw   the same while the tunnel is drawn (music 17.5 to 30.5 s)
//   pacing     the time between frames shown in the tunnel: median, 95th percentile, max
//   work       the program's own time per frame there (drawing the effect, painting the
//              cells that changed, putting them on the canvas; the page's figure): median
//   underruns  blocks the audio worklet found its queue empty
//   late       per drawing scene: how long after the capture's time of its first frame the
//              page showed it, in ms of music heard (the scene's sync row, heard)
// and the native program (demotext in a tmux pane of 160x50, MORV_NO_SOUND=1) over the
// same windows of its music.
// --stall N: N main-thread stalls of 1 s in the page (music 6, 8.5, 11 s, ...);
// --throttle K: Chromium's CPU throttling by K (DevTools' emulation);
// --threads: also the renderer's and the GPU process's threads, each by name;
// --floor: then Chromium showing a page that only puts the tunnel's band on the same canvas
// every 24 ms (the floor under the page's drawing: the rest beside the audio threads, less
// this, is the page's own), for as long as the tunnel's window.
//
// Usage: node bench.mjs --site DIR --demotext RUN/demotext [--browsers chromium,firefox]
//                       [--size WxH] [--until S] [--stall N] [--throttle K] [--threads]
//                       [--no-native] [--floor]
import {execFileSync, spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';

import {AUDIO_THREADS, audioServicePids, cpuSeconds, descendants, findBrowser, gpuPids, launch, rendererPids, serve,
  sleep, startPulse, threadCpuSeconds, threadsCpuSeconds} from './harness.mjs';

const args = {};
for (let i = 2; i < process.argv.length; ++i) {
  const a = process.argv[i].replace(/^--/, '');
  args[a] = i + 1 < process.argv.length && !process.argv[i + 1].startsWith('--') ? process.argv[++i] : true;
}
const WAIT = [6000, 13000];
const DRAW = [17500, 30500];
const until = 1000 * Number(args.until || 31);
const [width, height] = String(args.size || '1280x800').split('x').map(Number);

const quantile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};

// The capture's first frame of each scene: [scene, frame, ms].
function sceneStarts(timeline) {
  const out = [];
  let last = -1;
  for (const line of timeline.trim().split('\n').slice(1)) {
    const f = line.split('\t');
    const scene = Number(f[8]);
    if (scene !== last) out.push([scene, Number(f[0]), Number(f[1])]);
    last = scene;
  }
  return out;
}

// CPU used between song times a and b (% of one core) by each set of processes that
// `measures` names: {name: () => seconds used so far, or {thread: seconds}}; `songMs()` is
// the music heard now.
async function cpuOver(measures, songMs, [a, b]) {
  while (songMs() < a) await sleep(20);
  const c0 = Object.fromEntries(Object.entries(measures).map(([k, f]) => [k, f()]));
  const t0 = performance.now();
  while (songMs() < b) await sleep(20);
  const s = (performance.now() - t0) / 1000;
  const used = (now, then) => 100 * (now - (then || 0)) / s;
  return Object.fromEntries(Object.entries(measures).map(([k, f]) => {
    const now = f();
    if (typeof now === 'number') return [k, used(now, c0[k])];
    return [k, Object.fromEntries(Object.entries(now).map(([t, v]) => [t, used(v, c0[k][t])]))];
  }));
}

// The threads that used 0.3 % or more, busiest first: "name 1.2, ...".
const threadList = (threads) => Object.entries(threads).filter(([, v]) => v >= 0.3).sort((a, b) => b[1] - a[1])
  .map(([t, v]) => `${t} ${v.toFixed(1)}`).join(', ');

async function benchBrowser(puppeteer, name, url, starts) {
  const exe = findBrowser(name);
  if (!exe) return console.log(`${name}: not on this machine`);
  const pulse = await startPulse();
  const browser = await launch(puppeteer, name, exe, pulse);
  const root = browser.process().pid;
  try {
    const page = await browser.newPage();
    await page.setViewport({width, height});
    if (args.throttle && name === 'chromium') {
      const cdp = await page.createCDPSession();
      await cdp.send('Emulation.setCPUThrottlingRate', {rate: Number(args.throttle)});
    }
    await page.goto(url);
    await page.waitForFunction(() => window.varnolith.status === 'ready', {timeout: 60000});
    await page.click('#go');
    await page.waitForFunction(() => window.varnolith.heardNow() >= 0, {timeout: 30000, polling: 50});
    // The music's clock, read once and then followed here, so that reading it costs the page
    // nothing while the CPU is measured.
    const heard = await page.evaluate(() => window.varnolith.heardNow());
    const origin = performance.now() - heard;
    const songMs = () => performance.now() - origin;
    const stalls = [];
    for (let i = 0; i < Number(args.stall || 0); ++i) stalls.push(6000 + 2500 * i);
    const stalling = (async () => {
      for (const at of stalls) {
        while (songMs() < at) await sleep(20);
        await page.evaluate(() => {
          const t = performance.now();
          while (performance.now() - t < 1000) { /* the page is busy */ }
        });
      }
    })();
    const measures = {renderer: () => cpuSeconds(rendererPids(root)),
      audio: () => threadCpuSeconds(rendererPids(root), AUDIO_THREADS),
      gpu: () => cpuSeconds(gpuPids(root)), service: () => cpuSeconds(audioServicePids(root)),
      browser: () => cpuSeconds(descendants(root))};
    if (args.threads) {
      measures.rendererThreads = () => threadsCpuSeconds(rendererPids(root));
      measures.gpuThreads = () => threadsCpuSeconds(gpuPids(root));
    }
    const wait = stalls.length ? null : await cpuOver(measures, songMs, WAIT);
    const draw = await cpuOver(measures, songMs, DRAW);
    while (songMs() < until) await sleep(50);
    await stalling;
    const f = await page.evaluate(() => {
      const v = window.varnolith;
      return {shownAt: v.shownAt, heardMs: v.heardMs, sceneAt: v.sceneAt, workMs: v.workMs, underruns: v.underruns,
        silent: v.silent, frames: v.frames};
    });
    const gaps = [], work = [];
    for (let i = 1; i < f.frames; ++i) {
      if (f.sceneAt[i] === 6 && f.sceneAt[i - 1] === 6 && f.heardMs[i] > DRAW[0] && f.heardMs[i] < DRAW[1]) {
        gaps.push(f.shownAt[i] - f.shownAt[i - 1]);
        work.push(f.workMs[i]);
      }
    }
    const late = [];
    for (const [scene, , ms] of starts) {
      const i = f.sceneAt.indexOf(scene);
      if (scene > 0 && i > 0) late.push(`${scene}:${Math.round(f.heardMs[i] - ms)}`);
    }
    const pct = (x) => !x ? '-' : `${x.renderer.toFixed(1)} % (audio threads ${x.audio.toFixed(1)} %, ` +
      `the rest ${(x.renderer - x.audio).toFixed(1)} %; gpu process ${x.gpu.toFixed(1)} %` +
      `${name === 'chromium' ? `, audio service ${x.service.toFixed(1)} %` : ''}, whole browser ${x.browser.toFixed(1)} %)`;
    console.log(`${name} ${width}x${height}${args.throttle && name === 'chromium' ? ` throttled ${args.throttle}x` : ''}` +
      `${stalls.length ? ` ${stalls.length} stalls of 1 s` : ''}: cpu wait ${pct(wait)}, cpu draw ${pct(draw)}, ` +
      `pacing mean ${(gaps.reduce((a, b) => a + b, 0) / gaps.length).toFixed(2)} median ${quantile(gaps, 0.5).toFixed(1)} ms, p95 ${quantile(gaps, 0.95).toFixed(1)} ms, ` +
      `max ${Math.max(...gaps).toFixed(1)} ms (${gaps.length} frames), work ${quantile(work, 0.5).toFixed(2)} ms, ` +
      `underruns ${f.underruns}` +
      `${f.silent ? ' (silent)' : ''}, late ms ${late.join(' ')}`);
    if (args.threads) {
      for (const [what, x] of [['wait', wait], ['draw', draw]]) {
        if (x) console.log(`  ${what}: renderer threads ${threadList(x.rendererThreads)}; gpu process ${threadList(x.gpuThreads)}`);
      }
    }
  } finally {
    await browser.close();
    if (pulse) pulse.stop();
  }
}

// The native program in a terminal (tmux, 160x50), silent, over the same windows.
async function benchNative(demotext) {
  const session = `varnolith-bench-${process.pid}`;
  const run = dirname(demotext);
  execFileSync('tmux', ['new-session', '-d', '-s', session, '-x', '160', '-y', '50',
    `cd ${run} && MORV_NO_SOUND=1 exec ./demotext`]);
  try {
    const start = performance.now();
    const pane = execFileSync('tmux', ['display', '-p', '-t', session, '#{pane_pid}'], {encoding: 'utf8'});
    const pid = Number(pane.trim());
    // The music starts after the 3.072 s start-up pause.
    const songMs = () => performance.now() - start - 3072;
    const measures = {cpu: () => cpuSeconds(descendants(pid))};
    const wait = (await cpuOver(measures, songMs, WAIT)).cpu;
    const draw = (await cpuOver(measures, songMs, DRAW)).cpu;
    console.log(`native terminal (tmux 160x50, silent): cpu wait ${wait.toFixed(1)} %, cpu draw ${draw.toFixed(1)} %`);
  } finally {
    spawnSync('tmux', ['kill-session', '-t', session]);
  }
}

// The floor under the page's drawing: a page that does nothing but what the page does to
// show a frame of the tunnel (the same canvas, handed to an OffscreenCanvas and scaled by
// the compositor; 48 of its 50 cell rows put from a view of WebAssembly memory, one timer
// task every 24 ms), without the program, the sound or the figures.
const FLOOR_PAGE = `<!doctype html><html><body style="margin:0;background:#000">
<canvas id="c" width="640" height="400" style="position:fixed;image-rendering:pixelated"></canvas>
<script>
const c = document.getElementById('c');
const k = Math.max(1, Math.floor(Math.min(innerWidth / 640, innerHeight / 400)));
Object.assign(c.style, {width: 640 * k + 'px', height: 400 * k + 'px'});
const ctx = c.transferControlToOffscreen().getContext('2d', {alpha: false});
const heap = new WebAssembly.Memory({initial: 256}).buffer;
const picture = new ImageData(new Uint8ClampedArray(heap, 65536, 640 * 400 * 4), 640, 400);
let n = 0, next = performance.now();
function frame() {
  for (let i = 0; i < picture.data.length; i += 64) picture.data[i] = (n + i) & 255;
  ctx.putImageData(picture, 0, 0, 0, 8, 640, 384);
  ++n;
  next += 24;
  setTimeout(frame, Math.max(0, Math.ceil(next - performance.now())));
}
frame();
</script></body></html>`;

async function benchFloor(puppeteer) {
  const exe = findBrowser('chromium');
  if (!exe) return console.log('chromium: not on this machine');
  const dir = mkdtempSync(join(tmpdir(), 'varnolith-floor-'));
  writeFileSync(join(dir, 'index.html'), FLOOR_PAGE);
  const {server, url} = await serve(dir);
  const browser = await launch(puppeteer, 'chromium', exe);
  const root = browser.process().pid;
  try {
    const page = await browser.newPage();
    await page.setViewport({width, height});
    await page.goto(url);
    const start = performance.now();
    const measures = {renderer: () => cpuSeconds(rendererPids(root)), gpu: () => cpuSeconds(gpuPids(root)),
      rendererThreads: () => threadsCpuSeconds(rendererPids(root))};
    const x = await cpuOver(measures, () => performance.now() - start, [2000, 2000 + DRAW[1] - DRAW[0]]);
    console.log(`chromium ${width}x${height}, the canvas alone (a frame put every 24 ms, nothing else): ` +
      `renderer ${x.renderer.toFixed(1)} % (${threadList(x.rendererThreads)}), gpu process ${x.gpu.toFixed(1)} %`);
  } finally {
    await browser.close();
    server.close();
    rmSync(dir, {recursive: true, force: true});
  }
}

async function main() {
  const puppeteer = (await import('puppeteer-core')).default;
  const demotext = resolve(args.demotext);
  const capture = mkdtempSync(join(tmpdir(), 'varnolith-bench-'));
  execFileSync(demotext, ['--capture', capture], {cwd: dirname(demotext), stdio: 'ignore'});
  const starts = sceneStarts(readFileSync(join(capture, 'timeline.tsv'), 'utf8'));
  rmSync(capture, {recursive: true, force: true});
  const {server, url} = await serve(args.site);
  try {
    const native = args['no-native'] ? null : benchNative(demotext);
    for (const name of String(args.browsers || 'chromium,firefox').split(',')) {
      await benchBrowser(puppeteer, name, url, starts);
    }
    await native;
    if (args.floor) await benchFloor(puppeteer);
  } finally {
    server.close();
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exitCode = 1;
});
