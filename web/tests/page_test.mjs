// The web page in real browsers: headless Chromium and Firefox ESR through puppeteer-core,
// the page served from 127.0.0.1 on a port of the system's choosing, the sound into a
// PulseAudio server of the test's own (a null sink).
//
//   capture   ?capture gives, frame for frame, the cells of the native capture's
//             frames.tbf, its timeline.tsv line for line and its music.wav byte for byte
//   audio     the music as the page's worklet renders it while playing (undithered), in
//             an OfflineAudioContext, comes out sample for sample as the native music.wav
//             (the first 10 s)
//   play      the title and a "click to start"; after a click on the panel the start-up
//             lines, then frames on the canvas (the title picture pixel for pixel as the
//             native capture's cells paint it) and the music through the worklet; the
//             fullscreen button hides and comes back with the mouse; Shift and Caps Lock
//             do not end it, a letter does, the page then offers to start again, and a
//             second play from there ends at a key too (both browsers)
//   stalls    the page's main thread stalled for 1 s three times (Chromium also throttled
//             6x): no underrun, and the next scenes still start at their heard rows (in
//             Firefox within 24 ms of their moments in the music) (both browsers)
//   heard     (only with --only heard: a main thread stalled under load, frames lost,
//             leaves the tunnel's rings behind for the rest of the scene) Chromium plays
//             30 s of music: at least 95 % of the frames shown are the capture's frame for
//             the music heard when they were painted
//   errors    a missing or broken file, file://, no WebAssembly, no AudioWorklet, no sound
//             device: each says so in a line on the page; a broken player for the
//             worklet, no AudioWorklet and no sound device play silently
//   scaling   390x844, 800x600, 1920x1080 and 1280x800 at devicePixelRatio 1.25: the
//             picture inside the window, whole device pixels where it has room
//   whole     Firefox plays the whole presentation, which ends by itself after its last
//             scene, on the 24 ms clock, without an underrun
//
// Usage: node page_test.mjs --site DIR --demotext RUN/demotext [--only NAME,...]
//                           [--browsers chromium,firefox] [--screenshot FILE] [--frames N]
//                           [--figures]
// (--screenshot: the page at 1280 x 800 once N frames have been shown, 18 unless given)
// The native capture is made by running demotext --capture in its run folder. Browsers:
// harness.mjs. Without Chromium the test fails under CI=true and is skipped (exit 77)
// elsewhere; without Firefox its cases are skipped outside CI.
import {execFileSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import {existsSync, mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {availableParallelism, tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';

import {findBrowser, launch, serve, sleep, startPulse} from './harness.mjs';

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
const failIn = (name, msg) => fail(`${name}: ${msg}`);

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
  console.log(`audio: 10 s rendered in the worklet equal the native music.wav (peak ${loud})`);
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

// What the canvas shows, 640 x 400 RGBA. The page draws it through an OffscreenCanvas, so
// this is the frame the compositor last got, read back through a canvas of our own.
async function canvasPixels(page) {
  const b64 = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const copy = document.createElement('canvas');
    copy.width = c.width;
    copy.height = c.height;
    const ctx = copy.getContext('2d');
    ctx.drawImage(c, 0, 0);
    const px = ctx.getImageData(0, 0, c.width, c.height).data;
    let text = '';
    for (let i = 0; i < px.length; i += 0x8000) text += String.fromCharCode(...px.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return Buffer.from(b64, 'base64');
}

// The canvas (640 x 400 RGBA) against native frame k, cell by cell, pixel by pixel;
// fail() is told the first difference.
function checkCanvas(rgba, frames, k, fail) {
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
  return true;
}

// The canvas comes to show frame k, which the page holds for a while: the compositor gets
// a frame some time after it is drawn, longer on a busy machine.
async function checkCanvasShows(page, frames, k, fail) {
  for (let tries = 0; tries < 50; ++tries) {
    let difference = null;
    if (checkCanvas(await canvasPixels(page), frames, k, (msg) => { difference = msg; })) return;
    if (tries === 49) fail(difference);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function testPlay(browser, url, native, name) {
  const fail = (msg) => failIn(name, msg);
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 800});
  await page.goto(url);
  await page.waitForFunction(() => window.varnolith.status === 'ready', {timeout: 60000});
  const title = await page.$eval('#start', (e) => e.innerText);
  if (!/VARNOLITH/.test(title) || !/Click to start/.test(title)) fail(`title panel: "${title}"`);
  await page.click('h1');  // anywhere on the panel starts it
  // A wait, not a measure: a busy machine may take its time to start the audio and the program.
  await page.waitForFunction(() => document.getElementById('console').textContent.includes('Please Wait...'),
    {timeout: 60000});
  const lines = await page.$eval('#console', (e) => e.textContent);
  if (lines !== 'Morvelandrix\nVarnolith\n\nPlease Wait...\n') fail(`start-up lines: ${JSON.stringify(lines)}`);
  // Frame 17, the whole title picture, stays on the canvas for 10 s while scene 3 waits.
  await page.waitForFunction(() => window.varnolith.frames >= 18, {timeout: 30000});
  await checkCanvasShows(page, readFileSync(join(native, 'frames.tbf')), 17, fail);
  // The fullscreen button hides during the play and shows again when the mouse moves.
  await page.waitForFunction(() => document.getElementById('fullscreen').classList.contains('away'),
    {timeout: 5000});
  await page.mouse.move(100, 100);
  await page.mouse.move(200, 150);
  const shownAgain = await page.$eval('#fullscreen', (e) => !e.classList.contains('away'));
  if (!shownAgain) fail('the fullscreen button did not come back when the mouse moved');
  const shown = Number(args.frames || 18);
  await page.waitForFunction((n) => window.varnolith.frames >= n, {timeout: 30000 + 40 * shown}, shown);
  if (args.screenshot) await page.screenshot({path: args.screenshot});
  // The music plays in real time through the worklet (4.5 s of it by frame 17).
  const peak = await page.evaluate(() => window.varnolith.heardPeak);
  if (!(peak > 0.05)) fail(`the worklet played no music (peak ${peak})`);
  const before = await page.evaluate(() => window.varnolith.frames);
  // (WebDriver BiDi knows no Caps Lock key: Firefox gets Control instead.)
  for (const key of ['Shift', name === 'firefox' ? 'Control' : 'CapsLock']) await page.keyboard.press(key);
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
      wakes: window.varnolith.wakes};
  });
  console.log(`play (${name}): ${before} frames, then a key ended it; started again, a key ended it again`);
  if (args.figures) console.log(`figures: ${JSON.stringify(fig)}`);
  await page.close();
}

// The capture's first frame of each scene: {scene, ms, position (order x 1000 + row)}.
function sceneStarts(native) {
  const out = [];
  let last = -1;
  for (const line of readFileSync(join(native, 'timeline.tsv'), 'utf8').trim().split('\n').slice(1)) {
    const f = line.split('\t');
    if (Number(f[8]) !== last) out.push({scene: Number(f[8]), ms: Number(f[1]), position: Number(f[6]) * 1000 + Number(f[7])});
    last = Number(f[8]);
  }
  return out;
}

// Starts a play, returns the page once the music is heard.
async function startPlay(browser, url, {width = 1280, height = 800, before = null} = {}) {
  const page = await browser.newPage();
  await page.setViewport({width, height});
  if (before) await before(page);
  await page.goto(url);
  await page.waitForFunction(() => window.varnolith.status === 'ready', {timeout: 60000});
  await page.click('#go');
  await page.waitForFunction(() => window.varnolith.heardNow() >= 0, {timeout: 30000, polling: 50});
  return page;
}

// The drawing scenes that start at a sync point (after a sync or a wait scene); the others
// (12, 14, 16) start after a counted scene's frames, so on the clock, not the music.
const SYNCED = new Set([2, 4, 6, 7, 8, 9, 11, 13, 15, 17, 18, 19, 20, 21, 22, 23, 24, 26]);

// Each scene up to `last` that starts at a sync point started with the heard music at the
// capture's position for its first frame, and, where `within` is given, at most that many
// ms of music from the capture's moment for it. Returns the figures: per scene, the ms of
// music heard then, less the capture's.
async function checkSceneStarts(page, native, last, fail, within = Infinity) {
  const f = await page.evaluate(() => ({scene: window.varnolith.sceneAt, row: window.varnolith.rowAt,
    heard: window.varnolith.heardMs}));
  const lateness = [];
  for (const start of sceneStarts(native)) {
    if (!SYNCED.has(start.scene) || start.scene > last) continue;
    const i = f.scene.indexOf(start.scene);
    if (i < 0) fail(`scene ${start.scene} never drew a frame`);
    else if (f.row[i] !== start.position) {
      fail(`scene ${start.scene} started at music position ${f.row[i]}, the capture's at ${start.position}`);
    } else {
      const late = Math.round(f.heard[i] - start.ms);
      if (Math.abs(late) > within) fail(`scene ${start.scene} started ${late} ms from its moment in the music`);
      lateness.push(`${start.scene}:${late}`);
    }
  }
  return lateness.join(' ');
}

// The capture's frames: the music ms each was made at, and the hash of its cells as the
// page hashes the frames it shows.
function captureFrames(native) {
  const tbf = readFileSync(join(native, 'frames.tbf'));
  const lines = readFileSync(join(native, 'timeline.tsv'), 'utf8').trim().split('\n').slice(1);
  return lines.map((line, k) => ({ms: Number(line.split('\t')[1]),
    hash: fnv(tbf, k * FRAME_BYTES, (k + 1) * FRAME_BYTES), scene: Number(line.split('\t')[8])}));
}

// Each frame shown after the start-up frame against the capture's frame for the music
// heard when it was painted (or the one before or after it: a frame's moment in the music
// is known to a frame): at least 95 % must be one of them, cell for cell. Returns what it
// found, per scene the frames unlike.
async function checkHeardFrames(page, native, fail) {
  const f = await page.evaluate(() => ({hash: window.varnolith.cellsAt, heard: window.varnolith.heardMs,
    at: window.varnolith.shownAt}));
  const want = captureFrames(native);
  const unlike = {}, offsets = {};
  let shown = 0, alike = 0, first = -1;
  for (let i = 1; i < f.hash.length; ++i) {
    if (f.heard[i] < want[1].ms - 24) continue;
    let k = 0;
    while (k + 1 < want.length && want[k + 1].ms <= f.heard[i]) ++k;
    ++shown;
    if ([k - 1, k, k + 1].some((j) => j >= 0 && j < want.length && want[j].hash === f.hash[i])) ++alike;
    else {
      if (first < 0) first = i;
      unlike[want[k].scene] = (unlike[want[k].scene] || 0) + 1;
      // How far off it is: the nearest capture frame it equals, in frames.
      for (let d = 2; d <= 40; ++d) {
        const at = [k + d, k - d].find((j) => j >= 0 && j < want.length && want[j].hash === f.hash[i]);
        if (at !== undefined) {
          offsets[at - k] = (offsets[at - k] || 0) + 1;
          break;
        }
      }
    }
  }
  const share = 100 * alike / Math.max(1, shown);
  const text = `${alike} of ${shown} frames (${share.toFixed(1)} %) the capture's for the music heard` +
    (alike < shown ? `; unlike, by scene: ${Object.entries(unlike).map(([s, n]) => `${s}:${n}`).join(' ')}` +
      `; of those, equal to the capture's frame this many frames on: ${Object.entries(offsets).map(([d, n]) => `${d}:${n}`).join(' ')}` +
      // A stall shows here: the tunnel moves its rings a step a frame, so frames lost
      // leave it that many frames behind for the rest of the scene.
      `; the first, frame ${first} at ${Math.round(f.heard[first])} ms of music, came ` +
      `${Math.round(f.at[first] - f.at[first - 1])} ms after the one before` : '');
  if (shown < 200) fail(`only ${shown} frames shown to judge`);
  else if (alike < 0.95 * shown) fail(text);
  return text;
}

async function testHeard(browser, url, native) {
  const fail = (msg) => failIn('heard', msg);
  const page = await startPlay(browser, url);
  await page.waitForFunction(() => window.varnolith.heardNow() >= 30000, {timeout: 60000, polling: 200});
  await page.keyboard.press('x');
  await page.waitForFunction(() => window.varnolith.status === 'ended', {timeout: 5000});
  console.log(`heard: ${await checkHeardFrames(page, native, fail)}`);
  await page.close();
}

// The page's main thread stalled for 1 s three times (Chromium's CPU also throttled 6x;
// Firefox over WebDriver BiDi has no throttling): the music, rendered in the worklet, plays
// on without a gap, and the scenes after each stall start at their moments in the music.
async function testStalls(browser, url, native, name) {
  const fail = (msg) => failIn(`stalls (${name})`, msg);
  const throttle = async (p) => {
    const cdp = await p.createCDPSession();
    await cdp.send('Emulation.setCPUThrottlingRate', {rate: 6});
  };
  const page = await startPlay(browser, url, {before: name === 'chromium' ? throttle : null});
  for (const at of [6000, 8500, 11000]) {
    await page.waitForFunction((ms) => window.varnolith.heardNow() >= ms, {timeout: 30000, polling: 100}, at);
    await page.evaluate(() => {
      const t = performance.now();
      while (performance.now() - t < 1000) { /* a busy page */ }
    });
  }
  // Scene 4 starts at 14.6 s of music, scene 6 at 16.7 s.
  await page.waitForFunction(() => window.varnolith.sceneAt.includes(6), {timeout: 30000, polling: 200});
  const underruns = await page.evaluate(() => window.varnolith.underruns);
  if (underruns !== 0) fail(`${underruns} underruns`);
  // (Chromium's 6x throttling on two busy cores has put scene 6 37 ms late: the row only.)
  const late = await checkSceneStarts(page, native, 6, fail, name === 'chromium' ? Infinity : 24);
  console.log(`stalls (${name}): ${name === 'chromium' ? '6x throttled, ' : ''}three 1 s stalls: ` +
    `${underruns} underruns, scenes at their rows (ms late: ${late})`);
  await page.close();
}

// Each case: how the page is broken, and the line it must show.
const ERRORS = [
  {name: 'missing data', serve: {missing: ['/varnolith.data']}, line: /The music \(varnolith\.data\) could not be loaded: 404/},
  {name: 'missing wasm', serve: {missing: ['/varnolith.wasm']}, line: /The program \(varnolith\.wasm\) could not be loaded: 404/},
  {name: 'broken wasm', serve: {broken: ['/varnolith.wasm']}, line: /The program \(varnolith\.wasm\) is broken/},
  {name: 'missing loader', serve: {missing: ['/varnolith.js']}, line: /loader \(varnolith\.js\) could not be loaded/},
  {name: 'missing player', serve: {missing: ['/sound.wasm']}, line: /The music's player \(sound\.wasm\) could not be loaded: 404/},
  {name: 'file://', file: true, line: /has to come from a web server/},
  {name: 'no WebAssembly', script: () => { delete window.WebAssembly; }, line: /cannot run WebAssembly/},
  {name: 'broken player', serve: {broken: ['/sound.wasm']}, plays: true,
    line: /No sound: the music's player in the audio worklet did not start .*plays silently/},
  {name: 'no AudioWorklet', script: () => { delete window.AudioWorkletNode; }, plays: true,
    line: /No sound: this browser has no AudioWorklet, so the music plays silently/},
  {name: 'no sound device', script: () => { AudioContext.prototype.resume = () => new Promise(() => {}); },
    plays: true, line: /No sound: the browser's sound output did not start .*plays silently/},
];

async function testErrors(browser, site) {
  await Promise.all(ERRORS.map(async (c) => {
    const fail = (msg) => failIn(`error case ${c.name}`, msg);
    const {server, url} = await serve(site, c.serve || {});
    const page = await browser.newPage();
    try {
      if (c.script) await page.evaluateOnNewDocument(c.script);
      await page.goto(c.file ? pathToFileURL(join(resolve(site), 'index.html')).href : url);
      if (c.plays) {
        await page.waitForFunction(() => window.varnolith.status === 'ready', {timeout: 60000});
        await page.click('#go');
        // It plays silently in real time: the music moves on and the screen opens.
        await page.waitForFunction(() => window.varnolith.heardNow() > 500 && window.varnolith.frames >= 1,
          {timeout: 30000, polling: 100});
      }
      await page.waitForFunction(() => !document.getElementById('notice').hidden ||
        (window.varnolith && window.varnolith.notice), {timeout: 30000, polling: 100});
      const line = await page.evaluate(() => document.getElementById('notice').textContent);
      if (!c.line.test(line)) fail(`the page says "${line}"`);
    } catch (e) {
      fail(`no line on the page (${e.message.split('\n')[0]})`);
    } finally {
      await page.close();
      server.close();
    }
  }));
  console.log(`errors: ${ERRORS.length} cases, each said in a line on the page`);
}

// Viewport, devicePixelRatio, the whole factor expected (0: scaled down to fit).
const SIZES = [[390, 844, 1, 0], [800, 600, 1, 1], [1920, 1080, 1, 2], [1280, 800, 1.25, 2]];

async function testScaling(browser, url) {
  const fail = (msg) => failIn('scaling', msg);
  const page = await browser.newPage();
  for (const [width, height, dpr, k] of SIZES) {
    await page.setViewport({width, height, deviceScaleFactor: dpr});
    await page.goto(url);
    await page.waitForFunction(() => window.varnolith.status === 'ready', {timeout: 60000});
    const r = await page.evaluate(() => {
      const s = document.getElementById('screen').style;
      return {w: parseFloat(s.width), h: parseFloat(s.height), x: parseFloat(s.left), y: parseFloat(s.top),
        dpr: window.devicePixelRatio};
    });
    const what = `${width}x${height} at ${dpr}`;
    if (r.x < 0 || r.y < 0 || r.x + r.w > width + 1e-6 || r.y + r.h > height + 1e-6) {
      fail(`${what}: the picture (${r.w}x${r.h} at ${r.x},${r.y}) does not fit`);
    }
    if (Math.abs(r.w / r.h - 1.6) > 1e-6) fail(`${what}: the picture is ${r.w}x${r.h}, not 16:10`);
    const device = [r.w, r.x, r.y].map((v) => v * r.dpr);
    if (k > 0 && (Math.abs(device[0] - 640 * k) > 1e-6 || device.some((v) => Math.abs(v - Math.round(v)) > 1e-6))) {
      fail(`${what}: ${device[0]} device pixels wide at ${device[1]},${device[2]}, want ${640 * k} on whole pixels`);
    }
    if (k === 0 && Math.min(width - r.w, height - r.h) > 1e-6) fail(`${what}: ${r.w}x${r.h} does not fill the window`);
  }
  console.log(`scaling: ${SIZES.map(([w, h, d]) => `${w}x${h}@${d}`).join(', ')}: the picture fits, whole device pixels where there is room`);
  await page.close();
}

// The whole presentation, to its end; the frames and the sound as it went.
async function testWhole(browser, url, native, name) {
  const fail = (msg) => failIn(`whole (${name})`, msg);
  const page = await startPlay(browser, url);
  await page.waitForFunction(() => window.varnolith.status === 'ended', {timeout: 240000, polling: 1000});
  const f = await page.evaluate(() => {
    const v = window.varnolith;
    const gaps = [];
    for (let i = 2; i < v.frames; ++i) if (v.sceneAt[i] === v.sceneAt[i - 1]) gaps.push(v.shownAt[i] - v.shownAt[i - 1]);
    gaps.sort((a, b) => a - b);
    return {frames: v.frames, last: v.endedIn, underruns: v.underruns, silent: v.silent,
      median: gaps[gaps.length >> 1], p95: gaps[Math.floor(gaps.length * 0.95)]};
  });
  const want = sceneStarts(native).length && readFileSync(join(native, 'timeline.tsv'), 'utf8').trim().split('\n').length - 1;
  if (f.last !== 27) fail(`it ended in scene ${f.last}`);
  if (f.underruns !== 0) fail(`${f.underruns} underruns`);
  if (f.silent) fail('it played silently');
  // On the 24 ms clock it shows about as many frames as the capture; at twice that, half.
  if (f.frames < 0.8 * want) fail(`${f.frames} frames, the capture ${want}`);
  const late = await checkSceneStarts(page, native, 27, fail);
  console.log(`whole (${name}): ${f.frames} frames (the capture ${want}), frame to frame median ${f.median} ms, ` +
    `p95 ${f.p95} ms, ${f.underruns} underruns; scenes at their rows (ms late: ${late})`);
  await page.close();
}

// What the test needs is missing: a failure in CI, a skip (exit status 77) elsewhere.
function missing(what) {
  if (inCI) return fail(what);
  console.log(`SKIP: ${what}`);
  process.exitCode = 77;
}

async function main() {
  const chromium = findBrowser('chromium');
  if (!chromium) return missing('no Chromium on this machine (Debian: chromium-headless-shell)');
  if (!args.site || !existsSync(join(args.site, 'varnolith.wasm'))) {
    return missing(`no page built in ${args.site} (bash tools/build-web.sh)`);
  }
  let puppeteer;
  try {
    puppeteer = (await import('puppeteer-core')).default;
  } catch (e) {
    return missing('no puppeteer-core in web/node_modules (cd web && npm ci)');
  }
  const only = args.only ? String(args.only).split(',') : null;
  const wanted = (name) => (!only && name !== 'heard') || (only && only.includes(name));
  const browsers = String(args.browsers || 'chromium,firefox').split(',');
  const native = mkdtempSync(join(tmpdir(), 'varnolith-native-'));
  execFileSync(resolve(args.demotext), ['--capture', native], {cwd: dirname(resolve(args.demotext)), stdio: 'ignore'});
  const {server, url} = await serve(args.site);
  const pulse = await startPulse();
  // The two browsers at the same time where there are cores for both: Firefox's whole
  // presentation takes its 3 minutes while Chromium goes through the other cases. On fewer
  // than four cores (those this process may run on) the two real-time browsers, one of them
  // throttled 6x, starve each other (underruns, a start-up past its wait), so one after the
  // other.
  const runChromium = async () => {
    const browser = await launch(puppeteer, 'chromium', chromium, pulse);
    try {
      if (wanted('capture')) await testCapture(browser, url, native);
      if (wanted('audio')) await testAudio(browser, url, native);
      if (wanted('play')) await testPlay(browser, url, native, 'chromium');
      if (wanted('stalls')) await testStalls(browser, url, native, 'chromium');
      if (wanted('heard')) await testHeard(browser, url, native);
      if (wanted('errors')) await testErrors(browser, args.site);
      if (wanted('scaling')) await testScaling(browser, url);
    } finally {
      await browser.close();
    }
  };
  const runFirefox = async () => {
    const firefox = findBrowser('firefox');
    // Firefox has no sound device without a sound server: the play would be silent.
    const lacking = !firefox ? 'no Firefox on this machine (Debian: firefox-esr)'
      : !pulse ? 'no pulseaudio for Firefox to play into' : '';
    if (lacking) {
      if (inCI) fail(lacking);
      else console.log(`SKIP: Firefox: ${lacking}`);
      return;
    }
    const browser = await launch(puppeteer, 'firefox', firefox, pulse);
    try {
      if (wanted('play')) await testPlay(browser, url, native, 'firefox');
      if (wanted('stalls')) await testStalls(browser, url, native, 'firefox');
      if (wanted('whole')) await testWhole(browser, url, native, 'firefox');
    } finally {
      await browser.close();
    }
  };
  const run = (go) => go().catch((e) => fail(e.stack || String(e)));
  try {
    const chosen = [browsers.includes('chromium') ? runChromium : null,
      browsers.includes('firefox') ? runFirefox : null].filter(Boolean);
    if (availableParallelism() >= 4) await Promise.all(chosen.map(run));
    else for (const go of chosen) await run(go);
  } finally {
    server.close();
    if (pulse) pulse.stop();
    rmSync(native, {recursive: true, force: true});
  }
}

main().catch((e) => fail(e.stack || String(e)));
