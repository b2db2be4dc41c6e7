// The soundtrack as the demo hears it: varnolith.xm played in lockstep through musalib
// and our sound library, one virtual millisecond at a time (44.1 frames per ms, counted
// as floor(ms x 44100 / 1000) in all, as the capture does).
//
// What is checked: every row lasts at least 100 ms and the song runs through all its
// orders and loops to its restart position; the scene script, walked with its three loop
// shapes (wait loops poll every millisecond, drawing loops every 24 ms frame, counted
// loops run their frames blind), reaches every sync point in order at the time that
// docs/soundtrack.md states, and every counted scene ends before the next sync point
// with room to spare; channels 2 and 3 pulse (above 0.75 on each hit, below 0.25 between
// hits) through the star and logo scenes; the mix stays below -1 dBFS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "musalib/musalib.h"
#include "platform/memory_screen.h"

namespace {

constexpr int64_t FRAME_MS = 24;
constexpr int SONG_ORDERS = 21;
constexpr int RESTART = 2;

int64_t frames_at(int64_t ms) {
  return ms * 44100 / 1000;
}

// The music, started afresh, moved on in whole virtual milliseconds.
class Player {
 public:
  explicit Player(platform::MemoryScreen& screen) {
    platform::set_screen(&screen);
    ok_ = musalib::load_sound_library(SOUND_LIBRARY);
    musalib::set_lockstep(true);
    musalib::INITMUSIC(MODULE_FILE);
    ok_ = ok_ && musalib::MDL != nullptr && screen.lines.empty();
    musalib::STARTMUSIC();
  }
  ~Player() {
    musalib::ENDMUSIC();
    musalib::free_sound_library();
    musalib::set_lockstep(false);
    platform::set_screen(nullptr);
  }
  bool ok() const { return ok_; }
  int64_t now() const { return ms_; }
  // Advances to `ms`; the rendered sound goes to pcm when given.
  void run_to(int64_t ms, std::vector<int16_t>* pcm = nullptr) {
    const int64_t want = frames_at(ms) - frames_at(ms_);
    buffer_.resize(2 * want);
    musalib::advance_music(want, buffer_.data());
    if (pcm) pcm->insert(pcm->end(), buffer_.begin(), buffer_.end());
    ms_ = ms;
  }

 private:
  bool ok_ = false;
  int64_t ms_ = 0;
  std::vector<int16_t> buffer_;
};

// One pass over the whole song and a little more, sampled every millisecond.
struct Trace {
  std::vector<int> order, row, bop2, bop3;  // index = ms after the start of playback
  std::vector<int16_t> pcm;                 // interleaved stereo, 44.1 kHz
  int64_t first_ms(int o, int r) const {
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == o && row[i] == r) return static_cast<int64_t>(i);
    return -1;
  }
};

const Trace& trace() {
  static Trace t = [] {
    Trace out;
    platform::MemoryScreen screen;
    Player p(screen);
    EXPECT_TRUE(p.ok());
    for (int64_t ms = 0; ms <= 180000; ++ms) {
      if (ms > 0) p.run_to(ms, &out.pcm);
      out.order.push_back(musalib::SYNCORDER());
      out.row.push_back(musalib::SYNCROW());
      out.bop2.push_back(musalib::BOPBAR(2));
      out.bop3.push_back(musalib::BOPBAR(3));
    }
    if (const char* dump = std::getenv("MORV_SOUNDTRACK_TRACE")) {  // for the level plot
      std::ofstream f(dump);
      for (size_t i = 0; i < out.order.size(); i += FRAME_MS)
        f << i << ' ' << out.order[i] << ' ' << out.row[i] << ' ' << out.bop2[i] << ' '
          << out.bop3[i] << '\n';
    }
    return out;
  }();
  return t;
}

// The sync points as docs/soundtrack.md lists them: scene -> (order, row, seconds).
struct DocPoint {
  int order, row;
  double seconds;
};
std::map<int, DocPoint> documented_points() {
  std::ifstream f(SOUNDTRACK_DOC);
  std::map<int, DocPoint> out;
  const std::regex line(
      R"(^\|\s*(\d+)\s*\|[^|]*\|\s*(\d+)\s*\|\s*(\d+)\s*\|\s*([0-9]+\.[0-9]+)\s*\|)");
  for (std::string s; std::getline(f, s);) {
    std::smatch m;
    if (std::regex_search(s, m, line))
      out[std::stoi(m[1])] = {std::stoi(m[2]), std::stoi(m[3]), std::stod(m[4])};
  }
  return out;
}

TEST(Soundtrack, EveryRowLastsAtLeast100msAndTheSongLoopsToItsRestart) {
  const Trace& t = trace();
  // The rows in the order they are first reported, with their start times.
  std::vector<std::pair<int, int>> seen;
  std::vector<int64_t> start;
  for (size_t i = 0; i < t.order.size(); ++i)
    if (seen.empty() || seen.back() != std::make_pair(t.order[i], t.row[i])) {
      seen.emplace_back(t.order[i], t.row[i]);
      start.push_back(static_cast<int64_t>(i));
    }
  // Row after row, order after order, to the last order; then the restart position.
  ASSERT_EQ(seen.front(), std::make_pair(0, 0));
  size_t k = 0;
  for (; k + 1 < seen.size(); ++k) {
    const auto [o, r] = seen[k];
    EXPECT_GE(start[k + 1] - start[k], 100) << "order " << o << " row " << r;
    const auto next = seen[k + 1];
    if (next == std::make_pair(o, r + 1) || next == std::make_pair(o + 1, 0)) continue;
    ASSERT_EQ(o, SONG_ORDERS - 1) << "order " << o << " row " << r << " is followed by order "
                                  << next.first << " row " << next.second;
    ASSERT_EQ(next, std::make_pair(RESTART, 0)) << "after the last order";
    break;
  }
  ASSERT_LT(k + 1, seen.size()) << "the song never looped";
  ++k;
  const double song_s = start[k] / 1000.0;
  EXPECT_GT(song_s, 150.0);
  EXPECT_LT(song_s, 210.0);
}

// The script of the demo as far as the music is concerned: what each scene waits for.
struct Scene {
  int number;
  enum { wait, sync, counted } shape;
  int order, row;  // sync point; -1 = not compared (order alone, or row alone)
  int frames;      // counted scenes
};
const Scene SCRIPT[] = {
    {1, Scene::wait, -1, 32, 0},    {2, Scene::counted, 0, 0, 17},  {3, Scene::wait, 1, 48, 0},
    {4, Scene::counted, 0, 0, 18},  {5, Scene::wait, 2, -1, 0},     {6, Scene::sync, 3, 48, 0},
    {7, Scene::sync, 4, -1, 0},     {8, Scene::sync, 7, 52, 0},     {9, Scene::counted, 0, 0, 53},
    {10, Scene::wait, 8, -1, 0},    {11, Scene::counted, 0, 0, 53}, {12, Scene::sync, 10, -1, 0},
    {13, Scene::counted, 0, 0, 64}, {14, Scene::sync, 12, -1, 0},   {15, Scene::counted, 0, 0, 41},
    {16, Scene::sync, 13, 56, 0},   {17, Scene::sync, 14, -1, 0},   {18, Scene::sync, 15, -1, 0},
    {19, Scene::sync, -1, 32, 0},   {20, Scene::sync, -1, 0, 0},    {21, Scene::sync, -1, 32, 0},
    {22, Scene::sync, 17, 48, 0},   {23, Scene::sync, 18, -1, 0},   {24, Scene::counted, 0, 0, 33},
    {25, Scene::wait, 19, 48, 0},   {26, Scene::counted, 0, 0, 73}, {27, Scene::wait, -1, 16, 0},
};

bool sync_test(const Scene& s) {
  if (s.order >= 0 && musalib::SYNCORDER() != s.order) return false;
  return s.row < 0 || musalib::SYNCROW() == s.row;
}

TEST(Soundtrack, TheScriptReachesEverySyncPointInOrderAtTheDocumentedTime) {
  const std::map<int, DocPoint> doc = documented_points();
  ASSERT_FALSE(doc.empty()) << "no sync table in " << SOUNDTRACK_DOC;
  const Trace& t = trace();
  platform::MemoryScreen screen;
  Player p(screen);
  ASSERT_TRUE(p.ok());

  struct Ended {
    int64_t ms;
    int order, row;
  };
  std::map<int, Ended> ended;
  for (const Scene& s : SCRIPT) {
    if (s.shape == Scene::counted) {
      p.run_to(p.now() + s.frames * FRAME_MS);
    } else {
      const int64_t step = s.shape == Scene::wait ? 1 : FRAME_MS;
      const int64_t give_up = p.now() + 60000;
      do {
        p.run_to(p.now() + step);
        ASSERT_LT(p.now(), give_up) << "scene " << s.number << " never saw its sync point";
      } while (!sync_test(s));
    }
    ended[s.number] = {p.now(), musalib::SYNCORDER(), musalib::SYNCROW()};
  }

  for (const Scene& s : SCRIPT) {
    if (s.shape == Scene::counted) continue;
    SCOPED_TRACE("scene " + std::to_string(s.number));
    ASSERT_EQ(doc.count(s.number), 1u) << "missing from the table in docs/soundtrack.md";
    const DocPoint& d = doc.at(s.number);
    const Ended& e = ended[s.number];
    EXPECT_EQ(e.order, d.order);
    EXPECT_EQ(e.row, d.row);
    // The music reaches the row at the stated time (to the millisecond), and the scene
    // sees it within one poll.
    const int64_t begins = t.first_ms(d.order, d.row);
    EXPECT_NEAR(begins / 1000.0, d.seconds, 0.0015);
    EXPECT_GE(e.ms, begins);
    EXPECT_LE(e.ms, begins + (s.shape == Scene::wait ? 1 : FRAME_MS));
  }
  // Every row comes after the one before it.
  for (size_t i = 1; i < std::size(SCRIPT); ++i) {
    const Ended& a = ended[SCRIPT[i - 1].number];
    const Ended& b = ended[SCRIPT[i].number];
    EXPECT_LT(a.order * 64 + a.row, b.order * 64 + b.row) << "scene " << SCRIPT[i].number;
  }
  EXPECT_EQ(ended[27].order, 20);
  EXPECT_EQ(ended[27].row, 16);
}

TEST(Soundtrack, CountedScenesEndBeforeTheirNextSyncPointWithRoomToSpare) {
  const Trace& t = trace();
  // counted scene: starts at a sync point, must end before the next one begins.
  struct Case {
    int scene, frames, from_order, from_row, next_order, next_row;
  };
  const Case cases[] = {
      {2, 17, 0, 32, 1, 48},   {4, 18, 1, 48, 2, 0},     {9, 53, 7, 52, 8, 0},
      {11, 53, 8, 0, 10, 0},   {13, 64, 10, 0, 12, 0},   {15, 41, 12, 0, 13, 56},
      {24, 33, 18, 0, 19, 48}, {26, 73, 19, 48, 20, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("scene " + std::to_string(c.scene));
    const int64_t from = t.first_ms(c.from_order, c.from_row);
    const int64_t next = t.first_ms(c.next_order, c.next_row);
    ASSERT_GE(from, 0);
    ASSERT_GT(next, from);
    // The scene may start up to one frame late (the poll) and its frames may run late;
    // keep a fifth of its length, and at least 200 ms, in hand.
    const int64_t runs = c.frames * FRAME_MS;
    const int64_t margin = next - (from + FRAME_MS + runs);
    EXPECT_GE(margin, std::max<int64_t>(200, runs / 5)) << "only " << margin << " ms to spare";
  }
}

TEST(Soundtrack, Channels2And3PulseThroughTheStarAndLogoScenes) {
  const Trace& t = trace();
  for (int channel : {2, 3}) {
    const std::vector<int>& level = channel == 2 ? t.bop2 : t.bop3;
    for (int o = 4; o <= 7; ++o) {
      SCOPED_TRACE("channel " + std::to_string(channel) + ", order " + std::to_string(o));
      // A hit: the level jumps up to above 0.75 (BOPBAR 13 or more, i.e. at least 0.78).
      // Between two hits it must fall below 0.25 (BOPBAR 3 or less, under 0.22).
      int hits = 0, loudest = 0;
      bool fell = true;
      for (size_t i = 1; i < level.size(); ++i) {
        if (t.order[i] != o) continue;
        loudest = std::max(loudest, level[i]);
        if (level[i] <= 3) fell = true;
        if (level[i] >= 13 && level[i] > level[i - 1] + 3) {
          EXPECT_TRUE(fell) << "a hit at row " << t.row[i] << " without a fall before it";
          fell = false;
          ++hits;
        }
      }
      EXPECT_GE(hits, channel == 2 ? 6 : 12);
      EXPECT_GE(loudest, 14);
    }
  }
}

TEST(Soundtrack, TheMixStaysBelowMinus1dBFSWithASteadyLoudness) {
  const Trace& t = trace();
  const int64_t end = frames_at(t.first_ms(SONG_ORDERS - 1, 16));  // the demo stops here
  int peak = 0;
  double sum = 0.0;
  for (int64_t i = 0; i < 2 * end; ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(t.pcm[i])));
    sum += t.pcm[i];
  }
  EXPECT_LE(20.0 * std::log10(peak / 32768.0), -1.0);
  EXPECT_LT(std::fabs(sum / (2.0 * end)) / 32768.0, 0.002) << "DC";
  // Loudness per order (orders 0 to 19): none more than 5 dB from the middle one.
  std::vector<double> db;
  for (int o = 0; o < SONG_ORDERS - 1; ++o) {
    const int64_t a = frames_at(t.first_ms(o, 0)), b = frames_at(t.first_ms(o + 1, 0));
    double e = 0.0;
    for (int64_t i = 2 * a; i < 2 * b; ++i) e += double(t.pcm[i]) * t.pcm[i];
    db.push_back(10.0 * std::log10(e / (2.0 * (b - a)) / (32768.0 * 32768.0)));
  }
  std::vector<double> sorted = db;
  std::sort(sorted.begin(), sorted.end());
  const double middle = sorted[sorted.size() / 2];
  for (size_t o = 0; o < db.size(); ++o)
    EXPECT_NEAR(db[o], middle, 5.0) << "order " << o << " at " << db[o] << " dB";
}

}  // namespace
