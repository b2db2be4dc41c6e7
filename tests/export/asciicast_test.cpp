// The asciicast, replayed through a terminal emulator (libvterm): at the time of every
// frame of the capture, the emulator shows that frame's cells, in each colour mode and
// in both layouts (the wide one's cells read back as the shapes their pairs show); the
// recording begins with the terminal's set-up and ends with the bytes that give it back.
#include "fixture.h"
#include "platform/frame_encoder.h"
#include "platform/terminal_screen.h"
#include "tests/support/vterm_judge.h"

namespace {

using exporttest::capture;
using exporttest::outcome;

struct event {
  uint32_t ms;
  std::string bytes;
};

struct cast {
  std::string header;
  std::vector<event> events;
};

// The contents of a JSON string starting at s[i] (just after its opening quote).
std::string unescape(const std::string& s, size_t& i) {
  std::string out;
  for (; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    if (e == 'u') {
      out += char(std::stoi(s.substr(i + 1, 4), nullptr, 16));  // only control bytes come so
      i += 4;
    } else {
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
  }
  ++i;
  return out;
}

cast parse(const std::string& text) {
  cast c;
  std::istringstream in(text);
  std::getline(in, c.header);
  for (std::string line; std::getline(in, line);) {
    unsigned sec = 0, milli = 0;
    int used = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "[%u.%3u, \"o\", \"%n", &sec, &milli, &used), 2) << line;
    size_t i = size_t(used);
    event e{sec * 1000 + milli, unescape(line, i)};
    EXPECT_EQ(line.substr(i), "]") << line;
    c.events.push_back(std::move(e));
  }
  return c;
}

class asciicast : public exporttest::fixture {};

TEST_F(asciicast, replayed_it_shows_every_frame_of_the_capture) {
  struct mode {
    const char* colors;  // MORV_COLORS; null: unset
    platform::ColourMode mode;
    const char* term;
    std::vector<std::string> clip;
    const char* layout;  // --cast-layout; null: the default, wide
    int scale;           // terminal cells a cell
  } modes[] = {
      {nullptr, platform::ColourMode::ansi16, "xterm", {"--stop-ms", "20000"}, nullptr, 2},
      {"256", platform::ColourMode::cube256, "xterm-256color", {"--stop-ms", "9000"}, "narrow", 1},
      {"16", platform::ColourMode::ansi16, "xterm", {"--stop-ms", "9000"}, "wide", 2},
      {"truecolor",
       platform::ColourMode::direct24,
       "xterm-256color",
       {"--stop-ms", "9000"},
       nullptr,
       2},
  };
  for (const mode& m : modes) {
    SCOPED_TRACE(testing::Message()
                 << (m.colors ? m.colors : "unset") << " " << (m.layout ? m.layout : "default"));
    const capture cap = capture_of(m.clip);
    std::vector<std::string> args = {"--asciicast", "show.cast"};
    args.insert(args.end(), m.clip.begin(), m.clip.end());
    if (m.layout) args.insert(args.end(), {"--cast-layout", m.layout});
    const outcome o =
        run(args, m.colors ? std::string("MORV_COLORS=") + m.colors : "unset MORV_COLORS;");
    ASSERT_EQ(o.status, 0) << o.err;
    const cast c = parse(exporttest::slurp(dir / "show.cast"));

    EXPECT_EQ(
        c.header,
        "{\"version\": 2, \"width\": " + std::to_string(80 * m.scale) +
            ", \"height\": 50, \"title\": \"Morvelandrix Textmodesystem\", \"env\": {\"TERM\": \"" +
            m.term + "\"" +
            (m.mode == platform::ColourMode::direct24 ? ", \"COLORTERM\": \"truecolor\"" : "") +
            "}, \"theme\": {\"fg\": \"#aaaaaa\", \"bg\": \"#000000\", \"palette\": \"" +
            "#000000:#aa0000:#00aa00:#aa5500:#0000aa:#aa00aa:#00aaaa:#aaaaaa:" +
            "#555555:#ff5555:#55ff55:#ffff55:#5555ff:#ff55ff:#55ffff:#ffffff\"}}");
    ASSERT_GT(c.events.size(), 6u);
    const platform::TermCaps xterm;  // what an xterm has
    EXPECT_EQ(c.events[0].bytes, platform::enter_sequence(xterm) + platform::clear_sequence());
    EXPECT_EQ(c.events[1].bytes, platform::line_sequence("Morvelandrix"));
    EXPECT_EQ(c.events.back().bytes, platform::restore_sequence(xterm, true));
    // The screen opens (the title) at the time the timeline counts from.
    uint32_t open_ms = 0;
    for (const event& e : c.events)
      if (e.bytes.find("\x1b]0;Morvelandrix Textmodesystem\x07") != std::string::npos) {
        open_ms = e.ms;
        break;
      }
    ASSERT_GT(open_ms, 3000u);
    EXPECT_EQ(c.events.back().ms, open_ms + cap.end_ms);
    for (size_t i = 1; i < c.events.size(); ++i)
      ASSERT_LE(c.events[i - 1].ms, c.events[i].ms) << "event " << i;

    // Each cell read back as the shape its terminal cells show (a pair of them, wide).
    testvt::Emulator emu(80 * m.scale, 50, m.mode);
    size_t next = 0;
    for (size_t f = 0; f < cap.frames.size(); ++f) {
      const uint32_t t = open_ms + cap.rows[f].ms;
      while (next < c.events.size() - 1 && c.events[next].ms <= t) emu.feed(c.events[next++].bytes);
      for (int cell = 0; cell < platform::CELLS; ++cell)
        ASSERT_EQ(emu.shape(cell % 80 * m.scale, cell / 80, m.scale),
                  platform::cell_look(cap.frames[f][size_t(cell)]))
            << "frame " << f << " cell " << cell % 80 << "," << cell / 80;
    }
  }
}

}  // namespace
