// The frame clock and the module's opening, on the in-memory screen's clock.
#include <cstdint>

#include "fake_soundsys.h"
#include "fixture.h"
#include "musalib/musalib.h"

using namespace textlib;

namespace {

constexpr uint32_t WRAP = 0xFFFFFFFFu;  // the last tick count before the wrap

TEST_F(Textlib, InitscreenOpensClearsAndStartsTheClock) {
  scr.lines = {"Please Wait..."};
  SCRBUFF[0] = SCRBUFF[15999] = 9;
  open_at(5000);
  EXPECT_EQ(scr.console_clears, 1);
  EXPECT_TRUE(scr.lines.empty());
  EXPECT_TRUE(scr.opened);
  EXPECT_EQ(scr.title, "Morvelandrix Textmodesystem");
  ASSERT_NE(CI, nullptr);
  for (uint8_t b : SCRBUFF) ASSERT_EQ(b, 0);
  EXPECT_EQ(OLDTICKS, 5000u);
  EXPECT_EQ(STARTTICKS, 5000u);
  // The first frame after the opening is not held back.
  WAITRETRACE();
  EXPECT_EQ(scr.now, 5000u);
  EXPECT_EQ(OLDTICKS, 5024u);
}

// Before INITSCREEN the deadline is zero: the first wait returns at once, whatever the
// tick count, even just below the wrap.
TEST_F(Textlib, ZeroDeadlineNeverWaits) {
  for (uint32_t t : {0u, 1u, 23u, 5000u, 0x80000007u, WRAP - 23, WRAP - 10, WRAP}) {
    SCOPED_TRACE(t);
    OLDTICKS = 0;
    scr.now = t;
    WAITRETRACE();
    EXPECT_EQ(scr.now, t);
    EXPECT_EQ(OLDTICKS, t + 24 == 0 ? 1u : t + 24);
  }
}

// Two waits in a row return 24 ms apart, also where the deadline or the wait crosses the
// wrap of the tick count. The one deadline that would be 0 (it means "none") is 1.
TEST_F(Textlib, SuccessiveWaitsAre24msApart) {
  struct Case {
    uint32_t start, second_return;
  } cases[] = {
      {1000, 1024}, {WRAP - 40, WRAP - 16}, {WRAP - 30, WRAP - 6}, {WRAP - 10, 13},
      {WRAP, 23},   {WRAP - 23, 1},         {WRAP - 22, 1},        {0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    OLDTICKS = 0;
    scr.now = c.start;
    WAITRETRACE();
    WAITRETRACE();
    EXPECT_EQ(scr.now, c.second_return);
  }
}

// A call that comes at or after the deadline does not wait, including a late call whose
// reading has wrapped through zero past a deadline set just below the wrap.
TEST_F(Textlib, LateCallsDoNotWait) {
  struct Case {
    uint32_t start, late;
  } cases[] = {
      {1000, 1024},          {1000, 1025},    {1000, 1100},   {1000, 900000},
      {WRAP - 30, WRAP - 6}, {WRAP - 30, 10}, {WRAP - 5, 30}, {WRAP - 5, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late);
    OLDTICKS = 0;
    scr.now = c.start;
    WAITRETRACE();
    scr.now = c.late;
    WAITRETRACE();
    EXPECT_EQ(scr.now, c.late);
    EXPECT_EQ(OLDTICKS, c.late + 24);
  }
}

// A wait that wakes past its deadline (a coarse clock, or a busy machine waking a sleeping
// one late) returns on the deadline, as a clock watching every millisecond would: the
// frame keeps its place in time. A frame whose work ran past the deadline does not wait,
// and its next deadline is 24 ms from when it came.
TEST_F(Textlib, WaitSpinsOnTheClockUntilTheDeadline) {
  open_at(100);
  WAITRETRACE();
  scr.spin_step = 5;  // the clock overshoots the deadline at 124
  WAITRETRACE();
  EXPECT_EQ(scr.now, 125u);
  EXPECT_EQ(OLDTICKS, 148u);
  EXPECT_EQ(COUNTER4, 4u);  // (124 - 100) / 6
  scr.now = 150;            // the work took until after the deadline
  WAITRETRACE();
  EXPECT_EQ(scr.now, 150u);
  EXPECT_EQ(OLDTICKS, 174u);
  EXPECT_EQ(COUNTER4, 8u);
}

// Counters: elapsed milliseconds since STARTTICKS (modulo 2^32) divided by 24, 12, 8
// and 6, modulo 1024.
TEST_F(Textlib, CountersFollowElapsedTime) {
  struct Case {
    uint32_t start, elapsed;
    uint16_t c1, c2, c3, c4;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},
      {7, 23, 0, 1, 2, 3},
      {7, 24, 1, 2, 3, 4},
      {1000, 6143, 255, 511, 767, 1023},
      {1000, 6144, 256, 512, 768, 0},
      {1000, 24575, 1023, 1023, 1023, 1023},
      {1000, 24576, 0, 0, 0, 0},
      {WRAP - 100, 24576 + 48, 2, 4, 6, 8},  // the subtraction crosses the wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    open_at(c.start);
    scr.now = c.start + c.elapsed;
    WAITRETRACE();
    EXPECT_EQ(COUNTER, c.c1);
    EXPECT_EQ(COUNTER2, c.c2);
    EXPECT_EQ(COUNTER3, c.c3);
    EXPECT_EQ(COUNTER4, c.c4);
  }
}

TEST_F(Textlib, PutpixelClipsUnsigned) {
  struct Case {
    uint16_t x, y;
    int index;  // -1: nothing written
  } cases[] = {
      {0, 0, 0},    {159, 99, 15999}, {159, 0, 159},  {0, 99, 15840},
      {160, 0, -1}, {0, 100, -1},     {65535, 5, -1}, {5, 65535, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    std::memset(SCRBUFF, 0, sizeof SCRBUFF);
    PUTPIXEL(c.x, c.y, 0x1234);
    for (int i = 0; i < BUFW * BUFH; ++i) ASSERT_EQ(SCRBUFF[i], i == c.index ? 0x34 : 0) << i;
  }
}

TEST_F(Textlib, ClearbuffStoresTheLowByte) {
  CLEARBUFF(300);
  for (uint8_t b : SCRBUFF) ASSERT_EQ(b, 44);
}

// PUTPIXEL, DRAWLINE and WAITRETRACE leave the shared loop variables alone.
TEST_F(Textlib, PrimitivesLeaveLoopVariables) {
  open_at(50);
  I = 777;
  X = -5;
  Y = 123456;
  PUTPIXEL(3, 4, 1);
  DRAWLINE(0, 0, 100, 37, 2);
  DRAWLINE(0, 0, 3000000, 5, 2);
  WAITRETRACE();
  EXPECT_EQ(I, 777);
  EXPECT_EQ(X, -5);
  EXPECT_EQ(Y, 123456);
}

}  // namespace

// With the music playing (the stand-in sound library of tests/musalib, whose clock is the
// screen's): a frame that comes past its deadline within a frame's time after the
// position changed at the moment the library said (a scene that waited for a row, woken
// late) comes at that moment of the music, on the heard start as it is now, however far
// that moved during the wait; the next deadline is 24 ms after it and the counters count
// from there. Otherwise it comes when it comes.
class TextlibOnTheMusic : public Textlib {
 protected:
  void SetUp() override {
    Textlib::SetUp();
    fake.set(1, 1, 0, 0.0f, 1, 5);
    ASSERT_TRUE(musalib::load_sound_library(FAKE_LIBRARY));
    musalib::INITMUSIC("song.xm");
    musalib::STARTMUSIC();
  }
  void TearDown() override {
    musalib::ENDMUSIC();
    musalib::free_sound_library();
    Textlib::TearDown();
  }
  // The script asks for the row at `now` (the screen's tick and the library's ms): it is
  // `row`, and the library says it next changes at `next`.
  void poll(uint32_t now, int row, int64_t next, int64_t origin = ORIGIN) {
    scr.now = now;
    fake.set(1, 1, 0, 0.0f, 1, row);
    fake.set_clock(now, origin, next);
    musalib::SYNCROW();
  }
  static constexpr int64_t ORIGIN = 1001;
  Fake fake;
};

TEST_F(TextlibOnTheMusic, FrameAfterAWaitComesAtTheRowsMoment) {
  struct Case {
    const char* what;
    uint32_t last_frame, change, found;  // the frame before, the row's moment, the wake
    int64_t said;                        // when the library said the row would change
    uint32_t frame;                      // when the frame comes
    int moved = 0;                       // the heard start moved by this during the wait
  } cases[] = {
      {"woken 5 ms after the row", 1200, 1600, 1605, 1600, 1600},
      {"woken 23 ms after it", 1200, 1600, 1623, 1600, 1600},
      {"woken a frame's time after it", 1200, 1600, 1624, 1600, 1624},
      {"the row changed before the deadline", 1570, 1590, 1603, 1590, 1603},
      {"the row came before its moment", 1200, 1600, 1605, 1700, 1605},
      {"the heard start moved 1 ms on meanwhile", 1200, 1600, 1606, 1600, 1601, 1},
      {"it moved 3 ms back", 1200, 1600, 1603, 1600, 1597, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_at(1000);
    musalib::STARTMUSIC();
    scr.now = c.last_frame;
    fake.set_clock(c.last_frame, ORIGIN, -1);
    WAITRETRACE();
    poll(c.last_frame + 1, 5, c.said);
    poll(c.found, 6, c.change + 125 + c.moved, ORIGIN + c.moved);
    WAITRETRACE();
    EXPECT_EQ(OLDTICKS, c.frame + 24);
    EXPECT_EQ(COUNTER4, (c.frame - (ORIGIN + c.moved)) / 6);
    EXPECT_EQ(STARTTICKS, ORIGIN + c.moved);
  }
}
