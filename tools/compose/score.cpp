// The score reader: the text of the soundtrack, line by line, into compose::score.
//
// Notation (one statement per line; a word starting with '#' begins a comment):
//
//   song ... end             title TEXT, tempo N, speed N, channels N, restart ORDER
//   instrument NAME ... end  a synthesis recipe (keys below)
//   track NAME [INSTR] ... end
//                            rows of one channel, one token per row, any number per line:
//                              .  ...  ---   empty row
//                              C-4  F#3      a note (with the track's current instrument)
//                              ==  ===       key-off        ^^  ^^^   note cut (EC0)
//                            each may carry a volume vNN (decimal 0..64) and an effect
//                            !XYY (type 0-9 A-Z, hex parameter): C-4v40!EC3, .!F07, .v20.
//                              @NAME         takes no row: later notes use instrument NAME
//                              |             takes no row: a bar line for the eye
//   pattern NAME [ROWS] ... end
//                            one line per channel used: CH REF REF ...; the references are
//                            laid end to end from row 0. REF is a track name with optional
//                            modifiers, applied left to right: +N / -N transpose, :NOTE
//                            transpose so the first note becomes NOTE, *K repeat, >D delay
//                            by D rows (the track keeps its length: its last D rows drop
//                            out), %P volume in percent (an echo), !XYY an effect on every
//                            note that has none (8XX: panning). _N is N empty rows.
//   order NAME NAME ...      appends patterns to the order list
//
// Instrument keys: root NOTE, rate HZ, length S, loop S, drive D, reverb LEVEL,
// reverb_time S (one-shots), peak P, volume N,
// pan N, envelope T:V ... [sustain K], fadeout N, vibrato TYPE SWEEP DEPTH RATE, and
// `layer WAVE key value ...` with the keys of compose::layer (level ratio hz from ptau
// voices detune width attack hold decay sustain filter cut cutto ctau res seed).
//
// Invariants: every error names the file and line; every reference resolves at the
// point it is read (instruments before the tracks that use them, tracks before the
// patterns, patterns before the order list); nothing in a pattern runs past its rows.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "compose.h"

namespace compose {

namespace {

struct reader {
  std::string where;
  int line = 0;

  [[noreturn]] void fail(const std::string& why) const {
    throw score_error(where + ":" + std::to_string(line) + ": " + why);
  }

  double number(const std::string& s) const {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0' || !std::isfinite(v)) fail("not a number: " + s);
    return v;
  }
  int integer(const std::string& s, int lo, int hi) const {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || v < lo || v > hi)
      fail("expected a whole number " + std::to_string(lo) + ".." + std::to_string(hi) + ": " + s);
    return static_cast<int>(v);
  }
  int note(const std::string& s) const {
    try {
      const int n = xm::note(s);
      if (n >= 1 && n <= 96) return n;
    } catch (const std::invalid_argument&) {
    }
    fail("not a note: " + s);
  }
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    if (w[0] == '#') break;  // a comment: '#' at the start of a word (C#4 is a note)
    words.push_back(w);
  }
  return words;
}

int effect_type(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One row token of a track: head (note, empty, key-off, cut) and suffixes.
xm::Cell row_token(const reader& r, const std::string& tok, int instrument) {
  xm::Cell c;
  size_t i = 0;
  if (tok.rfind("...", 0) == 0 || tok.rfind("---", 0) == 0) {
    i = 3;
  } else if (tok.rfind("===", 0) == 0 || tok.rfind("^^^", 0) == 0) {
    i = 3;
  } else if (tok.rfind("==", 0) == 0 || tok.rfind("^^", 0) == 0) {
    i = 2;
  } else if (tok[0] == '.') {
    i = 1;
  } else if (tok.size() >= 3) {
    c.note = static_cast<uint8_t>(r.note(tok.substr(0, 3)));
    c.instrument = static_cast<uint8_t>(instrument + 1);
    i = 3;
  } else {
    r.fail("not a row: " + tok);
  }
  if (tok[0] == '=') c.note = xm::KEY_OFF;
  if (tok[0] == '^') {
    c.effect = 0xE;
    c.param = 0xC0;
  }
  while (i < tok.size()) {
    if (tok[i] == 'v') {
      size_t j = i + 1;
      while (j < tok.size() && tok[j] >= '0' && tok[j] <= '9') ++j;
      c.volume = static_cast<uint8_t>(0x10 + r.integer(tok.substr(i + 1, j - i - 1), 0, 64));
      i = j;
    } else if (tok[i] == '!' && i + 3 < tok.size() && effect_type(tok[i + 1]) >= 0 &&
               hex(tok[i + 2]) >= 0 && hex(tok[i + 3]) >= 0) {
      c.effect = static_cast<uint8_t>(effect_type(tok[i + 1]));
      c.param = static_cast<uint8_t>(hex(tok[i + 2]) * 16 + hex(tok[i + 3]));
      i += 4;
    } else {
      r.fail("bad row suffix in " + tok);
    }
  }
  if (c.note && c.note != xm::KEY_OFF && instrument < 0) r.fail("note before any instrument");
  return c;
}

void song_key(const reader& r, score& s, const std::vector<std::string>& w) {
  if (w.size() < 2) r.fail("song key without a value");
  if (w[0] == "title") {
    s.title.clear();
    for (size_t i = 1; i < w.size(); ++i) s.title += (i > 1 ? " " : "") + w[i];
  } else if (w[0] == "tempo") {
    s.tempo = r.integer(w[1], 32, 255);
  } else if (w[0] == "speed") {
    s.speed = r.integer(w[1], 1, 31);
  } else if (w[0] == "channels") {
    s.channels = r.integer(w[1], 1, 32);
  } else if (w[0] == "restart") {
    s.restart = r.integer(w[1], 0, 255);
  } else {
    r.fail("unknown song key: " + w[0]);
  }
}

void layer_key(const reader& r, layer& l, const std::string& k, const std::string& v) {
  struct num {
    const char* key;
    double layer::*field;
  };
  static const num nums[] = {
      {"level", &layer::level}, {"ratio", &layer::ratio},     {"hz", &layer::hz},
      {"from", &layer::from},   {"ptau", &layer::ptau},       {"detune", &layer::detune},
      {"width", &layer::width}, {"attack", &layer::attack},   {"hold", &layer::hold},
      {"decay", &layer::decay}, {"sustain", &layer::sustain}, {"cut", &layer::cut},
      {"cutto", &layer::cutto}, {"ctau", &layer::ctau},       {"res", &layer::res},
  };
  for (const num& n : nums)
    if (k == n.key) {
      l.*n.field = r.number(v);
      return;
    }
  if (k == "voices") {
    l.voices = r.integer(v, 1, 16);
  } else if (k == "seed") {
    l.seed = static_cast<unsigned>(r.integer(v, 1, 1 << 30));
  } else if (k == "filter") {
    if (v != "lp" && v != "hp" && v != "bp") r.fail("filter is lp, hp or bp: " + v);
    l.filter = v;
  } else {
    r.fail("unknown layer key: " + k);
  }
}

void instrument_key(const reader& r, instrument& ins, const std::vector<std::string>& w) {
  const std::string& k = w[0];
  if (k == "layer") {
    if (w.size() < 2 || w.size() % 2 != 0) r.fail("layer WAVE then key value pairs");
    layer l;
    l.wave = w[1];
    if (l.wave != "sine" && l.wave != "tri" && l.wave != "saw" && l.wave != "square" &&
        l.wave != "noise")
      r.fail("unknown wave: " + l.wave);
    l.seed = static_cast<unsigned>(ins.layers.size() * 7919 + 17);
    for (size_t i = 2; i + 1 < w.size(); i += 2) layer_key(r, l, w[i], w[i + 1]);
    if (l.res < 0.0 || l.res > 0.95) r.fail("res must lie in 0..0.95");
    ins.layers.push_back(l);
    return;
  }
  if (k == "envelope") {
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i] == "sustain" && i + 1 < w.size()) {
        ins.sustain = r.integer(w[++i], 0, 11);
        continue;
      }
      const size_t colon = w[i].find(':');
      if (colon == std::string::npos) r.fail("envelope points are TICK:VALUE");
      const int t = r.integer(w[i].substr(0, colon), 0, 65535);
      const int v = r.integer(w[i].substr(colon + 1), 0, 64);
      if (!ins.envelope.empty() && t <= ins.envelope.back().first)
        r.fail("envelope ticks must rise");
      ins.envelope.push_back({t, v});
    }
    if (ins.envelope.size() > 12) r.fail("at most 12 envelope points");
    return;
  }
  if (k == "vibrato") {
    if (w.size() != 5) r.fail("vibrato TYPE SWEEP DEPTH RATE");
    ins.vib_type = r.integer(w[1], 0, 3);
    ins.vib_sweep = r.integer(w[2], 0, 255);
    ins.vib_depth = r.integer(w[3], 0, 15);
    ins.vib_rate = r.integer(w[4], 0, 63);
    return;
  }
  if (w.size() != 2) r.fail(k + " takes one value");
  const std::string& v = w[1];
  if (k == "root") {
    ins.root = r.note(v);
  } else if (k == "rate") {
    ins.rate = r.integer(v, 8000, 96000);
  } else if (k == "length") {
    ins.length = r.number(v);
  } else if (k == "loop") {
    ins.loop = r.number(v);
  } else if (k == "drive") {
    ins.drive = r.number(v);
  } else if (k == "reverb") {
    ins.reverb = r.number(v);
  } else if (k == "reverb_time") {
    ins.reverb_time = r.number(v);
  } else if (k == "peak") {
    ins.peak = r.number(v);
  } else if (k == "volume") {
    ins.volume = r.integer(v, 0, 64);
  } else if (k == "pan") {
    ins.pan = r.integer(v, 0, 255);
  } else if (k == "sustain") {
    ins.sustain = r.integer(v, 0, 11);
  } else if (k == "fadeout") {
    ins.fadeout = r.integer(v, 0, 4095);
  } else {
    r.fail("unknown instrument key: " + k);
  }
}

// Ranges that keep the synthesizer's arithmetic finite and its samples of sane size.
void check_instrument(const reader& r, const instrument& ins) {
  if (ins.layers.empty()) r.fail("instrument without a layer");
  if (!(ins.length > 0.0 && ins.length <= 30.0)) r.fail("length must lie in (0, 30] seconds");
  if (!(ins.loop >= 0.0 && ins.loop <= 30.0)) r.fail("loop must lie in [0, 30] seconds");
  if (!(ins.peak > 0.0 && ins.peak <= 1.0)) r.fail("peak must lie in (0, 1]");
  if (ins.drive < 0.0) r.fail("drive must not be negative");
  if (ins.reverb < 0.0 || (ins.reverb > 0.0 && ins.loop > 0.0))
    r.fail("reverb is for one-shot instruments, from 0 up");
  if (!(ins.reverb_time > 0.0 && ins.reverb_time <= 10.0))
    r.fail("reverb_time must lie in (0, 10]");
  for (const layer& l : ins.layers) {
    if (l.ptau <= 0.0 || l.ctau <= 0.0) r.fail("ptau and ctau must be above 0");
    if (l.cut <= 0.0 || l.cutto < 0.0 || l.hz < 0.0 || l.ratio <= 0.0 || l.from <= 0.0)
      r.fail("frequencies must be above 0");
    if (l.attack < 0.0 || l.hold < 0.0 || l.decay < 0.0) r.fail("times must not be negative");
    if (l.width <= 0.0 || l.width >= 1.0) r.fail("width must lie in (0, 1)");
  }
}

// A reference in a pattern line, resolved to its rows.
std::vector<xm::Cell> track_ref(const reader& r, const score& s, const std::string& ref) {
  size_t i = 0;
  while (i < ref.size() && (std::isalnum(static_cast<unsigned char>(ref[i])) || ref[i] == '_')) ++i;
  const std::string name = ref.substr(0, i);
  std::vector<xm::Cell> rows;
  if (name.size() > 1 && name[0] == '_' &&
      name.find_first_not_of("0123456789", 1) == std::string::npos) {
    rows.assign(r.integer(name.substr(1), 1, 256), xm::Cell{});
  } else {
    const auto t = s.tracks.find(name);
    if (t == s.tracks.end()) r.fail("no track named " + name);
    rows = t->second;
  }
  while (i < ref.size()) {
    const char op = ref[i++];
    if (op == ':') {  // transpose so that the first note becomes the one named
      if (i + 3 > ref.size()) r.fail("':' needs a note in " + ref);
      const int target = r.note(ref.substr(i, 3));
      i += 3;
      const auto first = std::find_if(
          rows.begin(), rows.end(), [](const xm::Cell& c) { return c.note >= 1 && c.note <= 96; });
      if (first == rows.end()) r.fail("no note to move in " + ref);
      const int by = target - first->note;
      for (xm::Cell& c : rows)
        if (c.note >= 1 && c.note <= 96) {
          const int moved = c.note + by;
          if (moved < 1 || moved > 96) r.fail("transposed out of range in " + ref);
          c.note = static_cast<uint8_t>(moved);
        }
      continue;
    }
    if (op == '!') {  // an effect on every note that has none
      if (i + 3 > ref.size() || effect_type(ref[i]) < 0 || hex(ref[i + 1]) < 0 ||
          hex(ref[i + 2]) < 0)
        r.fail("'!' needs an effect XYY in " + ref);
      for (xm::Cell& c : rows)
        if (c.note >= 1 && c.note <= 96 && c.effect == 0 && c.param == 0) {
          c.effect = static_cast<uint8_t>(effect_type(ref[i]));
          c.param = static_cast<uint8_t>(hex(ref[i + 1]) * 16 + hex(ref[i + 2]));
        }
      i += 3;
      continue;
    }
    size_t j = i;
    while (j < ref.size() && ref[j] >= '0' && ref[j] <= '9') ++j;
    if (j == i) r.fail("modifier without a number in " + ref);
    const int n = r.integer(ref.substr(i, j - i), 0, 400);
    i = j;
    if (op == '+' || op == '-') {
      const int by = op == '+' ? n : -n;
      for (xm::Cell& c : rows)
        if (c.note >= 1 && c.note <= 96) {
          const int moved = c.note + by;
          if (moved < 1 || moved > 96) r.fail("transposed out of range in " + ref);
          c.note = static_cast<uint8_t>(moved);
        }
    } else if (op == '*') {
      if (n < 1) r.fail("repeat at least once");
      const std::vector<xm::Cell> once = rows;
      for (int k = 1; k < n; ++k) rows.insert(rows.end(), once.begin(), once.end());
    } else if (op == '>') {
      const size_t d = std::min<size_t>(n, rows.size());
      rows.insert(rows.begin(), d, xm::Cell{});
      rows.resize(rows.size() - d);
    } else if (op == '%') {
      for (xm::Cell& c : rows) {
        int vol = -1;
        if (c.volume >= 0x10 && c.volume <= 0x50) {
          vol = c.volume - 0x10;
        } else if (c.note >= 1 && c.note <= 96 && c.instrument) {
          vol = s.instruments[c.instrument - 1].volume;
        }
        if (vol >= 0)
          c.volume = static_cast<uint8_t>(0x10 + std::min<long>(64, std::lround(vol * n / 100.0)));
      }
    } else {
      r.fail("unknown modifier '" + std::string(1, op) + "' in " + ref);
    }
  }
  return rows;
}

// The score's statements, one line at a time; a block (song, instrument, track, pattern)
// takes the lines up to its "end".
struct score_parser {
  enum class block { none, song, instrument, track, pattern };
  score s;
  reader r;
  block in_block = block::none;
  std::string track_name;
  std::vector<xm::Cell> track_rows;
  int track_instrument = -1;
  xm::Pattern pat;
  std::vector<bool> channel_used;

  void end_block() {
    if (in_block == block::instrument) {
      check_instrument(r, s.instruments.back());
    } else if (in_block == block::track) {
      s.tracks[track_name] = track_rows;
    } else if (in_block == block::pattern) {
      s.patterns.push_back(pat);
    }
    in_block = block::none;
  }

  void track_line(const std::vector<std::string>& w) {
    for (const std::string& tok : w) {
      if (tok == "|") continue;
      if (tok[0] == '@') {
        const auto f = s.instrument_index.find(tok.substr(1));
        if (f == s.instrument_index.end()) r.fail("no instrument named " + tok.substr(1));
        track_instrument = f->second;
        continue;
      }
      track_rows.push_back(row_token(r, tok, track_instrument));
    }
  }

  void pattern_line(const std::vector<std::string>& w) {
    const int ch = r.integer(w[0], 0, s.channels - 1);
    if (channel_used[ch]) r.fail("channel " + w[0] + " twice in one pattern");
    channel_used[ch] = true;
    int row = 0;
    for (size_t i = 1; i < w.size(); ++i)
      for (const xm::Cell& c : track_ref(r, s, w[i])) {
        if (row >= pat.rows) r.fail("channel " + w[0] + " runs past the pattern's rows");
        pat.at(row++, ch, s.channels) = c;
      }
  }

  // A statement outside every block: a block's start, or the order list.
  void statement(const std::vector<std::string>& w) {
    const std::string& k = w[0];
    if (k == "song" && w.size() == 1) {
      in_block = block::song;
    } else if (k == "instrument" && w.size() == 2) {
      if (s.instrument_index.count(w[1])) r.fail("instrument defined twice: " + w[1]);
      if (s.instruments.size() >= 128) r.fail("more than 128 instruments");
      s.instrument_index[w[1]] = static_cast<int>(s.instruments.size());
      instrument ins;
      ins.name = w[1];
      ins.line = r.line;
      s.instruments.push_back(ins);
      in_block = block::instrument;
    } else if (k == "track" && (w.size() == 2 || w.size() == 3)) {
      if (s.tracks.count(w[1])) r.fail("track defined twice: " + w[1]);
      track_name = w[1];
      track_rows.clear();
      track_instrument = -1;
      if (w.size() == 3) {
        const auto f = s.instrument_index.find(w[2]);
        if (f == s.instrument_index.end()) r.fail("no instrument named " + w[2]);
        track_instrument = f->second;
      }
      in_block = block::track;
    } else if (k == "pattern" && (w.size() == 2 || w.size() == 3)) {
      for (const std::string& n : s.pattern_names)
        if (n == w[1]) r.fail("pattern defined twice: " + w[1]);
      s.pattern_names.push_back(w[1]);
      pat = xm::Pattern{};
      pat.resize(w.size() == 3 ? r.integer(w[2], 1, 256) : 64, s.channels);
      channel_used.assign(s.channels, false);
      in_block = block::pattern;
    } else if (k == "order") {
      for (size_t i = 1; i < w.size(); ++i) {
        int found = -1;
        for (size_t p = 0; p < s.pattern_names.size(); ++p)
          if (s.pattern_names[p] == w[i]) found = static_cast<int>(p);
        if (found < 0) r.fail("no pattern named " + w[i]);
        s.orders.push_back(found);
      }
    } else {
      r.fail("unknown statement: " + k);
    }
  }

  void line(const std::vector<std::string>& w) {
    if (in_block != block::none && w[0] == "end" && w.size() == 1) return end_block();
    switch (in_block) {
      case block::song:
        return song_key(r, s, w);
      case block::instrument:
        return instrument_key(r, s.instruments.back(), w);
      case block::track:
        return track_line(w);
      case block::pattern:
        return pattern_line(w);
      case block::none:
        return statement(w);
    }
  }
};

}  // namespace

score parse_score(const std::string& text, const std::string& where) {
  score_parser p{.r = reader{where, 0}};
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    ++p.r.line;
    const std::vector<std::string> w = split(line);
    if (!w.empty()) p.line(w);
  }
  const score& s = p.s;
  const reader& r = p.r;
  if (p.in_block != score_parser::block::none) r.fail("missing 'end' at the end of the score");
  if (s.orders.empty()) r.fail("the order list is empty");
  if (s.restart >= static_cast<int>(s.orders.size())) r.fail("restart lies past the order list");
  return p.s;
}

}  // namespace compose
