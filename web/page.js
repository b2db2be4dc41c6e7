// The page around the presentation: the canvas, the keys, the music, the capture mode.
//
// The program (varnolith.wasm, web/main.cpp) runs the presentation's script unchanged; its
// screen (platform/web_screen.cpp) calls the functions of `page` below. Each step of its
// busy waits returns here for one turn of the event loop (yieldTurn), in which the page
// feeds the audio worklet and the browser paints and takes keys.
//
// Modes, by the address's query:
//   (none)      the title and a "click to start"; the click starts the audio (browsers
//               allow sound only after a gesture) and the presentation, which ends after
//               its last scene or at a key, and the page offers to start again.
//   ?capture    the deterministic capture, as demotext --capture: no clock, no sound
//               device; window.varnolith then holds frames.tbf, timeline.tsv and
//               music.wav as the program wrote them, and renderOffline() plays the music
//               through the worklet in an OfflineAudioContext. ?capture&stop=MS stops it
//               by a key at virtual millisecond MS.
// window.varnolith also carries figures: load and first-frame times, the work per frame.

const RATE = 44100;
const WIDTH = 640, HEIGHT = 400;
const CHUNK = 1024;  // frames per request to the program
const AHEAD = 6144;  // frames kept queued in the worklet (139 ms), besides the output latency
const MOST = 16384;  // never more than this queued ahead of the ear (0.37 s)

// Keys that do not end the presentation: the modifiers and the locks (and F11, fullscreen).
const NOT_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper',
  'Fn', 'FnLock', 'CapsLock', 'NumLock', 'ScrollLock', 'F11']);

const $ = (id) => document.getElementById(id);
const canvas = $('screen');
const ctx2d = canvas.getContext('2d', {alpha: false});
const image = ctx2d.createImageData(WIDTH, HEIGHT);
const params = new URLSearchParams(location.search);

const state = {
  module: null,
  key: false,
  playing: false,
  audio: null,     // {ctx, node, sent, pos}
  buffer: 0,       // program memory for one request of sound
  lastResume: 0,   // when the program last got the thread back
  work: 0,         // ms the program ran since the last frame
};

const figures = window.varnolith = {
  mode: params.has('capture') ? 'capture' : 'play',
  status: 'loading',
  loadMs: 0,          // from navigation to the program ready
  firstFrameMs: 0,    // from the click to the first frame shown
  startedAt: 0,
  frames: 0,
  workMs: [],         // per frame: ms the program ran for it (drawing, painting, between waits)
  shownAt: [],        // per frame: when it was painted (performance.now)
  ended: 0,           // plays ended
  yields: 0,          // turns the program gave the page
  heardPeak: 0,       // the loudest sample the worklet has played (0 to 1)
};

// --- Scaling: 640 x 400 by whole factors, black borders ---

function fit() {
  const k = Math.max(1, Math.floor(Math.min(innerWidth / WIDTH, innerHeight / HEIGHT)));
  canvas.style.width = `${WIDTH * k}px`;
  canvas.style.height = `${HEIGHT * k}px`;
}
addEventListener('resize', fit);
fit();

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else document.documentElement.requestFullscreen().catch(() => {});
}
$('fullscreen').addEventListener('click', (e) => {
  toggleFullscreen();
  e.currentTarget.blur();
});

addEventListener('keydown', (e) => {
  if (e.key === 'F11') {
    e.preventDefault();
    toggleFullscreen();
    return;
  }
  if (!state.playing) return;
  e.preventDefault();
  if (!NOT_KEYS.has(e.key)) state.key = true;
});

// --- The sound: the program renders, the worklet plays ---

// Which frame of the stream sent to the worklet the listener hears now.
function streamHeard(audio) {
  const {ctx, pos} = audio;
  if (!pos) return 0;
  let heardTime = ctx.currentTime - (ctx.outputLatency || 0);
  if (ctx.getOutputTimestamp) {
    const ts = ctx.getOutputTimestamp();
    if (ts.contextTime > 0) heardTime = ts.contextTime + (performance.now() - ts.performanceTime) / 1000;
  }
  const heard = pos.stream + Math.round(heardTime * ctx.sampleRate) - pos.frame;
  return Math.max(0, Math.min(audio.sent, heard));
}

function pumpAudio() {
  const audio = state.audio;
  if (!audio || !state.playing) return;
  const latency = Math.round(((audio.ctx.outputLatency || 0) + (audio.ctx.baseLatency || 0)) * RATE);
  const heard = streamHeard(audio);
  const target = Math.min(MOST - CHUNK, AHEAD + latency);
  while (audio.sent - heard < target) {
    const m = state.module;
    const ahead = audio.sent + CHUNK - heard;
    const got = m._soundsys_web_render(state.buffer, CHUNK, ahead);
    const pcm = new Float32Array(2 * CHUNK);
    if (got > 0) {
      const s = new Int16Array(m.HEAP16.buffer, state.buffer, 2 * CHUNK);
      for (let i = 0; i < 2 * CHUNK; ++i) pcm[i] = s[i] / 32768;
    }
    audio.node.port.postMessage(pcm, [pcm.buffer]);
    audio.sent += CHUNK;
  }
  figures.audio = {sent: audio.sent, heard, latency, pos: audio.pos};
}

async function openAudio() {
  const ctx = new AudioContext({sampleRate: RATE, latencyHint: 'interactive'});
  await ctx.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(ctx, 'varnolith-player',
    {numberOfInputs: 0, outputChannelCount: [2]});
  node.connect(ctx.destination);
  const audio = {ctx, node, sent: 0, pos: null};
  node.port.onmessage = (e) => {
    audio.pos = e.data;
    figures.heardPeak = Math.max(figures.heardPeak, e.data.peak);
  };
  await ctx.resume();
  return audio;
}

// --- What the program's screen calls ---

const page = {
  clearConsole() { $('console').textContent = ''; },
  writeLine(text) { $('console').textContent += `${text}\n`; },
  openScreen(title) {
    document.title = title;
    $('console').hidden = true;
    canvas.style.display = 'block';
  },
  showFrame(ptr) {
    image.data.set(state.module.HEAPU8.subarray(ptr, ptr + WIDTH * HEIGHT * 4));
    ctx2d.putImageData(image, 0, 0);
    const now = performance.now();
    if (figures.frames === 0) figures.firstFrameMs = now - figures.startedAt;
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
    $('replay').focus();
  },
  // One turn of the event loop, then the program goes on (wake).
  yieldTurn(wake) {
    ++figures.yields;
    // A step of a busy wait takes microseconds; what takes longer is drawing.
    const ran = performance.now() - state.lastResume;
    if (ran >= 0.2) state.work += ran;
    pumpAudio();
    turn(() => {
      state.lastResume = performance.now();
      wake();
    });
  },
};

// A task of its own without the 4 ms clamp of nested timers: a message to ourselves.
const channel = new MessageChannel();
const waiting = [];
channel.port1.onmessage = () => waiting.shift()();
function turn(fn) {
  waiting.push(fn);
  channel.port2.postMessage(0);
}

// --- Playing ---

async function play() {
  $('start').hidden = true;
  $('again').hidden = true;
  $('console').hidden = false;
  $('console').textContent = '';
  state.key = false;
  if (!state.audio) state.audio = await openAudio();
  state.playing = true;
  figures.status = 'playing';
  figures.startedAt = performance.now();
  state.lastResume = performance.now();
  await state.module.ccall('web_play', null, [], [], {async: true});
  ++figures.ended;
  figures.status = 'ended';
}

// --- Capture ---

function fileBytes(name) {
  return state.module.FS.readFile(`/capture/${name}`);
}

// Plays the first `seconds` of the capture's music through the worklet, offline, and
// returns what came out, as 16-bit stereo samples.
figures.renderOffline = async (seconds) => {
  const wav = fileBytes('music.wav');
  const frames = Math.min(seconds * RATE, (wav.length - 44) / 4);
  const s = new Int16Array(wav.buffer, wav.byteOffset + 44, 2 * frames);
  const pcm = new Float32Array(2 * frames);
  for (let i = 0; i < pcm.length; ++i) pcm[i] = s[i] / 32768;
  const ctx = new OfflineAudioContext({numberOfChannels: 2, length: frames, sampleRate: RATE});
  await ctx.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(ctx, 'varnolith-player',
    {numberOfInputs: 0, outputChannelCount: [2], processorOptions: {pcm}});
  node.connect(ctx.destination);
  const out = await ctx.startRendering();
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

async function main() {
  state.module = await createVarnolith({page, print: () => {}, printErr: () => {}});
  state.buffer = state.module._malloc(4 * CHUNK);
  figures.loadMs = performance.now();
  if (figures.mode === 'capture') return capture();
  const go = $('go');
  go.disabled = false;
  go.textContent = 'Click to start';
  go.focus();
  figures.status = 'ready';
  go.addEventListener('click', play, {once: true});
  $('replay').addEventListener('click', play);
}

main().catch((e) => {
  figures.status = 'failed';
  figures.error = String(e && e.stack || e);
  $('console').textContent += `${figures.error}\n`;
});
