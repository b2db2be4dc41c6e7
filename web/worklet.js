// The audio worklet: plays the frames the page sends, in order, and says where it is.
//
// Messages in: a Float32Array of interleaved stereo frames (a chunk of the stream). A
// processor made with processorOptions.pcm starts with that chunk queued (for offline
// rendering, where messages may come too late). When the queue runs dry it plays silence
// and the stream waits, so the position report is what keeps the page in step.
//
// Messages out, every 8 blocks (23 ms): {frame, stream, peak}: the context frame at the
// start of a block, the stream frame that block began with, and the loudest sample
// played since the last message (0 to 1).
class VarnolithPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.queue = [];
    this.head = 0;      // frames of queue[0] already played
    this.consumed = 0;  // stream frames played
    this.blocks = 0;
    this.peak = 0;
    const pcm = options && options.processorOptions && options.processorOptions.pcm;
    if (pcm) this.queue.push(pcm);
    this.port.onmessage = (e) => this.queue.push(e.data);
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
    left.fill(0, i);
    right.fill(0, i);
    for (let k = 0; k < i; ++k) this.peak = Math.max(this.peak, Math.abs(left[k]), Math.abs(right[k]));
    if ((this.blocks++ & 7) === 0) {
      this.port.postMessage({frame: currentFrame, stream: start, peak: this.peak});
      this.peak = 0;
    }
    return true;
  }
}

registerProcessor('varnolith-player', VarnolithPlayer);
