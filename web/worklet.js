// The audio worklet: plays the frames the page sends, in order, and says where it is.
//
// Messages in: a Float32Array of interleaved stereo frames (a chunk of the stream), or
// {flush: n}: drop what is queued, the stream goes on at frame n (the program stopped the
// music). A processor made with processorOptions.pcm starts with that chunk queued (for
// offline rendering, where messages may come too late). When the queue runs dry it plays
// silence and the stream waits, so the position report is what keeps the page in step;
// each block found dry between the first chunk and a flush is an underrun.
//
// Messages out, every 8 blocks (23 ms): {frame, stream, peak, underruns}: the context
// frame at the start of a block, the stream frame that block began with, the loudest
// sample played since the last message (0 to 1), the underruns so far.
class VarnolithPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.queue = [];
    this.head = 0;      // frames of queue[0] already played
    this.consumed = 0;  // stream frames played
    this.blocks = 0;
    this.peak = 0;
    this.armed = false;  // music is due: chunks came since the start or the last flush
    this.underruns = 0;
    const pcm = options && options.processorOptions && options.processorOptions.pcm;
    if (pcm) this.queue.push(pcm);
    this.port.onmessage = (e) => {
      if (e.data instanceof Float32Array) {
        this.queue.push(e.data);
        this.armed = true;
      } else if (e.data && e.data.flush !== undefined) {
        this.queue = [];
        this.head = 0;
        this.consumed = e.data.flush;
        this.armed = false;
      }
    };
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0], right = out[1] || out[0];
    const start = this.consumed;
    let i = 0;
    while (i < left.length && this.queue.length > 0) {
      const chunk = this.queue[0];
      const n = Math.min(left.length - i, chunk.length / 2 - this.head);
      for (let k = 0; k < n; ++k) {
        left[i + k] = chunk[2 * (this.head + k)];
        right[i + k] = chunk[2 * (this.head + k) + 1];
      }
      i += n;
      this.head += n;
      this.consumed += n;
      if (2 * this.head >= chunk.length) {
        this.queue.shift();
        this.head = 0;
      }
    }
    if (i < left.length && this.armed) ++this.underruns;
    left.fill(0, i);
    right.fill(0, i);
    for (let k = 0; k < i; ++k) this.peak = Math.max(this.peak, Math.abs(left[k]), Math.abs(right[k]));
    if ((this.blocks++ & 7) === 0) {
      this.port.postMessage({frame: currentFrame, stream: start, peak: this.peak, underruns: this.underruns});
      this.peak = 0;
    }
    return true;
  }
}

registerProcessor('varnolith-player', VarnolithPlayer);
