// Whole presentations on the virtual clock, with modules whose timetable is known.
//
// The checks read what a viewer would see and hear: the frames, the scene each belongs
// to, when it was shown and where the music was. Scene ends are checked against a model
// of the module's timetable (rows of exactly 40 ms), so a scene that ends early, late, or
// on the wrong position shows up; positions within a few ms of a row boundary count as
// either side, since the player reports a new row only once its first tick is rendered.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "demotext/capture.h"
#include "demotext/effects.h"
#include "demotext/sines.h"
#include "musalib/musalib.h"
#include "platform/memory_screen.h"
#include "textlib/textlib.h"
#include "textpics/textpics.h"
#include "timed_plan.h"

namespace {

using demotext::capture_options;
using demotext::frame_record;
using testmodules::Plan;
using frame = std::array<platform::Cell, platform::CELLS>;

enum shape { WAIT, SYNC, COUNTED };

// A sync point: -1 stands for "any" (a test of the row alone, or of the order alone).
struct scene_def {
  shape kind;
  int order, row;  // sync point (WAIT, SYNC)
  int frames;      // frame count (COUNTED)
};

const std::map<int, scene_def> SCENES = {
    {1, {WAIT, -1, 32, 0}},    {2, {COUNTED, 0, 0, 17}},  {3, {WAIT, 1, 48, 0}},
    {4, {COUNTED, 0, 0, 18}},  {5, {WAIT, 2, -1, 0}},     {6, {SYNC, 3, 48, 0}},
    {7, {SYNC, 4, -1, 0}},     {8, {SYNC, 7, 52, 0}},     {9, {COUNTED, 0, 0, 53}},
    {10, {WAIT, 8, -1, 0}},    {11, {COUNTED, 0, 0, 53}}, {12, {SYNC, 10, -1, 0}},
    {13, {COUNTED, 0, 0, 64}}, {14, {SYNC, 12, -1, 0}},   {15, {COUNTED, 0, 0, 41}},
    {16, {SYNC, 13, 56, 0}},   {17, {SYNC, 14, -1, 0}},   {18, {SYNC, 15, -1, 0}},
    {19, {SYNC, -1, 32, 0}},   {20, {SYNC, -1, 0, 0}},    {21, {SYNC, -1, 32, 0}},
    {22, {SYNC, 17, 48, 0}},   {23, {SYNC, 18, -1, 0}},   {24, {COUNTED, 0, 0, 33}},
    {25, {WAIT, 19, 48, 0}},   {26, {COUNTED, 0, 0, 73}}, {27, {WAIT, -1, 16, 0}},
};

// Where the music is t ms after STARTMUSIC, on the module's own timetable: the row that
// holds the last frame rendered by then.
struct timetable {
  const Plan& m;
  std::pair<int, int> at(double t) const {
    const int64_t rendered = int64_t(t * testmodules::RATE / 1000);
    const testmodules::Step s = testmodules::position_at(m, rendered > 0 ? rendered - 1 : 0);
    return {s.order, s.row};
  }
  bool matches(double t, const scene_def& s) const {
    const auto [o, r] = at(t);
    return (s.order < 0 || s.order == o) && (s.row < 0 || s.row == r);
  }
  // 1: matches, 0: does not, -1: too near a row boundary to tell.
  int matches_near(double t, const scene_def& s) const {
    const bool a = matches(t - 3, s), b = matches(t + 3, s);
    return a == b ? int(a) : -1;
  }
  // The first whole ms from t on at which the position matches.
  double first_match(double t, const scene_def& s) const {
    for (double u = t; u < t + 3600000; u += 1)
      if (matches(u, s)) return u;
    return -1;
  }
};

struct run_result {
  demotext::capture_summary sum;
  std::vector<frame_record> rec;
  std::map<int, frame> first_of, last_of;     // per scene
  std::map<int, std::vector<frame>> reveals;  // every frame of scenes 2, 4 and 26
  std::map<int, std::vector<std::pair<frame_record, frame>>> kept;  // scenes 8 to 23
  frame start_frame{};
  std::vector<int16_t> audio;
  uint32_t startticks = 0;
};

run_result play(const std::string& module, capture_options opt = {}) {
  opt.module = module;
  opt.sound_library = MORV_SOUNDLIB;
  run_result res;
  demotext::capture_sink sink;
  sink.frame = [&](const platform::Cell* cells, const frame_record& r) {
    res.rec.push_back(r);
    frame f;
    std::copy(cells, cells + platform::CELLS, f.begin());
    if (r.frame == 0) res.start_frame = f;
    if (!res.first_of.count(r.scene)) res.first_of[r.scene] = f;
    res.last_of[r.scene] = f;
    if (r.scene == 2 || r.scene == 4 || r.scene == 26) res.reveals[r.scene].push_back(f);
    if (r.scene >= 8 && r.scene <= 23) res.kept[r.scene].push_back({r, f});
  };
  sink.audio = [&](const int16_t* s, size_t n) { res.audio.insert(res.audio.end(), s, s + 2 * n); };
  res.sum = demotext::run_capture(opt, sink);
  res.startticks = textlib::STARTTICKS;
  return res;
}

frame uniform(uint8_t ch, uint8_t attr) {
  frame f;
  f.fill(platform::Cell{ch, attr});
  return f;
}

frame picture(int n) {
  const uint8_t* p = textpics::ANSIPICS + 16000 * n;
  frame f;
  for (int i = 0; i < platform::CELLS; ++i) f[i] = platform::Cell{p[4 * i], p[4 * i + 2]};
  return f;
}

// A picture revealed at `level` over a uniform backdrop: a cell shows the picture when
// its squared distance from cell (40, 25), div 32, lifts the level above 254.
frame reveal(int level, int picture, uint8_t backdrop) {
  const uint8_t* p = textpics::ANSIPICS + 16000 * picture;
  frame f;
  for (int y = 0; y < platform::ROWS; ++y)
    for (int x = 0; x < platform::COLS; ++x) {
      const int i = y * platform::COLS + x;
      const bool pic = level + ((x - 40) * (x - 40) + (y - 25) * (y - 25)) / 32 > 254;
      f[i] = pic ? platform::Cell{p[4 * i], p[4 * i + 2]} : platform::Cell{220, backdrop};
    }
  return f;
}

// Where `found` differs from `want`: the first few cells, "(x,y) want ch/attr found
// ch/attr", and how many differ; empty when the frames are the same.
std::string frame_diff(const frame& want, const frame& found) {
  std::string out;
  int count = 0;
  char buf[80];
  for (int i = 0; i < platform::CELLS; ++i) {
    const uint8_t wc = uint8_t(want[i].ch), wa = uint8_t(want[i].attr);
    const uint8_t fc = uint8_t(found[i].ch), fa = uint8_t(found[i].attr);
    if (wc == fc && wa == fa) continue;
    if (++count <= 4) {
      std::snprintf(buf, sizeof buf, "(%d,%d) want %u/0x%02x found %u/0x%02x; ", i % platform::COLS,
                    i / platform::COLS, wc, wa, fc, fa);
      out += buf;
    }
  }
  if (count > 0) out += std::to_string(count) + " cells differ";
  return out;
}

// Checks every scene that ended within the run: the order of scenes, the counted scenes'
// frame counts and frame spacing, and that each sync and wait scene ended at the first
// test that could see its sync point. Returns the last scene reached.
int check_schedule(const run_result& res, const Plan& m) {
  const timetable tt{m};
  std::map<int, std::vector<const frame_record*>> by_scene;
  int prev_scene = 0;
  for (const auto& r : res.rec) {
    EXPECT_GE(r.scene, prev_scene) << "frame " << r.frame << " goes back to an earlier scene";
    prev_scene = r.scene;
    by_scene[r.scene].push_back(&r);
  }
  const int last_scene = res.rec.empty() ? 0 : res.rec.back().scene;
  // When the previous scene's last frame was shown (its sync test follows at once).
  double prev_end = 0;
  for (int s = 1; s <= 27; ++s) {
    const scene_def& d = SCENES.at(s);
    const auto& frames = by_scene[s];
    const bool finished = s < last_scene || res.sum.end == demotext::sequence_end::last_scene;
    if (d.kind == WAIT) {
      EXPECT_TRUE(frames.empty()) << "wait scene " << s << " drew";
      // The next frame shown belongs to the scene after; its blit follows the wait's
      // last test, at once or at the frame deadline.
      const double end = tt.first_match(prev_end, d);
      if (!finished) break;
      if (s == 27) {
        EXPECT_NEAR(res.sum.end_ms, end, 3) << "scene 27 ended off its row 16";
        break;
      }
      const frame_record* next = nullptr;
      for (int n = s + 1; n <= 27 && !next; ++n)
        if (!by_scene[n].empty()) next = by_scene[n].front();
      if (!next) break;
      EXPECT_GE(next->ms + 3, end) << "scene " << s << " ended before its sync point";
      EXPECT_LE(next->ms, end + 27) << "scene " << s << " ended after its sync point";
      prev_end = end;
      continue;
    }
    if (frames.empty()) {
      EXPECT_FALSE(finished) << "scene " << s << " drew no frame";
      break;
    }
    for (size_t i = 1; i < frames.size(); ++i)
      EXPECT_EQ(frames[i]->ms - frames[i - 1]->ms, 24u) << "scene " << s << " frame " << i;
    if (!finished) break;
    if (d.kind == COUNTED) {
      EXPECT_EQ(int(frames.size()), d.frames) << "scene " << s;
    } else {
      // The sync test comes 1 to 2 ms after each blit.
      for (size_t i = 0; i + 1 < frames.size(); ++i)
        EXPECT_NE(tt.matches_near(frames[i]->ms + 1.5, d), 1)
            << "scene " << s << " went on past its sync point at ms " << frames[i]->ms;
      EXPECT_NE(tt.matches_near(frames.back()->ms + 1.5, d), 0)
          << "scene " << s << " ended off its sync point at ms " << frames.back()->ms;
    }
    prev_end = frames.back()->ms + 1;
  }
  return last_scene;
}

capture_options stop_frame(long n) {
  capture_options o;
  o.stop_frame = n;
  return o;
}
capture_options stop_scene(int n) {
  capture_options o;
  o.stop_scene = n;
  return o;
}
capture_options stop_ms(long n) {
  capture_options o;
  o.stop_ms = n;
  return o;
}

class presentation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mod = new Plan(demotest::standard_plan());
    // The presentation ends after about 55 s of this music; a run that has not ended by
    // 120 s has lost its way, and the key stops it there.
    full = new run_result(play(testmodules::save(*mod, "standard.xm"), stop_ms(120000)));
  }
  static void TearDownTestSuite() {
    delete full;
    delete mod;
  }
  static Plan* mod;
  static run_result* full;
};
Plan* presentation::mod = nullptr;
run_result* presentation::full = nullptr;

TEST_F(presentation, starts_with_the_four_lines_the_pause_and_a_colour_5_frame) {
  const std::vector<std::string> lines = {"Morvelandrix", "Varnolith", "", "Please Wait..."};
  EXPECT_EQ(full->sum.console_lines, lines);
  // The 129 calls of the pause: the first at once, 128 more of 24 ms, before INITSCREEN.
  EXPECT_EQ(full->startticks, 3072u);
  ASSERT_FALSE(full->rec.empty());
  EXPECT_EQ(full->rec[0].scene, 0);
  EXPECT_EQ(full->rec[0].ms, 0u);
  EXPECT_EQ(frame_diff(uniform(220, 0x55), full->start_frame), "");
}

TEST_F(presentation, runs_every_scene_in_order_to_its_end) {
  EXPECT_EQ(full->sum.end, demotext::sequence_end::last_scene);
  EXPECT_TRUE(full->sum.module_released);      // ENDMUSIC after the last scene
  EXPECT_EQ(check_schedule(*full, *mod), 26);  // scene 27 draws nothing
  std::vector<int> drawn;
  for (const auto& [s, f] : full->last_of) drawn.push_back(s);
  EXPECT_EQ(drawn, (std::vector<int>{0,  2,  4,  6,  7,  8,  9,  11, 12, 13, 14,
                                     15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26}));
}

TEST_F(presentation, pictures_and_fades_land_where_they_should) {
  // Every frame of the reveals over a plain backdrop, at the level its loop step gives:
  // the title over colour 5 in by 4 from 192 and out by 4 from 256, the closing picture
  // out over black by 1 from 256.
  const struct {
    int scene, first_level, step, picture;
    uint8_t backdrop;
  } fades[] = {{2, 192, 4, 0, 0x55}, {4, 256, -4, 0, 0x55}, {26, 256, -1, 1, 0x00}};
  for (const auto& f : fades) {
    const auto& shown = full->reveals.at(f.scene);
    for (size_t i = 0; i < shown.size(); ++i)
      EXPECT_EQ(
          frame_diff(reveal(f.first_level + int(i) * f.step, f.picture, f.backdrop), shown[i]), "")
          << "scene " << f.scene << " frame " << i;
  }
  EXPECT_EQ(frame_diff(picture(0), full->last_of.at(2)), "");
  // The wave covers everything at its full extent.
  EXPECT_EQ(frame_diff(uniform(220, 0x55), full->last_of.at(9)), "");
  // The closing picture closes in completely, and its withdrawal ends on black.
  EXPECT_EQ(frame_diff(picture(1), full->last_of.at(24)), "");
  EXPECT_EQ(frame_diff(picture(1), full->first_of.at(26)), "");
  EXPECT_EQ(frame_diff(uniform(220, 0x00), full->last_of.at(26)), "");
}

int wobble(int k) {
  return int(std::floor(demotext::SN[k & 1023] / 32.0));
}

void strip(int n, int y) {
  demotext::PUTSPRITE(3200 * (n - 1), 0, y, 160, 20, 1);
}

// The stars and the logo: the levels in the order read, star (shadow, then white), logo.
void stars(const frame_record& r, int logo_channel) {
  ASSERT_EQ(r.level_count, 3) << "frame " << r.frame;
  const int channels[3] = {3, 3, logo_channel};
  for (int k = 0; k < 3; ++k) ASSERT_EQ(r.levels[k].channel, channels[k]) << "frame " << r.frame;
  textlib::CLEARBUFF(2);
  demotext::ROTATEOBJECT(0, 123, 53, 8 - r.levels[0].level / 4);
  demotext::ROTATEOBJECT(15, 119, 49, 8 - r.levels[1].level / 4);
  demotext::PUTSPRITE(9600, 0, 64, 160, 32, r.levels[2].level + 1);
}

// How each of scenes 8 to 23 draws its i-th frame, from what the frame read.
std::map<int, std::function<void(int i, const frame_record& r)>> scene_redraws() {
  using demotext::SN;
  return {
      {8, [](int, const frame_record& r) { stars(r, 2); }},
      {9,
       [](int i, const frame_record& r) {
         stars(r, 3);
         demotext::PUTWAVE3(5, (i - 12) * 4);
       }},
      {11,
       [](int i, const frame_record&) {
         demotext::MAKEPLASMA();
         demotext::PUTWAVE3(5, (40 - i) * 4);
       }},
      {12, [](int, const frame_record&) { demotext::MAKEPLASMA(); }},
      {13,
       [](int i, const frame_record&) {
         const int t = 255 - i;
         if (i == 0) demotext::PREPBALLS();
         demotext::MAKEPLASMA();
         demotext::ROTATEBALLS(15, int(std::trunc(SN[t * 4] / 4.0)) + 207, 49, t - 160);
       }},
      {14,
       [](int, const frame_record&) {
         demotext::MAKEPLASMA();
         demotext::ROTATEBALLS(15, 79, 49, 32);
       }},
      {15,
       [](int i, const frame_record&) {
         demotext::MAKEPLASMA();
         demotext::ROTATEBALLS(15, 79, 49, 32 - i / 2);
       }},
      {16,
       [](int, const frame_record&) {
         textlib::CLEARBUFF(1);
         demotext::ROTATEBALLS(15, 79, 49, 12);
       }},
      {17,
       [](int i, const frame_record&) {
         demotext::ROTOZOOM();
         demotext::ROTATEBALLS(15, 79, 49 + 10 * i, 12);
       }},
      {18, [](int, const frame_record&) { demotext::ROTOZOOM(); }},
      {19,
       [](int i, const frame_record& r) {
         demotext::ROTOZOOM();
         strip(1, std::max(100 - 2 * i, 0) + 10 + wobble(4 * r.counter[3]));
       }},
      {20,
       [](int i, const frame_record& r) {
         demotext::ROTOZOOM();
         strip(1, 10 + wobble(4 * r.counter[3]));
         strip(2, std::max(100 - 2 * i, 0) + 40 + wobble(4 * r.counter[3] + 128));
       }},
      {21,
       [](int i, const frame_record& r) {
         demotext::ROTOZOOM();
         strip(1, 10 + wobble(4 * r.counter[3]));
         strip(2, 40 + wobble(4 * r.counter[3] + 128));
         strip(3, std::max(100 - 2 * i, 0) + 70 + wobble(4 * r.counter[3] + 256));
       }},
      {22,
       [](int, const frame_record& r) {
         demotext::ROTOZOOM();
         strip(1, 10 + wobble(4 * r.counter[3]));
         strip(2, 40 + wobble(4 * r.counter[3] + 128));
         strip(3, 70 + wobble(4 * r.counter[3] + 256));
       }},
      {23,
       [](int i, const frame_record& r) {
         const int t = std::min(3 * i, 100);
         demotext::ROTOZOOM();
         strip(1, t + 10 + wobble(4 * r.counter[3]));
         strip(2, t + 40 + wobble(4 * r.counter[3] + 128));
         strip(3, t + 70 + wobble(4 * r.counter[3] + 256));
       }},
  };
}

// The frames of scenes 8 to 23, drawn again from the timeline's counters and channel levels
// with the arguments worked out here in plain real arithmetic: the stars' distance and the
// logo's zoom from the levels the frame read, the wave's advance and retreat, the cloud's path
// (a truncating div), its approach (a halving), its fall, and the credit strips' rise,
// rest and slide with their floor-divided wobble. The cloud keeps its drawing order from
// frame to frame, so every frame from its set-up on is drawn again, in order.
TEST_F(presentation, scenes_draw_with_their_arguments) {
  const auto redraw = scene_redraws();
  platform::MemoryScreen scr;
  platform::set_screen(&scr);
  for (const auto& [scene, draw] : redraw) {
    const auto& shown = full->kept.at(scene);
    for (size_t i = 0; i < shown.size(); ++i) {
      const frame_record& r = shown[i].first;
      textlib::COUNTER = r.counter[0];
      textlib::COUNTER2 = r.counter[1];
      textlib::COUNTER3 = r.counter[2];
      textlib::COUNTER4 = r.counter[3];
      draw(int(i), r);
      scr.now = textlib::OLDTICKS;  // no wait
      textlib::BLITSCREENHIRES();
      frame f;
      std::copy(scr.last_frame.begin(), scr.last_frame.end(), f.begin());
      ASSERT_EQ(frame_diff(f, shown[i].second), "") << "scene " << scene << " frame " << i;
    }
  }
  platform::set_screen(nullptr);
}

TEST_F(presentation, timeline_counters_are_those_the_frame_was_drawn_with) {
  // Each blit's frame clock computes the counters from its own time; the next frame's
  // effects draw with them.
  const auto& rec = full->rec;
  for (size_t i = 1; i < rec.size(); ++i) {
    const uint32_t t = rec[i - 1].ms;
    const uint16_t want[4] = {uint16_t(t / 24 % 1024), uint16_t(t / 12 % 1024),
                              uint16_t(t / 8 % 1024), uint16_t(t / 6 % 1024)};
    for (int k = 0; k < 4; ++k)
      ASSERT_EQ(rec[i].counter[k], want[k]) << "frame " << i << " counter " << k + 1;
  }
}

TEST_F(presentation, music_plays_in_step_with_the_virtual_clock_to_the_end) {
  const uint64_t want = uint64_t(full->sum.end_ms) * 44100 / 1000;
  EXPECT_EQ(full->sum.audio_frames, want);
  EXPECT_EQ(full->audio.size(), 2 * want);
  long loud = 0;
  for (int16_t v : full->audio) loud += v != 0;
  EXPECT_GT(loud, long(full->audio.size() / 4));
  // The timeline's position is the timetable's.
  const timetable tt{*mod};
  for (const auto& r : full->rec) {
    if (r.frame == 0) continue;
    const auto [o, w] = tt.at(r.ms);
    const auto [o2, w2] = tt.at(r.ms > 3 ? r.ms - 3 : 0);
    const bool ok = (r.order == o && r.row == w) || (r.order == o2 && r.row == w2);
    ASSERT_TRUE(ok) << "frame " << r.frame << " at " << r.ms << " ms: " << r.order << "/" << r.row;
  }
}

// Each run starts as a fresh process does, whatever the run before it left behind: the
// page plays again in the same process, and a test or an export captures after another.
TEST(presentation_state, a_run_after_another_shows_what_the_first_showed) {
  const std::string module = testmodules::save(demotest::standard_plan(), "standard.xm");
  const run_result first = play(module, stop_ms(120000));
  // What a run stopped in the middle of a scene could leave: a deadline 10 ms ahead of the
  // next run's clock (it would stretch the start-up's pause), a scene, loop variables.
  textlib::STARTTICKS = 5000;
  textlib::OLDTICKS = 10;
  textlib::COUNTER = textlib::COUNTER2 = textlib::COUNTER3 = textlib::COUNTER4 = 99;
  demotext::T = -7;
  demotext::H = 12345;
  demotext::scene = 13;
  demotext::awaited = {3, 4};
  const run_result again = play(module, stop_ms(120000));
  EXPECT_EQ(again.startticks, first.startticks);
  ASSERT_EQ(again.rec.size(), first.rec.size());
  for (size_t i = 0; i < first.rec.size(); ++i) {
    const frame_record &a = first.rec[i], &b = again.rec[i];
    ASSERT_TRUE(a.ms == b.ms && a.scene == b.scene && a.order == b.order && a.row == b.row &&
                std::equal(a.counter, a.counter + 4, b.counter))
        << "frame " << i << ": first at " << a.ms << " ms, scene " << a.scene << ", again at "
        << b.ms << " ms, scene " << b.scene;
  }
  for (const auto& [scene, f] : first.last_of)
    EXPECT_EQ(frame_diff(f, again.last_of.at(scene)), "") << "scene " << scene;
  EXPECT_TRUE(again.audio == first.audio);
}

// A position that comes and goes while a counted scene runs is missed: the wait after it
// holds until the music comes round to it again.
TEST(presentation_music, a_missed_sync_point_waits_for_the_music_to_come_round) {
  // Order 1 is over 160 ms after scene 3's sync point (1, 48) and order 2 lasts one row,
  // so both are past when the 18 frames of scene 4 end; scene 5 waits for order 2 of
  // the song's second pass.
  const Plan m = demotest::timed_plan({64, 52, 1, 64, 64, 64});
  capture_options opt = stop_ms(60000);  // in case scene 5 never ends
  opt.stop_scene = 6;
  const run_result res = play(testmodules::save(m, "missed.xm"), opt);
  EXPECT_EQ(check_schedule(res, m), 7);
  const frame_record* first6 = nullptr;
  for (const auto& r : res.rec)
    if (r.scene == 6 && !first6) first6 = &r;
  ASSERT_NE(first6, nullptr);
  EXPECT_GE(first6->ms, demotest::ms_at(m, 2, 0, 1));
  EXPECT_LE(first6->ms, demotest::ms_at(m, 2, 0, 1) + 3);
  EXPECT_EQ(first6->order, 2);
}

// Without music no sync point would come: the capture stops at the first key test, right
// after the start-up frame, with the failure's lines kept for the program to repeat.
TEST(presentation_music, without_a_module_it_stops_at_the_first_key_test) {
  capture_options opt;
  opt.stop_ms = 20000;  // no stop option keeps it waiting
  const run_result res = play(testmodules::temp_path("absent.xm"), opt);
  ASSERT_EQ(res.sum.console_lines.size(), 7u);
  EXPECT_EQ(res.sum.console_lines[4], "Error: Failed Song Loading...");
  EXPECT_EQ(res.sum.console_lines[5], "File not found");
  EXPECT_EQ(res.sum.console_lines[6], "Press a key to go on without music.");
  EXPECT_TRUE(res.sum.music_failed);
  EXPECT_EQ(res.sum.music_report, std::vector<std::string>(res.sum.console_lines.begin() + 4,
                                                           res.sum.console_lines.end()));
  EXPECT_EQ(res.sum.end, demotext::sequence_end::key);
  EXPECT_EQ(res.sum.frames, 1);
  EXPECT_EQ(frame_diff(uniform(220, 0x55), res.start_frame), "");
  EXPECT_LE(res.sum.end_ms, 1u);
}

// A module that never reaches a scene's sync point: the capture gives up once the music
// has come round its order list twice, and says where it waited. Scene 10 is among them,
// though it tests no key.
struct stuck_case {
  const char* name;
  std::vector<int> rows;  // rows of each order's pattern
  const char* says;
};
void PrintTo(const stuck_case& c, std::ostream* os) {
  *os << c.name;
}

class stuck : public ::testing::TestWithParam<stuck_case> {};

TEST_P(stuck, ends_after_two_rounds_of_the_music_naming_the_wait) {
  const stuck_case& c = GetParam();
  const Plan m = demotest::timed_plan(c.rows);
  const run_result res = play(testmodules::save(m, std::string(c.name) + ".xm"), stop_ms(3600000));
  EXPECT_EQ(res.sum.failure.rfind(c.says, 0), 0u) << res.sum.failure;
  EXPECT_NE(res.sum.failure.find("came round its order list twice"), std::string::npos);
  EXPECT_TRUE(res.sum.module_released);  // the music ended as at a key
  // Two rounds of the song and at most one more, from where the scene began.
  int64_t lap = 0;
  for (int r : c.rows) lap += r;
  lap *= 40;
  EXPECT_LE(res.sum.end_ms, uint32_t(3 * lap + 4000)) << "lap " << lap << " ms";
  EXPECT_GE(res.sum.end_ms, uint32_t(2 * lap - 4000)) << "lap " << lap << " ms";
  EXPECT_EQ(res.sum.audio_frames, uint64_t(res.sum.end_ms) * 44100 / 1000);
}

INSTANTIATE_TEST_SUITE_P(
    presentation, stuck,
    ::testing::Values(stuck_case{"short_patterns", std::vector<int>(21, 16),
                                 "the presentation waited at scene 1 for row 32"},
                      stuck_case{"order_1_too_short",
                                 {64, 40, 64, 64, 64},
                                 "the presentation waited at scene 3 for order 1, row 48"},
                      stuck_case{"eight_orders", std::vector<int>(8, 64),
                                 "the presentation waited at scene 10 for order 8"}),
    [](const auto& p) { return std::string(p.param.name); });

struct key_case {
  const char* name;
  capture_options opt;
  long frames;       // frames shown before the end (-1: not checked)
  int last_scene;    // scene of the last frame
  long last_frames;  // frames of that scene
};

void PrintTo(const key_case& c, std::ostream* os) {
  *os << c.name;
}

class key_end : public ::testing::TestWithParam<key_case> {};

TEST_P(key_end, ends_at_the_next_key_test) {
  const key_case& c = GetParam();
  const Plan m = demotest::standard_plan();
  const run_result res = play(testmodules::save(m, std::string(c.name) + ".xm"), c.opt);
  EXPECT_EQ(res.sum.end, demotext::sequence_end::key);
  EXPECT_TRUE(res.sum.module_released);  // through ENDMUSIC
  if (c.frames >= 0) {
    EXPECT_EQ(res.sum.frames, c.frames);
  }
  ASSERT_FALSE(res.rec.empty());
  EXPECT_EQ(res.rec.back().scene, c.last_scene);
  long last = 0;
  for (const auto& r : res.rec) last += r.scene == c.last_scene;
  EXPECT_EQ(last, c.last_frames);
  EXPECT_EQ(res.sum.audio_frames, uint64_t(res.sum.end_ms) * 44100 / 1000);
  check_schedule(res, m);
}

std::string key_case_name(const ::testing::TestParamInfo<key_case>& p) {
  return p.param.name;
}

// Scene 1 tests the key before anything else; scene 2 after each frame; scene 3 (a wait)
// within one pass; scene 10 not at all, so a key waiting there is seen after the first
// frame of scene 11; scene 27 at once.
INSTANTIATE_TEST_SUITE_P(presentation, key_end,
                         ::testing::Values(key_case{"first_test", stop_frame(0), 1, 0, 1},
                                           key_case{"counted", stop_frame(5), 6, 2, 5},
                                           key_case{"wait", stop_ms(3000), 18, 2, 17},
                                           key_case{"scene_10", stop_scene(9), -1, 11, 1},
                                           key_case{"last_wait", stop_scene(26), -1, 26, 73}),
                         key_case_name);

}  // namespace
