// The web page in a real browser: headless Chromium through puppeteer-core, the page
// served from 127.0.0.1 on a port of the system's choosing.
//
//   capture   ?capture gives, frame for frame, the cells of the native capture's
//             frames.tbf, its timeline.tsv line for line and its music.wav byte for byte
//   audio     the music played through the page's worklet in an OfflineAudioContext comes
//             out sample for sample as the native music.wav (the first 10 s)
//   play      the title and a "click to start"; after the click the start-up lines, then
//             frames on the canvas (the title picture pixel for pixel as the native
//             capture's cells paint it) and the music through the worklet; Shift and Caps Lock
//             do not end it, a letter does, the page then offers to start again, and a
//             second play from there ends at a key too
//
// Usage: node page_test.mjs --site DIR --demotext RUN/demotext [--only NAME]
//                           [--screenshot FILE] [--frames N] [--figures]
// (--screenshot: the page at 1280 x 800 once N frames have been shown, 18 unless given)
// The native capture is made by running demotext --capture in its run folder. Chromium:
// $MORV_CHROMIUM, else chromium-headless-shell or chromium on the PATH. Without a browser
// the test fails under CI=true and is skipped (exit 77) elsewhere.
import {execFileSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import {existsSync, mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {createServer} from 'node:http';
import {tmpdir} from 'node:os';
import {dirname, extname, join, resolve} from 'node:path';

const args = {};
for (let i = 2; i < process.argv.length; ++i) {
  const a = process.argv[i].replace(/^--/, '');
  args[a] = i + 1 < process.argv.length && !process.argv[i + 1].startsWith('--') ? process.argv[++i] : true;
}
const inCI = process.env.CI === 'true';
const CELLS = 4000;
const FRAME_BYTES = 2 * CELLS;

function fail(msg) {
  console.error(`FAIL: ${msg}`);
  process.exitCode = 1;
}

function findChromium() {
  if (process.env.MORV_CHROMIUM) return process.env.MORV_CHROMIUM;
  for (const name of ['chromium-headless-shell', 'chromium']) {
    for (const dir of (process.env.PATH || '').split(':')) {
      if (dir && existsSync(join(dir, name))) return join(dir, name);
    }
  }
  return null;
}

// A static server for the page's folder on 127.0.0.1, port chosen by the system.
async function serve(root) {
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
    '.data': 'application/octet-stream'};
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = resolve(root, `.${path === '/' ? '/index.html' : path}`);
    if (!file.startsWith(resolve(root)) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {'Content-Type': types[extname(file)] || 'application/octet-stream'});
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {server, url: `http://127.0.0.1:${server.address().port}/`};
}

function fnv(bytes, from, to) {
  let h = 0x811c9dc5;
  for (let i = from; i < to; ++i) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
  return h;
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function testCapture(browser, url, native) {
  const page = await browser.newPage();
  await page.goto(`${url}?capture`);
  await page.waitForFunction(() => ['captured', 'failed'].includes(window.varnolith.status),
    {timeout: 240000, polling: 200});
  const got = await page.evaluate(async () => {
    const v = window.varnolith;
    const hex = async (b) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', b))]
      .map((x) => x.toString(16).padStart(2, '0')).join('');
    const frames = v.file('frames.tbf');
    return {status: v.status, ms: v.captureMs, count: frames.length / 8000,
      frames: await hex(frames), timeline: v.timeline, music: await hex(v.file('music.wav'))};
  });
  console.log(`capture: ${got.count} frames in ${(got.ms / 1000).toFixed(2)} s in the page`);
  if (got.status !== 'captured') return fail('the page\'s capture failed');

  const frames = readFileSync(join(native, 'frames.tbf'));
  if (got.frames !== sha256(frames)) {
    // Find the first frame that differs, and its first cell.
    const hashes = await page.evaluate(() => {
      const f = window.varnolith.file('frames.tbf');
      const out = [];
      for (let i = 0; i < f.length; i += 8000) {
        let h = 0x811c9dc5;
        for (let j = i; j < i + 8000; ++j) h = Math.imul(h ^ f[j], 0x01000193) >>> 0;
        out.push(h);
      }
      return out;
    });
    const n = frames.length / FRAME_BYTES;
    let k = 0;
    while (k < Math.min(n, hashes.length) && hashes[k] === fnv(frames, k * FRAME_BYTES, (k + 1) * FRAME_BYTES)) ++k;
    if (k === Math.min(n, hashes.length)) {
      fail(`frames: the page wrote ${hashes.length} frames, the native capture ${n}`);
    } else {
      const cells = await page.evaluate((k) => Array.from(
        window.varnolith.file('frames.tbf').subarray(k * 8000, (k + 1) * 8000)), k);
      let c = 0;
      while (cells[c] === frames[k * FRAME_BYTES + c]) ++c;
      fail(`frame ${k} differs first at cell ${c >> 1} (row ${(c >> 1) / 80 | 0}): ` +
        `page ${cells[c & ~1]}/${cells[c | 1]}, native ${frames[k * FRAME_BYTES + (c & ~1)]}/` +
        `${frames[k * FRAME_BYTES + (c | 1)]} (character/attribute)`);
    }
  } else {
    console.log(`capture: all ${got.count} frames equal the native frames.tbf`);
  }

  const timeline = readFileSync(join(native, 'timeline.tsv'), 'utf8');
  if (got.timeline !== timeline) {
    const a = got.timeline.split('\n'), b = timeline.split('\n');
    let i = 0;
    while (a[i] === b[i]) ++i;
    fail(`timeline line ${i + 1}: page "${a[i]}", native "${b[i]}"`);
  } else {
    console.log(`capture: timeline.tsv equal (${timeline.split('\n').length - 2} frames)`);
  }
  // music.wav: the page's libopenmpt (0.7.21) and Debian 12's (0.6.9) render the same
  // samples with the cubic interpolation that the sound library chooses.
  if (got.music !== sha256(readFileSync(join(native, 'music.wav')))) {
    fail('music.wav differs from the native one');
  } else {
    console.log('capture: music.wav equal, byte for byte');
  }
  await page.close();
}

async function testAudio(browser, url, native) {
  const page = await browser.newPage();
  await page.goto(`${url}?capture&stop=10500`);
  await page.waitForFunction(() => ['captured', 'failed'].includes(window.varnolith.status),
    {timeout: 120000, polling: 100});
  const b64 = await page.evaluate(async () => {
    const s = await window.varnolith.renderOffline(10);
    const bytes = new Uint8Array(s.buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  });
  const got = Buffer.from(b64, 'base64');
  const want = readFileSync(join(native, 'music.wav')).subarray(44, 44 + 10 * 44100 * 4);
  if (got.length !== want.length) return fail(`audio: ${got.length} bytes, want ${want.length}`);
  let loud = 0;
  for (let i = 0; i < want.length; i += 2) {
    const w = want.readInt16LE(i), g = got.readInt16LE(i);
    if (w !== g) return fail(`audio: frame ${i >> 2} ${i & 2 ? 'right' : 'left'}: worklet ${g}, native ${w}`);
    loud = Math.max(loud, Math.abs(w));
  }
  if (loud < 1000) return fail(`audio: the first 10 s are nearly silent (peak ${loud})`);
  console.log(`audio: 10 s through the worklet equal the native music.wav (peak ${loud})`);
  await page.close();
}

// The 16 text colours as the VGA palette paints them.
const PALETTE = [[0, 0, 0], [0, 0, 170], [0, 170, 0], [0, 170, 170], [170, 0, 0], [170, 0, 170],
  [170, 85, 0], [170, 170, 170], [85, 85, 85], [85, 85, 255], [85, 255, 85], [85, 255, 255],
  [255, 85, 85], [255, 85, 255], [255, 255, 85], [255, 255, 255]];

// Whether pixel (x, y) of an 8 x 8 cell shows the foreground, for the glyphs the pictures
// use; null for another character.
function ink(ch, x, y) {
  switch (ch) {
    case 32: return false;
    case 219: return true;
    case 220: return y >= 4;
    case 223: return y < 4;
    case 221: return x < 4;
    case 222: return x >= 4;
    case 176: return y % 2 === 0 ? x % 4 === 2 : x % 4 === 0;
    case 177: return (x + y) % 2 === 1;
    case 178: return !(y % 2 === 0 ? x % 4 === 2 : x % 4 === 0);
    case 254: return x >= 2 && x <= 5 && y >= 2 && y <= 5;
    default: return null;
  }
}

async function canvasPixels(page) {
  const b64 = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let text = '';
    for (let i = 0; i < px.length; i += 0x8000) text += String.fromCharCode(...px.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return Buffer.from(b64, 'base64');
}

// The canvas (640 x 400 RGBA) against native frame k, cell by cell, pixel by pixel.
function checkCanvas(rgba, frames, k) {
  if (rgba.length !== 640 * 400 * 4) return fail(`canvas: ${rgba.length} bytes`);
  let checked = 0;
  for (let cell = 0; cell < CELLS; ++cell) {
    const ch = frames[k * FRAME_BYTES + 2 * cell], attr = frames[k * FRAME_BYTES + 2 * cell + 1];
    if (ink(ch, 0, 0) === null) continue;
    const cx = (cell % 80) * 8, cy = Math.floor(cell / 80) * 8;
    for (let y = 0; y < 8; ++y) {
      for (let x = 0; x < 8; ++x) {
        const want = PALETTE[ink(ch, x, y) ? attr & 15 : attr >> 4];
        const i = 4 * ((cy + y) * 640 + cx + x);
        if (rgba[i] !== want[0] || rgba[i + 1] !== want[1] || rgba[i + 2] !== want[2]) {
          return fail(`canvas: cell ${cell % 80},${Math.floor(cell / 80)} (character ${ch}, ` +
            `attribute ${attr}) pixel ${x},${y} is ${rgba.subarray(i, i + 3).join(' ')}, want ${want.join(' ')}`);
        }
      }
    }
    ++checked;
  }
  if (checked < CELLS / 2) return fail(`canvas: only ${checked} cells of known glyphs in frame ${k}`);
  console.log(`play: the canvas shows frame ${k} as the native capture has it (${checked} cells)`);
}

async function testPlay(browser, url, native) {
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 800});
  await page.goto(url);
  await page.waitForFunction(() => window.varnolith.status === 'ready', {timeout: 60000});
  const title = await page.$eval('#start', (e) => e.innerText);
  if (!/VARNOLITH/.test(title) || !/Click to start/.test(title)) fail(`title panel: "${title}"`);
  await page.click('#go');
  await page.waitForFunction(() => document.getElementById('console').textContent.includes('Please Wait...'),
    {timeout: 10000});
  const lines = await page.$eval('#console', (e) => e.textContent);
  if (lines !== 'Morvelandrix\nVarnolith\n\nPlease Wait...\n') fail(`start-up lines: ${JSON.stringify(lines)}`);
  // Frame 17, the whole title picture, stays on the canvas for 10 s while scene 3 waits.
  await page.waitForFunction(() => window.varnolith.frames >= 18, {timeout: 30000});
  checkCanvas(await canvasPixels(page), readFileSync(join(native, 'frames.tbf')), 17);
  const shown = Number(args.frames || 18);
  await page.waitForFunction((n) => window.varnolith.frames >= n, {timeout: 30000 + 40 * shown}, shown);
  if (args.screenshot) await page.screenshot({path: args.screenshot});
  // The music plays in real time through the worklet (4.5 s of it by frame 17).
  const peak = await page.evaluate(() => window.varnolith.heardPeak);
  if (!(peak > 0.05)) fail(`the worklet played no music (peak ${peak})`);
  const before = await page.evaluate(() => window.varnolith.frames);
  await page.keyboard.press('Shift');
  await page.keyboard.press('CapsLock');
  await new Promise((r) => setTimeout(r, 300));
  // Scene 3 tests the keyboard all the time it waits, so a key would have ended it by now.
  const still = await page.evaluate(() => window.varnolith.status);
  if (still !== 'playing') fail(`Shift or Caps Lock ended it (${still})`);
  await page.keyboard.press('x');
  await page.waitForFunction(() => window.varnolith.status === 'ended', {timeout: 5000});
  const end = await page.evaluate(() => ({frames: window.varnolith.frames,
    again: !document.getElementById('again').hidden, title: document.title}));
  await new Promise((r) => setTimeout(r, 200));
  const after = await page.evaluate(() => window.varnolith.frames);
  if (!end.again) fail('no offer to start again after the key');
  if (after !== end.frames) fail('frames went on after the key');
  if (end.title !== 'Morvelandrix Textmodesystem') fail(`window title "${end.title}"`);

  // Once more from the page that offers it: the start-up lines again, frames, a key.
  await page.click('#replay');
  await page.waitForFunction(() => window.varnolith.status === 'playing' &&
    document.getElementById('console').textContent.includes('Please Wait...'), {timeout: 10000});
  await page.waitForFunction((n) => window.varnolith.frames > n, {timeout: 30000}, after + 1);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.varnolith.status === 'ended' && window.varnolith.ended === 2,
    {timeout: 5000});
  const fig = await page.evaluate(() => {
    const w = window.varnolith.workMs.slice(5).sort((a, b) => a - b);
    const q = (p) => w[Math.min(w.length - 1, Math.floor(p * w.length))];
    const at = window.varnolith.shownAt;
    return {loadMs: window.varnolith.loadMs, firstFrameMs: window.varnolith.firstFrameMs,
      frames: window.varnolith.frames, median: q(0.5), p95: q(0.95), max: w[w.length - 1],
      slow: window.varnolith.workMs.map((x, i) => [i, Math.round(x)]).filter((x) => x[1] > 24),
      scene2AfterMs: at[1] - at[0],
      yields: window.varnolith.yields};
  });
  console.log(`play: ${before} frames, then a key ended it; started again, a key ended it again`);
  if (args.figures) console.log(`figures: ${JSON.stringify(fig)}`);
  await page.close();
}

// What the test needs is missing: a failure in CI, a skip (exit status 77) elsewhere.
function missing(what) {
  if (inCI) return fail(what);
  console.log(`SKIP: ${what}`);
  process.exitCode = 77;
}

async function main() {
  const exe = findChromium();
  if (!exe) return missing('no Chromium on this machine (Debian: chromium-headless-shell)');
  if (!args.site || !existsSync(join(args.site, 'varnolith.wasm'))) {
    return missing(`no page built in ${args.site} (bash tools/build-web.sh)`);
  }
  let puppeteer;
  try {
    puppeteer = (await import('puppeteer-core')).default;
  } catch (e) {
    return missing('no puppeteer-core in web/node_modules (cd web && npm ci)');
  }
  const only = args.only;
  const native = mkdtempSync(join(tmpdir(), 'varnolith-native-'));
  execFileSync(resolve(args.demotext), ['--capture', native], {cwd: dirname(resolve(args.demotext)), stdio: 'ignore'});
  const {server, url} = await serve(args.site);
  const browser = await puppeteer.launch({executablePath: exe, headless: 'shell',
    args: ['--no-sandbox', '--mute-audio'], protocolTimeout: 300000});
  try {
    if (!only || only === 'capture') await testCapture(browser, url, native);
    if (!only || only === 'audio') await testAudio(browser, url, native);
    if (!only || only === 'play') await testPlay(browser, url, native);
  } finally {
    await browser.close();
    server.close();
    rmSync(native, {recursive: true, force: true});
  }
}

main().catch((e) => fail(e.stack || String(e)));
