// The audio worklet: renders the music and plays it, on the audio thread, and tells the
// page what it rendered and where it is.
//
// The music comes from the sound library's worklet copy (sound.wasm, soundlib/
// output_worklet.cpp), whose emscripten loader stands above this in site/worklet.js: a
// busy page's main thread cannot starve it. The program's copy of the library, on the
// page's main thread, tells this one (through the page) of every song it loads, plays and
// frees, and takes back the snapshots this one takes, which say at which song frame each
// row and level is; the page maps song frames to the time they are heard.
//
// processorOptions: {wasm: sound.wasm's bytes, song: a module's bytes to play from the
// first block on, without dither, as a capture renders it (offline rendering), or none}.
// Messages in: {load: id, bytes}, {play: id, serial}, {free: id}, {close: true} (the
// program's FSOUND_Close: this copy stops, and what is rendered and not yet played is
// dropped, so the music ends at the key).
// Messages out: {ready: true} or {failed: why} once the player has started or not; then,
// every 4096 frames played (93 ms) and at each song's start, {frame, stream, peak, underruns,
// serial, songStart, rendered, count, snapshots}: the context frame at the start of a
// block, the stream frame that block began with, the loudest sample played since the last
// message (0 to 1), the blocks played without the music that was due so far, the serial
// of the song playing (as the page gave it), the stream frame that song began at (-1:
// none), the stream frames rendered, and the `count` snapshots taken since the last
// message (their bytes, as the library lays them out).

// Rendered ahead of the block playing: the program's copy learns of each row this long
// (186 ms) before it is heard, so its waits sleep until the row instead of looking again
// and again. Each block renders at most its own frames and MOST_AHEAD more, so the lead
// builds up over a few blocks and no block takes long.
const LEAD = 8192;
const MOST_AHEAD = 1024;
const PIECE = 128;  // frames per render call
// A power of two above LEAD + MOST_AHEAD + a block.
const QUEUE = 16384;
// The page hears from the worklet every this many frames played (93 ms), and at each
// song's start: each message is a task of the page's main thread (at 1024 frames, 43 a
// second, about 1.5 % of a core while drawing in Chromium), and the program needs a row's
// snapshot only by the time the row is heard, LEAD frames and the output's latency after
// it is rendered.
const REPORT_FRAMES = 4096;

// The worklet's global scope has neither `performance` nor `crypto`; libopenmpt seeds its
// random generator from the C library's clock and entropy, which read them. (Its rendering
// here draws nothing from it: the music equals the native program's.)
if (typeof globalThis.performance === 'undefined') {
  globalThis.performance = {now: () => currentTime * 1000};
}
if (typeof globalThis.crypto === 'undefined') {
  globalThis.crypto = {getRandomValues(a) {
    for (let i = 0; i < a.length; ++i) a[i] = Math.floor(Math.random() * 256);
    return a;
  }};
}

// Emscripten's loader, with sound.wasm's bytes compiled here and now: the worklet's scope
// fetches nothing, and an offline rendering must have the player from its first block.
function startPlayer(bytes) {
  const m = {
    instantiateWasm(imports, receive) {
      const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes), imports);
      receive(instance);
      return instance.exports;
    },
    print() {},
    printErr() {},
  };
  createVarnolithSound(m);
  if (!m.calledRun) throw new Error('the player did not start');
  return m;
}

class VarnolithPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = (options && options.processorOptions) || {};
    this.left = new Float32Array(QUEUE);
    this.right = new Float32Array(QUEUE);
    this.rendered = 0;  // stream frames rendered
    this.consumed = 0;  // stream frames played
    this.unreported = REPORT_FRAMES;  // frames played since the last message: one at once
    this.peak = 0;
    this.underruns = 0;
    this.due = false;   // a song plays: a block without it is an underrun
    this.serial = 0;
    this.songStart = -1;
    this.songs = new Map();  // the page's song id -> this copy's handle
    this.taken = [];    // snapshot bytes not yet posted
    this.count = 0;
    this.player = null;
    this.open = false;
    this.exact = Boolean(o.song);
    if (o.wasm) {
      try {
        this.player = startPlayer(o.wasm);
        this.buffer = this.player._malloc(4 * PIECE);
        this.at = this.player._malloc(4);
        this.snapshotBytes = this.player._soundsys_worklet_snapshot_bytes();
      } catch (e) {
        this.player = null;
        this.port.postMessage({failed: String((e && e.message) || e)});
      }
    }
    this.port.onmessage = (e) => this.take(e.data);
    if (!this.player) return;
    this.port.postMessage({ready: true});
    if (o.song) {
      this.take({load: 0, bytes: o.song});
      this.take({play: 0, serial: 0});
    }
  }

  take(msg) {
    const m = this.player;
    if (!m) return;
    if (msg.load !== undefined) {
      if (!this.open) this.open = m._soundsys_worklet_open(sampleRate, this.exact ? 1 : 0) === 1;
      const bytes = new Uint8Array(msg.bytes);
      const p = m._malloc(bytes.length);
      m.HEAPU8.set(bytes, p);
      const song = m._soundsys_worklet_load(p, bytes.length);
      m._free(p);
      if (song) this.songs.set(msg.load, song);
    } else if (msg.play !== undefined) {
      this.collect();
      this.taken = [];
      this.count = 0;
      this.drop();
      const song = this.songs.get(msg.play);
      this.due = song !== undefined && m._FMUSIC_PlaySong(song) === 1;
      this.serial = msg.serial;
      this.songStart = this.due ? this.consumed : -1;
      this.collect();
      this.report(this.consumed);
    } else if (msg.free !== undefined) {
      const song = this.songs.get(msg.free);
      if (song === undefined) return;
      m._FMUSIC_FreeSong(song);
      this.songs.delete(msg.free);
      this.drop();
      this.due = false;
    } else if (msg.close) {
      m._FSOUND_Close();
      this.songs.clear();
      this.open = false;
      this.drop();
      this.due = false;
    }
  }

  // Forgets what is rendered and not yet played.
  drop() {
    this.rendered = this.consumed;
  }

  // The snapshots the player took since the last look.
  collect() {
    const m = this.player;
    const n = m._soundsys_worklet_taken(this.at);
    if (n === 0) return;
    const from = m.HEAPU32[this.at >> 2];
    this.taken.push(m.HEAPU8.slice(from, from + n * this.snapshotBytes));
    this.count += n;
  }

  // Renders until `need` frames are queued and on towards the lead, MOST_AHEAD at most
  // beyond `need`.
  fill(need) {
    const m = this.player;
    let budget = need + MOST_AHEAD;
    while (this.rendered - this.consumed < need ||
           (this.rendered - this.consumed < LEAD && budget > 0)) {
      const got = m._soundsys_worklet_render(this.buffer, PIECE);
      const s = new Int16Array(m.HEAP16.buffer, this.buffer, 2 * PIECE);
      for (let k = 0; k < PIECE; ++k) {
        const i = (this.rendered + k) & (QUEUE - 1);
        this.left[i] = got > 0 ? s[2 * k] / 32768 : 0;
        this.right[i] = got > 0 ? s[2 * k + 1] / 32768 : 0;
      }
      this.rendered += PIECE;
      budget -= PIECE;
    }
    this.collect();
  }

  report(stream) {
    let snapshots = null;
    if (this.taken.length > 0) {
      snapshots = new Uint8Array(this.count * this.snapshotBytes);
      let at = 0;
      for (const t of this.taken) {
        snapshots.set(t, at);
        at += t.length;
      }
    }
    this.port.postMessage({frame: currentFrame, stream, peak: this.peak, underruns: this.underruns,
      serial: this.serial, songStart: this.songStart, rendered: this.rendered, count: this.count,
      snapshots: snapshots && snapshots.buffer}, snapshots ? [snapshots.buffer] : []);
    this.taken = [];
    this.count = 0;
    this.peak = 0;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0], right = out[1] || out[0];
    const start = this.consumed;
    if (this.player) this.fill(left.length);
    const n = Math.min(left.length, this.rendered - this.consumed);
    for (let k = 0; k < n; ++k) {
      const i = (this.consumed + k) & (QUEUE - 1);
      left[k] = this.left[i];
      right[k] = this.right[i];
      this.peak = Math.max(this.peak, Math.abs(left[k]), Math.abs(right[k]));
    }
    this.consumed += n;
    if (n < left.length) {
      left.fill(0, n);
      right.fill(0, n);
      if (this.player) {
        this.consumed += left.length - n;
        this.rendered = this.consumed;
      }
      if (this.due) ++this.underruns;
    }
    this.unreported += left.length;
    if (this.unreported >= REPORT_FRAMES) {
      this.unreported = 0;
      this.report(start);
    }
    return true;
  }
}

registerProcessor('varnolith-player', VarnolithPlayer);
