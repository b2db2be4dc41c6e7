// The page around the presentation: the canvas, the keys, the music, the capture mode.
//
// The program (varnolith.wasm, web/main.cpp) runs the presentation's script unchanged; its
// screen (platform/web_screen.cpp) calls the functions of `page` below. Its waits sleep
// here (sleep, sleepUntil: a timer through Asyncify) until the frame deadline, the next
// heard row of the music or a key; meanwhile the browser paints and takes keys. Nothing
// spins. The music is rendered in the audio worklet (worklet.js, with the sound library's
// copy in sound.wasm), so that a busy main thread cannot starve it; the page passes the
// program's songs to it and what it rendered, and which song frame is heard, back.
//
// Modes, by the address's query:
//   (none)      the title and "click to start"; a click or tap anywhere on it starts the
//               audio (browsers allow sound only after a gesture) and the presentation,
//               which ends after its last scene or at a key, and the page offers to start
//               again.
//   ?capture    the deterministic capture, as demotext --capture: no clock, no sound
//               device; window.varnolith then holds frames.tbf, timeline.tsv and
//               music.wav as the program wrote them, and renderOffline() renders the
//               music in the worklet, as it plays it, in an OfflineAudioContext.
//               ?capture&stop=MS stops it by a key at virtual millisecond MS.
// Whatever keeps it from playing (a file that does not load, a browser without
// WebAssembly) is said on the page; without AudioWorklet or a sound output that starts,
// the music plays silently in real time and a line says so.
// window.varnolith also carries figures: load and first-frame times, the work per frame,
// the audio queue's underruns, each frame's scene and the music heard when it was shown.

let RATE = 0;  // the program's sound rate, asked of it once it is loaded
const WIDTH = 640, HEIGHT = 400;
const CHUNK = 1024;  // frames per request to the program, where it renders
// Without a sound output the program renders the music itself, and it is dropped: little
// ahead of the clock before the song starts (the song is heard that much after it starts),
// then 1.5 s, a few chunks at a time.
const AHEAD_START = 6144;
const AHEAD_PLAYING = 65536;
const CHUNKS_PER_TURN = 8;
const RESUME_MS = 3000;     // AudioContext.resume() that has not settled by then never will
const SAMPLE_MS = 100;      // the output's timestamp read at most this often
// Firefox's output latency, taken as known rather than asked for (openAudio says why): what
// PulseAudio reports for its stream while the music plays (buffered and in the sink, 30 to
// 48 ms, 39 ms on average over 15 plays; a sound card's own latency comes on top).
const FIREFOX_LATENCY_S = 0.039;
// The output's buffer in Chromium, 0.2 s: its audio threads wake once per buffer, and cost
// 3.4 % of a core at 'playback' (1024 frames there), 0.4 % at 0.2 s (8192), measured with
// a worklet that renders nothing. The pictures follow the output's timestamps, which
// follow what the sound server holds, so the latency does not move them; at the end the
// context is closed, which drops what it holds (closeAudio). Firefox, whose latency is
// taken as known (FIREFOX_LATENCY_S, measured at 'playback'), keeps 'playback'.
const LATENCY_HINT = 0.2;
const FIREFOX_LATENCY_HINT = 'playback';

// Keys that do not end the presentation: the modifiers and the locks (and F11, fullscreen).
const NOT_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper',
  'Fn', 'FnLock', 'CapsLock', 'NumLock', 'ScrollLock', 'F11']);

const $ = (id) => document.getElementById(id);
const canvas = $('screen');
// Drawn through an OffscreenCanvas where the browser has one: its frames go to the
// compositor directly instead of through the page's own painting and commit (in headless
// Chromium about a quarter of the renderer's CPU while drawing).
const ctx2d = (canvas.transferControlToOffscreen ? canvas.transferControlToOffscreen() : canvas)
  .getContext('2d', {alpha: false});
// The program's picture as an ImageData over its own memory, which the canvas copies from
// directly; made again when the memory grows (its old buffer is then detached).
let picture = null;
function pictureAt(ptr) {
  const heap = state.module.HEAPU8.buffer;
  if (!picture || picture.data.buffer !== heap || picture.data.byteOffset !== ptr) {
    picture = new ImageData(new Uint8ClampedArray(heap, ptr, WIDTH * HEIGHT * 4), WIDTH, HEIGHT);
  }
  return picture;
}
const params = new URLSearchParams(location.search);

const state = {
  module: null,
  key: false,
  playing: false,
  audio: null,     // {ctx, node, pos, silent} or, playing silently, {silent, sent, t0}
  buffer: 0,       // program memory for one request of sound
  soundWasm: null, // sound.wasm's bytes, for the worklet
  relay: {at: 0, size: 0},  // program memory for the snapshots from the worklet
  serial: 0,       // songs started: the worklet's messages say which one they are of
  lastResume: 0,   // when the program last got the thread back
  work: 0,         // ms the program ran since the last frame
  songStart: -1,   // the stream frame the song began at, once it has
  songNext: false, // playing silently: the song starts with the next request
  sleeping: null,  // {wake, timer}: the program's sleep, which a key cuts short
};

const figures = window.varnolith = {
  mode: params.has('capture') ? 'capture' : 'play',
  status: 'loading',
  error: '',
  notice: '',
  loadMs: 0,          // from navigation to the program ready
  firstFrameMs: 0,    // from the click to the first frame shown
  startedAt: 0,
  frames: 0,
  workMs: [],         // per frame: ms the program ran for it (drawing, painting, between waits)
  shownAt: [],        // per frame: when it was painted (performance.now)
  sceneAt: [],        // per frame: the scene that drew it
  rowAt: [],          // per frame: the music position heard (order x 1000 + row)
  cellsAt: [],        // per frame: a hash of its cells (FNV-1a over frames.tbf's bytes)
  heardMs: [],        // per frame: ms of the song heard when it was painted (-1: none yet)
  ended: 0,           // plays ended
  wakes: 0,           // sleeps of the program
  heardPeak: 0,       // the loudest sample the worklet has played (0 to 1)
  underruns: 0,       // blocks the worklet played without the music that was due
  silent: false,      // the music plays without a sound output
};

// A line on the page that says what went wrong or what is missing.
function say(text, fatal) {
  const line = $('notice');
  line.textContent = text;
  line.hidden = false;
  if (fatal) {
    figures.status = 'failed';
    figures.error = text;
    $('go').hidden = true;
  } else {
    figures.notice = text;
  }
}

// --- Scaling ---
//
// Whole factors of device pixels where the window has room for 640 x 400 of them, so each
// pixel of the picture is k x k device pixels at any devicePixelRatio, placed on whole
// device pixels; below that, scaled down smoothly to fit. Never cropped. The canvas stays
// 640 x 400: the compositor scales it.
function fit() {
  const dpr = window.devicePixelRatio || 1;
  const w = innerWidth * dpr, h = innerHeight * dpr;  // device pixels
  const whole = Math.floor(Math.min(w / WIDTH, h / HEIGHT));
  const k = whole >= 1 ? whole : Math.min(w / WIDTH, h / HEIGHT);
  const cw = WIDTH * k, ch = HEIGHT * k;
  const left = whole >= 1 ? Math.floor((w - cw) / 2) : (w - cw) / 2;
  const top = whole >= 1 ? Math.floor((h - ch) / 2) : (h - ch) / 2;
  Object.assign(canvas.style, {width: `${cw / dpr}px`, height: `${ch / dpr}px`,
    left: `${left / dpr}px`, top: `${top / dpr}px`});
  canvas.classList.toggle('smooth', whole < 1);
  figures.scale = k;
}
addEventListener('resize', fit);
// A change of devicePixelRatio (zoom, another screen) does not always come with a resize.
function watchRatio() {
  matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => {
    fit();
    watchRatio();
  }, {once: true});
}
watchRatio();
fit();

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen().catch(() => {});
}
const fullscreenButton = $('fullscreen');
fullscreenButton.addEventListener('click', (e) => {
  e.stopPropagation();
  toggleFullscreen();
  e.currentTarget.blur();
});
// During the play the button hides, and shows for a while when the mouse moves.
let buttonTimer = 0;
function showButton() {
  fullscreenButton.classList.remove('away');
  clearTimeout(buttonTimer);
  if (state.playing) buttonTimer = setTimeout(() => fullscreenButton.classList.add('away'), 2000);
}
addEventListener('mousemove', showButton);

addEventListener('keydown', (e) => {
  if (e.key === 'F11') {
    e.preventDefault();
    toggleFullscreen();
    return;
  }
  if (!state.playing) return;
  e.preventDefault();
  if (!NOT_KEYS.has(e.key)) {
    state.key = true;
    wakeNow();
  }
});

// --- The sound: the worklet renders and plays, the program follows what is heard ---

// Which frame of the worklet's stream the listener hears now.
function streamHeard(audio) {
  if (audio.silent) return Math.max(0, Math.min(audio.sent, Math.round((performance.now() - audio.t0) * RATE / 1000)));
  const {ctx, pos} = audio;
  if (!pos) return 0;
  // The stream plays at a steady rate, so when it started is one number: a running
  // average of it, sampled every 100 ms, takes out the jitter of the output's timestamps
  // or of the context's clock. A jump starts it afresh.
  const now = performance.now();
  if (audio.origin === undefined || now - audio.sampled >= SAMPLE_MS) {
    audio.sampled = now;
    let heardTime = ctx.currentTime - (audio.latencyUnasked ? FIREFOX_LATENCY_S : ctx.outputLatency || 0);
    if (ctx.getOutputTimestamp && !audio.latencyUnasked) {
      const ts = ctx.getOutputTimestamp();
      // Chromium's first timestamps, for half a second or so, have no performanceTime.
      if (ts.contextTime > 0 && ts.performanceTime > 0) heardTime = ts.contextTime + (now - ts.performanceTime) / 1000;
    }
    const raw = pos.stream + heardTime * ctx.sampleRate - pos.frame;
    const origin = now - raw * 1000 / RATE;
    if (audio.origin === undefined || Math.abs(origin - audio.origin) > 40) audio.origin = origin;
    else audio.origin += (origin - audio.origin) / 8;
  }
  const heard = Math.round((now - audio.origin) * RATE / 1000);
  return Math.max(0, Math.min(pos.rendered, heard));
}

// Tells the program's sound library which frame of its song is heard now.
function tellHeard(audio) {
  if (state.songStart < 0 || !audio.pos || audio.pos.serial !== state.serial) return;
  const heard = streamHeard(audio);
  state.module._soundsys_web_heard(heard - state.songStart, audio.pos.rendered - heard);
}

// From the worklet: where it is, and the snapshots it took, for the program's library.
function fromWorklet(audio, msg) {
  audio.pos = msg;
  figures.heardPeak = Math.max(figures.heardPeak, msg.peak);
  figures.underruns = msg.underruns;
  if (msg.serial !== state.serial || !state.playing) return;
  if (msg.songStart >= 0) state.songStart = msg.songStart;
  const m = state.module;
  if (msg.count > 0) {
    const bytes = new Uint8Array(msg.snapshots);
    if (bytes.length > state.relay.size) {
      m._free(state.relay.at);
      state.relay = {at: m._malloc(bytes.length), size: bytes.length};
    }
    m.HEAPU8.set(bytes, state.relay.at);
    m._soundsys_web_rendered(state.relay.at, msg.count);
  }
  // Which frame is heard is told at the program's next sleep or wake (pumpAudio).
}

// The program's songs, for the worklet's copy of the library (the events of
// soundlib/output.h's SongEvent).
function songEvent(event, id, at, size) {
  const port = state.audio.node.port;
  if (event === 0) {
    const bytes = state.module.HEAPU8.slice(at, at + size);
    port.postMessage({load: id, bytes}, [bytes.buffer]);
  } else if (event === 1) {
    state.songStart = -1;
    port.postMessage({play: id, serial: ++state.serial});
  } else {
    port.postMessage({free: id});
  }
}

function pumpAudio() {
  const audio = state.audio;
  if (!audio || !state.playing) return;
  if (!audio.silent) return tellHeard(audio);
  const heard = streamHeard(audio);
  const target = state.songStart >= 0 ? AHEAD_PLAYING : AHEAD_START;
  for (let n = 0; n < CHUNKS_PER_TURN && audio.sent - heard < target; ++n) {
    const m = state.module;
    if (state.songNext) {
      state.songStart = audio.sent;
      state.songNext = false;
    }
    m._soundsys_web_render(state.buffer, CHUNK, audio.sent + CHUNK - heard);
    audio.sent += CHUNK;
  }
  figures.audio = {sent: audio.sent, heard, queued: audio.sent - heard};
}

// The program closed its sound: the worklet's copy stops and drops what it has rendered
// and not yet played, so the music stops when the program stops it. Chromium's output at
// 0.2 s holds about 0.6 s more (the sound server's buffer and its last block), which a
// suspended context keeps, to play at its resume: the context is closed, which drops it,
// and the next play opens another. (Firefox's, at 'playback', holds about 40 ms.)
function closeAudio() {
  const audio = state.audio;
  if (!audio) return;
  if (audio.silent) {
    audio.t0 = performance.now() - audio.sent * 1000 / RATE;
    return;
  }
  audio.node.port.postMessage({close: true});
  if (!audio.latencyUnasked) {
    audio.ctx.close().catch(() => {});
    state.audio = null;
  }
}

function silentAudio(reason) {
  figures.silent = true;
  say(`No sound: ${reason}, so the music plays silently.`);
  keepSilentAlive();
  return {silent: true, sent: 0, t0: performance.now()};
}

const settles = (promise, ms) => Promise.race([promise.then(() => true),
  new Promise((ok) => setTimeout(() => ok(false), ms))]);

async function openAudio() {
  if (!window.AudioContext || !window.AudioWorkletNode) return silentAudio('this browser has no AudioWorklet');
  const latencyUnasked = /Firefox\//.test(navigator.userAgent);
  let ctx;
  try {
    ctx = new AudioContext({sampleRate: RATE, latencyHint: latencyUnasked ? FIREFOX_LATENCY_HINT : LATENCY_HINT});
    await ctx.audioWorklet.addModule('worklet.js');
  } catch (e) {
    return silentAudio(`the audio worklet did not start (${e && e.message || e})`);
  }
  // Without a sound device the promise may never settle: then the music plays silently.
  if (!await settles(ctx.resume(), RESUME_MS) || ctx.state !== 'running') {
    ctx.close().catch(() => {});
    return silentAudio('the browser\'s sound output did not start (no sound device?)');
  }
  // Firefox reads the output's latency (outputLatency, and inside getOutputTimestamp) with
  // its audio graph's lock held, by a call to the sound server that waits for the answer.
  // The server answers it only between its calls for sound, and each of those waits for
  // the graph, which waits for that lock: a read that falls inside one hangs the page for
  // good (caught in the act: the page's thread in that call, the graph's waiting for the
  // lock, the server's request waiting for PulseAudio's lock, which its thread holds while
  // it waits for the sound). It happens now and then, at the first reading, whether the
  // worklet renders or not. So Firefox's latency is not asked for: it is taken as FIREFOX_LATENCY_S, and
  // the heard frame follows the context's clock less that. (Firefox itself keeps the first
  // reading it gets for good, so asking once would give no better figure.)
  const node = new AudioWorkletNode(ctx, 'varnolith-player', {numberOfInputs: 0,
    outputChannelCount: [2], processorOptions: {wasm: state.soundWasm}});
  node.connect(ctx.destination);
  const audio = {ctx, node, pos: null, silent: false, latencyUnasked};
  const started = new Promise((ok) => {
    node.port.onmessage = (e) => {
      if (e.data.ready || e.data.failed) ok(e.data.failed || '');
      else fromWorklet(audio, e.data);
    };
  });
  const failed = await Promise.race([started, new Promise((ok) => setTimeout(() => ok('it did not answer'), RESUME_MS))]);
  if (failed) {
    ctx.close().catch(() => {});
    return silentAudio(`the music's player in the audio worklet did not start (${failed})`);
  }
  return audio;
}

// --- Sleeping: the program's waits ---

// The program's sleep ends at `at` (performance.now()), or at a key. A sleep shorter than
// CLAMP_MS sets its timer from a message task of its own, so that browsers do not stretch
// it to 4 ms as a timer set from a timer's callback, again and again, would be; a longer
// one sets it at once (the clamp cannot lengthen it), a task less per frame.
const CLAMP_MS = 4;
const channel = new MessageChannel();
let hop = null;
channel.port1.onmessage = () => {
  const fn = hop;
  hop = null;
  if (fn) fn();
};

function arm(s) {
  const set = () => {
    if (state.sleeping !== s) return;
    const ms = s.at - performance.now();
    // Timers take whole milliseconds and cut a fraction off: one that fires before `at`
    // would only wake the program to sleep again.
    if (ms <= 0) wakeNow();
    else if (ms !== Infinity) s.timer = setTimeout(wakeNow, Math.ceil(ms));
  };
  if (s.at - performance.now() > CLAMP_MS) return set();
  hop = set;
  channel.port2.postMessage(0);
}

function sleepUntil(at, wake) {
  const ran = performance.now() - state.lastResume;
  if (ran >= 0.2) state.work += ran;  // a pass of a wait loop takes microseconds
  ++figures.wakes;
  pumpAudio();
  state.sleeping = {wake, at, timer: 0};
  arm(state.sleeping);
}

function wakeNow() {
  const s = state.sleeping;
  if (!s) return;
  state.sleeping = null;
  clearTimeout(s.timer);
  pumpAudio();
  state.lastResume = performance.now();
  s.wake();
}

// Ms of the song heard now; -1 before it starts.
function songHeardMs() {
  if (state.songStart < 0 || !state.audio) return -1;
  return (streamHeard(state.audio) - state.songStart) * 1000 / RATE;
}
figures.heardNow = songHeardMs;

// The keep-alive of the silent output, which the program itself renders: the program may
// sleep until a key (a failure's wait). Where the worklet renders, the heard frame is told
// at the program's next wake, so nothing need run: the timer is set where the silent
// output is made (ten wakes a second of a wait scene's 29 in Chromium otherwise).
let keepAlive = 0;
function keepSilentAlive() {
  if (keepAlive) return;
  keepAlive = setInterval(() => {
    if (state.sleeping) pumpAudio();
  }, 100);
}

// --- What the program's screen calls ---

const page = {
  clearConsole() { $('console').textContent = ''; },
  writeLine(text) { $('console').textContent += `${text}\n`; },
  openScreen(title) {
    document.title = title;
    $('console').hidden = true;
    $('notice').hidden = true;  // said again after the end, where it covers nothing
    canvas.style.display = 'block';
  },
  // The picture at ptr in the program's memory, of which rows [y, y + h) changed.
  showFrame(ptr, y, h) {
    const m = state.module;
    if (h > 0) ctx2d.putImageData(pictureAt(ptr), 0, 0, 0, y, WIDTH, h);
    const now = performance.now();
    if (figures.frames === 0) {
      figures.firstFrameMs = now - figures.startedAt;
      // The start-up frame is followed at once by the start of the music.
      state.songNext = true;
    }
    figures.heardMs.push(songHeardMs());
    figures.sceneAt.push(m._web_scene());
    figures.rowAt.push(m._web_heard_position());
    figures.cellsAt.push(m._web_frame_hash() >>> 0);  // unsigned, as the hash is
    figures.workMs.push(state.work);
    figures.shownAt.push(now);
    state.work = 0;
    ++figures.frames;
  },
  keyWaiting() { return state.key; },
  takeKey() {
    const k = state.key;
    state.key = false;
    return k;
  },
  closeScreen() {
    state.playing = false;
    canvas.style.display = 'none';
    $('again').hidden = false;
    $('notice').hidden = !figures.notice;
    fullscreenButton.classList.remove('away');
    $('replay').focus();
  },
  // The frame clock's wait: until tick `until` (ms, 32 bits) or -1: until a key.
  sleep(until, wake) {
    if (until < 0) return sleepUntil(Infinity, wake);
    const now = performance.now();
    const ahead = (until - Math.floor(now)) >>> 0;
    sleepUntil(ahead <= 25 ? now + ahead - (now % 1) : now, wake);
  },
  // A wait for the music position: until `at` (performance.now()) or a key.
  sleepUntil(at, wake) { sleepUntil(at, wake); },
  workletRenders() { return Boolean(state.audio && !state.audio.silent); },
  song(event, id, at, size) { songEvent(event, id, at, size); },
  outputClosed() { closeAudio(); },
};

// --- Playing ---

async function play() {
  if (state.playing || !state.module) return;
  $('start').hidden = true;
  $('again').hidden = true;
  $('console').hidden = false;
  $('console').textContent = '';
  state.key = false;
  state.playing = true;
  if (!state.audio) state.audio = await openAudio();
  state.songStart = -1;
  state.songNext = false;
  figures.status = 'playing';
  figures.startedAt = performance.now();
  state.lastResume = performance.now();
  showButton();
  await state.module.ccall('web_play', null, [], [], {async: true});
  figures.endedIn = state.module._web_scene();  // 27 after the last scene
  ++figures.ended;
  figures.status = 'ended';
}

// --- Capture ---

function fileBytes(name) {
  return state.module.FS.readFile(`/capture/${name}`);
}

// Renders the first `seconds` of the music in the worklet, offline, as it renders them
// while playing (from its first block on), and returns what came out, as 16-bit stereo
// samples.
figures.renderOffline = async (seconds) => {
  const frames = seconds * RATE;
  const song = state.module.FS.readFile('/varnolith.xm');
  const ctx = new OfflineAudioContext({numberOfChannels: 2, length: frames, sampleRate: RATE});
  await ctx.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(ctx, 'varnolith-player', {numberOfInputs: 0,
    outputChannelCount: [2], processorOptions: {wasm: state.soundWasm, song}});
  node.connect(ctx.destination);
  let failed = '';
  node.port.onmessage = (e) => { failed = failed || e.data.failed || ''; };
  const out = await ctx.startRendering();
  if (failed) throw new Error(`the worklet's player did not start: ${failed}`);
  const l = out.getChannelData(0), r = out.getChannelData(1);
  const back = new Int16Array(2 * frames);
  for (let i = 0; i < frames; ++i) {
    back[2 * i] = Math.max(-32768, Math.min(32767, Math.round(l[i] * 32768)));
    back[2 * i + 1] = Math.max(-32768, Math.min(32767, Math.round(r[i] * 32768)));
  }
  return back;
};

async function capture() {
  $('start').hidden = true;
  $('console').textContent = 'Capturing...\n';
  await new Promise((r) => setTimeout(r, 0));
  const stop = params.has('stop') ? Number(params.get('stop')) : -1;
  const t0 = performance.now();
  const frames = state.module._web_capture(stop);
  figures.captureMs = performance.now() - t0;
  figures.captureFrames = frames;
  figures.file = fileBytes;
  figures.timeline = new TextDecoder().decode(fileBytes('timeline.tsv'));
  $('console').textContent += `${frames} frames in ${(figures.captureMs / 1000).toFixed(1)} s\n`;
  figures.status = frames >= 0 ? 'captured' : 'failed';
}

// --- Start ---

// The program's files, fetched here so that a missing or broken one is named on the page.
async function fetchFile(name, what) {
  let response;
  try {
    response = await fetch(name);
  } catch (e) {
    throw new Error(`${what} (${name}) could not be fetched: ${e.message}`);
  }
  if (!response.ok) throw new Error(`${what} (${name}) could not be loaded: ${response.status} ${response.statusText}`.trim());
  return response.arrayBuffer();
}

async function load() {
  if (typeof WebAssembly !== 'object') throw new Error('This browser cannot run WebAssembly, which the presentation is made of.');
  if (typeof createVarnolith !== 'function') throw new Error('The program\'s loader (varnolith.js) could not be loaded.');
  const [wasm, data, sound] = await Promise.all([fetchFile('varnolith.wasm', 'The program'),
    fetchFile('varnolith.data', 'The music'), fetchFile('sound.wasm', 'The music\'s player')]);
  state.soundWasm = sound;
  let aborted = null;
  const module = await createVarnolith({page, print: () => {}, printErr: () => {},
    wasmBinary: wasm, getPreloadedPackage: () => data,
    onAbort: (what) => { aborted = what; }}).catch((e) => {
    throw new Error(`The program (varnolith.wasm) is broken: ${aborted || e.message || e}`);
  });
  return module;
}

async function main() {
  state.module = await load();
  RATE = state.module._web_sample_rate();
  state.buffer = state.module._malloc(4 * CHUNK);
  figures.loadMs = performance.now();
  if (figures.mode === 'capture') return capture();
  const go = $('go');
  go.disabled = false;
  go.textContent = 'Click to start';
  go.focus();
  figures.status = 'ready';
  // A click or a tap anywhere on the start panel starts; Enter or Space on the button too.
  $('start').addEventListener('click', play);
  $('replay').addEventListener('click', play);
}

main().catch((e) => say(String(e && e.message || e), true));
