// compose: turns the soundtrack's score (a text file) into an XM module.
//
// The score holds the song header, the instruments as synthesis recipes, tracks written
// in a tracker-like notation (one token per row), patterns that stack tracks on
// channels, and the order list. The notation is described at the top of score.cpp and,
// for musicians, in docs/soundtrack.md.
//
// Invariants: the result is a pure function of the score text. Synthesis uses only
// IEEE double arithmetic and the C library's sin/cos/tan/exp/pow/tanh, our own noise
// generator, and rounds once, at the end, to 16-bit samples; the same score gives the
// same bytes on every run of the same build platform.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "xmwriter/xmwriter.h"

namespace compose {

// A parse or synthesis error, with the score line it comes from.
struct score_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One layer of an instrument recipe: an oscillator (or noise) with its own pitch,
// amplitude envelope and filter.
struct layer {
  std::string wave = "sine";  // sine tri saw square noise
  double level = 1.0;
  double ratio = 1.0;     // frequency as a multiple of the instrument's root pitch
  double hz = 0.0;        // fixed frequency instead (drums); 0 = use ratio
  double from = 1.0;      // pitch starts at from x the target and glides down (kick)
  double ptau = 0.02;     // time constant of that glide, seconds
  int voices = 1;         // unison voices spread over +-detune cents
  double detune = 0.0;    // cents
  double width = 0.5;     // pulse width for square
  double attack = 0.002;  // seconds, linear rise
  double hold = 0.0;      // seconds at full level
  double decay = 0.0;     // time constant of the fall to sustain, seconds; 0 = no fall
  double sustain = 0.0;   // level the decay falls to
  std::string filter;     // "", lp, hp, bp
  double cut = 20000.0;   // cutoff at the start, Hz
  double cutto = 0.0;     // cutoff it glides to (0 = stays)
  double ctau = 0.1;      // time constant of the cutoff glide, seconds
  double res = 0.0;       // resonance 0..0.95
  unsigned seed = 1;      // noise and voice phases
};

struct instrument {
  std::string name;
  int line = 0;
  int root = 49;             // note at which the sample plays its own pitch (C-4)
  int rate = 44100;          // sample rate the recipe is rendered at
  double length = 0.5;       // one-shot: whole length; looped: time before the loop settles
  double loop = 0.0;         // loop length in seconds; 0 = one-shot
  double drive = 0.0;        // tanh saturation of the sum (0 = none)
  double peak = 0.95;        // the rendered sample is scaled to this peak
  double reverb = 0.0;       // one-shots: level of a small room added to the sound
  double reverb_time = 1.5;  // its decay to -60 dB, seconds
  int volume = 64, pan = 128;
  std::vector<std::pair<int, int>> envelope;  // XM volume envelope (tick, value)
  int sustain = -1;                           // sustain point, -1 none
  int fadeout = 0;
  int vib_type = 0, vib_sweep = 0, vib_depth = 0, vib_rate = 0;
  std::vector<layer> layers;
};

struct score {
  std::string title = "untitled";
  int tempo = 125, speed = 6, channels = 8, restart = 0;
  std::vector<instrument> instruments;
  std::map<std::string, int> instrument_index;  // name -> 0-based index
  std::map<std::string, std::vector<xm::Cell>> tracks;
  std::vector<std::string> pattern_names;
  std::vector<xm::Pattern> patterns;
  std::vector<int> orders;
};

// Parses the score text; `where` names it in error messages.
score parse_score(const std::string& text, const std::string& where);

// Renders one instrument recipe into an XM instrument with one 16-bit sample.
xm::Instrument synthesize(const instrument& ins);

// The whole module: parse, synthesize every instrument, assemble.
xm::Module build_module(const score& s);

}  // namespace compose
