// The synthesizer: one instrument recipe into one 16-bit XM sample, and the module
// assembly.
//
// A recipe is a sum of layers. Each layer is a band-limited oscillator (PolyBLEP saw and
// square, naive triangle, sine) with unison voices spread in cents, or noise from our own
// xorshift generator; an optional pitch glide (kicks, toms), a state-variable filter
// (lp/hp/bp) whose cutoff glides exponentially, and an attack-hold-decay-sustain
// amplitude envelope. The layers are summed, optionally saturated (tanh), given a small
// room (one-shots), scaled to the recipe's peak and rounded once to 16 bits.
//
// Looped recipes (loop > 0) must loop without a click: every voice's frequency is rounded
// to a whole number of cycles per loop, noise repeats with the loop's period, and all
// envelopes and glides freeze at `length`; after a further settling time (for the
// filters' transients) the loop begins, so its end runs seamlessly into its start. The
// rounding of the base pitch is corrected exactly by the sample's relative note and
// finetune, to 1/128 semitone.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "compose.h"

namespace compose {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double settle_seconds = 0.1;

struct xorshift {
  uint32_t s;
  double next() {  // uniform in [-1, 1)
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s / 2147483648.0 - 1.0;
  }
};

double polyblep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

double oscillator(const std::string& wave, double t, double dt, double width) {
  if (wave == "sine") return std::sin(2.0 * pi * t);
  if (wave == "tri") return t < 0.5 ? 4.0 * t - 1.0 : 3.0 - 4.0 * t;
  if (wave == "saw") return 2.0 * t - 1.0 - polyblep(t, dt);
  // square / pulse
  double v = t < width ? 1.0 : -1.0;
  v += polyblep(t, dt);
  double t2 = t + 1.0 - width;
  t2 -= std::floor(t2);
  v -= polyblep(t2, dt);
  return v;
}

// Topology-preserving state-variable filter (stable for any cutoff below Nyquist).
struct svf {
  double ic1 = 0.0, ic2 = 0.0;
  double run(double x, double fc, double res, const std::string& mode, double sr) {
    fc = std::clamp(fc, 10.0, 0.45 * sr);
    const double g = std::tan(pi * fc / sr);
    const double k = 2.0 - 2.0 * res;
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    const double a3 = g * a2;
    const double v3 = x - ic2;
    const double v1 = a1 * ic1 + a2 * v3;
    const double v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2.0 * v1 - ic1;
    ic2 = 2.0 * v2 - ic2;
    if (mode == "lp") return v2;
    if (mode == "bp") return v1;
    return x - k * v1 - v2;
  }
};

// A small mono room (four damped combs into two allpasses), added to one-shots: bells
// and plucks get a tail without an effect channel in the player.
void add_room(std::vector<double>& x, double level, double seconds, double sr) {
  static const double comb_ms[] = {29.7, 37.1, 41.1, 43.7};
  static const double allpass_ms[] = {5.0, 1.7};
  std::vector<double> wet(x.size(), 0.0);
  for (double ms : comb_ms) {
    const size_t d = static_cast<size_t>(std::lround(ms * sr / 1000.0));
    const double g = std::pow(10.0, -3.0 * (ms / 1000.0) / seconds);
    std::vector<double> line(d, 0.0);
    double damp = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
      const double out = line[i % d];
      damp = 0.7 * out + 0.3 * damp;
      line[i % d] = x[i] + g * damp;
      wet[i] += 0.25 * out;
    }
  }
  for (double ms : allpass_ms) {
    const size_t d = static_cast<size_t>(std::lround(ms * sr / 1000.0));
    std::vector<double> line(d, 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
      const double delayed = line[i % d];
      const double in = wet[i];
      line[i % d] = in + 0.5 * delayed;
      wet[i] = delayed - 0.5 * in;
    }
  }
  for (size_t i = 0; i < x.size(); ++i) x[i] += level * wet[i];
}

double amplitude(const layer& l, double t) {
  if (t < l.attack) return t / l.attack;
  t -= l.attack;
  if (t < l.hold || l.decay <= 0.0) return 1.0;
  return l.sustain + (1.0 - l.sustain) * std::exp(-(t - l.hold) / l.decay);
}

double cutoff(const layer& l, double t) {
  if (l.cutto <= 0.0) return l.cut;
  return l.cutto * std::pow(l.cut / l.cutto, std::exp(-t / l.ctau));
}

// Where the sample's parts lie, in frames at the instrument's rate: a one-shot is
// `freeze` frames long; a looped sound settles past the point where its envelopes stop
// (`freeze`) and then loops over whole cycles of every layer.
struct sample_span {
  double sr, root_hz, base_hz;
  bool looped;
  size_t loop_len, freeze, loop_start, frames;

  double whole_cycles(double hz) const {
    if (!looped) return hz;
    return std::max(1.0, std::round(hz * loop_len / sr)) * sr / loop_len;
  }
};

sample_span span_of(const instrument& ins) {
  sample_span p{};
  p.sr = ins.rate;
  p.looped = ins.loop > 0.0;
  p.root_hz = 440.0 * std::pow(2.0, (ins.root - 58) / 12.0);
  p.loop_len = p.looped ? static_cast<size_t>(std::lround(ins.loop * p.sr)) : 0;
  p.freeze = static_cast<size_t>(std::lround(ins.length * p.sr));
  p.loop_start = p.looped ? p.freeze + static_cast<size_t>(std::lround(settle_seconds * p.sr)) : 0;
  p.frames = p.looped ? p.loop_start + p.loop_len : p.freeze;
  if (p.frames < 16 || (p.looped && p.loop_len < 16))
    throw score_error("instrument " + ins.name + ": sample too short");
  p.base_hz = p.whole_cycles(p.root_hz);
  return p;
}

// One layer's voices, filtered and shaped by its envelope, added to mix.
void add_layer(const layer& l, const sample_span& p, std::vector<double>& voice_sum,
               std::vector<double>& mix) {
  const double sr = p.sr;
  xorshift rnd{l.seed * 2654435761u | 1u};
  std::fill(voice_sum.begin(), voice_sum.end(), 0.0);
  if (l.wave == "noise") {
    std::vector<double> table(p.looped ? p.loop_len : 0);
    for (double& v : table) v = rnd.next();
    for (size_t i = 0; i < p.frames; ++i)
      voice_sum[i] = p.looped ? table[i % p.loop_len] : rnd.next();
  } else {
    const double gain = 1.0 / std::sqrt(static_cast<double>(l.voices));
    for (int v = 0; v < l.voices; ++v) {
      const double cents = l.voices > 1 ? l.detune * (2.0 * v / (l.voices - 1) - 1.0) : 0.0;
      const double target =
          p.whole_cycles((l.hz > 0.0 ? l.hz : p.base_hz * l.ratio) * std::pow(2.0, cents / 1200.0));
      double phase = l.voices > 1 ? 0.5 * (rnd.next() + 1.0) : 0.0;
      for (size_t i = 0; i < p.frames; ++i) {
        double hz = target;
        if (l.from != 1.0 && !(p.looped && i >= p.freeze))
          hz = target * (1.0 + (l.from - 1.0) * std::exp(-(i / sr) / l.ptau));
        const double dt = std::min(hz / sr, 0.5);
        voice_sum[i] += gain * oscillator(l.wave, phase, dt, l.width);
        phase += dt;
        phase -= std::floor(phase);
      }
    }
  }
  svf filter;
  for (size_t i = 0; i < p.frames; ++i) {
    const double t = (p.looped ? std::min(i, p.freeze) : i) / sr;
    double x = voice_sum[i];
    if (!l.filter.empty()) x = filter.run(x, cutoff(l, t), l.res, l.filter, sr);
    mix[i] += l.level * amplitude(l, t) * x;
  }
}

// Drive, room and no DC: a loop loses its mean (pulse waves carry one), a one-shot goes
// through a gentle DC blocker (glided sines start on one side) and a short fade so that
// it ends at zero.
void finish_mix(const instrument& ins, const sample_span& p, std::vector<double>& mix) {
  const double sr = p.sr;
  if (ins.drive > 0.0)
    for (double& x : mix) x = std::tanh(ins.drive * x);
  if (ins.reverb > 0.0) add_room(mix, ins.reverb, ins.reverb_time, sr);
  if (p.looped) {
    double mean = 0.0;
    for (size_t i = p.loop_start; i < p.frames; ++i) mean += mix[i];
    mean /= static_cast<double>(p.loop_len);
    for (double& x : mix) x -= mean;
  } else {
    const double r = 1.0 - 2.0 * pi * 12.0 / sr;
    double prev_in = 0.0, prev_out = 0.0;
    for (double& x : mix) {
      const double y = x - prev_in + r * prev_out;
      prev_in = x;
      prev_out = y;
      x = y;
    }
  }
  if (!p.looped) {
    const size_t fade = std::min(p.frames, static_cast<size_t>(sr * 0.004));
    for (size_t i = 0; i < fade; ++i) mix[p.frames - 1 - i] *= static_cast<double>(i) / fade;
  }
}

// The mix brought to the instrument's peak as 16-bit samples, with its loop and its
// pitch: the root note must sound root_hz, and the sample holds base_hz at sr.
xm::Sample sample_of(const instrument& ins, const sample_span& p, const std::vector<double>& mix) {
  double peak = 0.0;
  for (double x : mix) peak = std::max(peak, std::fabs(x));
  if (peak <= 0.0) throw score_error("instrument " + ins.name + ": silent");
  const double scale = ins.peak * 32767.0 / peak;

  xm::Sample smp;
  smp.name = ins.name;
  smp.data.resize(p.frames);
  for (size_t i = 0; i < p.frames; ++i)
    smp.data[i] =
        static_cast<int16_t>(std::clamp(std::nearbyint(mix[i] * scale), -32767.0, 32767.0));
  if (p.looped) {
    smp.loop_type = 1;
    smp.loop_start = static_cast<uint32_t>(p.loop_start);
    smp.loop_length = static_cast<uint32_t>(p.loop_len);
  }
  smp.volume = static_cast<uint8_t>(ins.volume);
  smp.panning = static_cast<uint8_t>(ins.pan);
  const double needed_rate = p.sr * p.root_hz / p.base_hz;
  const double semis = 12.0 * std::log2(needed_rate / 8363.0) + 49 - ins.root;
  const long rel = std::lround(semis);
  const long fine = std::lround((semis - rel) * 128.0);
  if (rel < -96 || rel > 95) throw score_error("instrument " + ins.name + ": root out of range");
  smp.relative_note = static_cast<int8_t>(rel);
  smp.finetune = static_cast<int8_t>(std::clamp(fine, -128L, 127L));
  return smp;
}

}  // namespace

xm::Instrument synthesize(const instrument& ins) {
  const sample_span p = span_of(ins);
  std::vector<double> mix(p.frames, 0.0);
  std::vector<double> voice_sum(p.frames);
  for (const layer& l : ins.layers) add_layer(l, p, voice_sum, mix);
  finish_mix(ins, p, mix);

  xm::Instrument out;
  out.name = ins.name;
  out.samples.push_back(sample_of(ins, p, mix));
  if (!ins.envelope.empty()) {
    out.volume_envelope.on = true;
    for (const auto& [tick, value] : ins.envelope)
      out.volume_envelope.points.push_back(
          {static_cast<uint16_t>(tick), static_cast<uint16_t>(value)});
    if (ins.sustain >= 0) {
      if (ins.sustain >= static_cast<int>(ins.envelope.size()))
        throw score_error("instrument " + ins.name + ": sustain point past the envelope");
      out.volume_envelope.sustain_on = true;
      out.volume_envelope.sustain = static_cast<uint8_t>(ins.sustain);
    }
  }
  out.fadeout = static_cast<uint16_t>(ins.fadeout);
  out.vibrato_type = static_cast<uint8_t>(ins.vib_type);
  out.vibrato_sweep = static_cast<uint8_t>(ins.vib_sweep);
  out.vibrato_depth = static_cast<uint8_t>(ins.vib_depth);
  out.vibrato_rate = static_cast<uint8_t>(ins.vib_rate);
  return out;
}

xm::Module build_module(const score& s) {
  xm::Module m;
  m.name = s.title;
  m.channels = s.channels;
  m.restart = s.restart;
  m.speed = s.speed;
  m.tempo = s.tempo;
  for (int o : s.orders) m.orders.push_back(static_cast<uint8_t>(o));
  m.patterns = s.patterns;
  for (const instrument& ins : s.instruments) m.instruments.push_back(synthesize(ins));
  return m;
}

}  // namespace compose
