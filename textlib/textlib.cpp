// textlib core: the module state, INITSCREEN, the buffer primitives and the frame clock.
//
// Owns every variable declared in textlib.h. All of it is zero until INITSCREEN, which
// opens the screen through the platform seam, points CI at its cells and starts the
// counters. The frame clock reads the seam's millisecond ticks, so a test replaces the
// clock by installing a platform::MemoryScreen.
//
// Frame deadline across the wrap of the 32-bit tick count: a deadline is never more than
// 25 ms ahead of the reading it was taken from, so WAITRETRACE waits only while the
// deadline lies 1 to 25 ms ahead (distance taken modulo 2^32). A reading past the
// deadline, even one that has wrapped through zero, returns at once, and a deadline just
// past the wrap is still waited for. A deadline of 0 means "none": the state before
// INITSCREEN, so the start-up's first wait returns at once whatever the tick count; the
// one deadline that would come out as 0 (a reading of 2^32 - 24) is moved to 1, 25 ms on.
//
// The counters' origin follows the music as it is heard: while a device plays, every
// WAITRETRACE takes the tick at which the song's first frame was heard (musalib, from
// the output's latency) as STARTTICKS, so at any latency the effects run on the time of
// the music heard, as a capture's do on its virtual clock (where music and screen start
// together and STARTTICKS stays INITSCREEN's). Before the music plays nothing reads the
// counters. When the music's start moves later on (the sound device's clock drifts from
// ours), the frame takes its counters on the old origin and the next deadline moves with
// the music, so the frames stay on the music's 24-ms steps. A scene that starts when the
// music reaches a row starts at the millisecond that row is heard (musalib's word), not
// when its wait woke, as a capture's starts when its virtual clock reaches it.
#include "textlib/textlib.h"

#include "musalib/musalib.h"
#include "platform/textmode.h"

namespace textlib {

uint8_t SCRBUFF[BUFW * BUFH];
CHAR_INFO* CI = nullptr;

uint32_t STARTTICKS = 0;
uint32_t OLDTICKS = 0;
uint16_t COUNTER = 0, COUNTER2 = 0, COUNTER3 = 0, COUNTER4 = 0;

uint16_t I = 0;
int32_t X = 0, Y = 0;

const char* const TITLE = "Morvelandrix Textmodesystem";

namespace {
// The cells behind CI: allocated once, for the life of the process.
CHAR_INFO cells[platform::CELLS];
// Whether STARTTICKS has been taken from the music since INITSCREEN.
bool on_the_music = false;
}  // namespace

void INITSCREEN() {
  platform::Screen& s = platform::screen();
  s.clear_console();
  for (I = 0; I < BUFW * BUFH; ++I) SCRBUFF[I] = 0;
  s.open_screen(TITLE);
  CI = cells;
  OLDTICKS = s.ticks();
  STARTTICKS = s.ticks();
  on_the_music = false;
}

void CLEARBUFF(uint16_t colour) {
  for (I = 0; I < BUFW * BUFH; ++I) SCRBUFF[I] = static_cast<uint8_t>(colour);
}

void PUTPIXEL(uint16_t x, uint16_t y, uint16_t colour) {
  if (x < BUFW && y < BUFH) SCRBUFF[y * BUFW + x] = static_cast<uint8_t>(colour);
}

namespace {

// A frame that comes past its deadline, within a frame's time after the music changed its
// position (a scene that waited for that change, woken by it), comes at the change's
// millisecond, as a capture's does, also where a busy machine woke the wait a few
// milliseconds after it: the scene's frames keep their places in the music from there
// (a scene started 2 ms late, and one of the tunnel's rings, renewed by COUNTER3 from its
// last frame, was off for the 64 frames it lives). True when it does: it is then at
// `at`, on the heard start `origin`.
bool on_the_change(uint32_t deadline, uint32_t now, uint32_t origin, uint32_t& at) {
  int64_t ms = 0;
  if (!musalib::heard_change_ms(ms)) return false;
  const uint32_t changed = origin + static_cast<uint32_t>(ms);
  const uint32_t since = now - changed;
  if (since >= platform::FRAME_MS || since > now - deadline) return false;
  at = changed;
  return true;
}

}  // namespace

bool frame_due(uint32_t now, uint32_t deadline) {
  if (deadline == 0) return true;
  const uint32_t ahead = deadline - now;
  return ahead == 0 || ahead > platform::FRAME_MS + 1;
}

void WAITRETRACE() {
  platform::Screen& s = platform::screen();
  const uint32_t deadline = OLDTICKS;
  bool waited = false;
  while (!frame_due(s.ticks(), deadline)) {
    s.spin_until(deadline);
    waited = true;
  }
  // A clock that slept until its deadline returns at the deadline's millisecond, as a
  // spinning one would, also when a busy machine woke it a few milliseconds late: the
  // frame keeps its place in time. A frame whose work ran past the deadline returns now.
  uint32_t now = s.ticks();
  if (waited && now - deadline < platform::FRAME_MS) now = deadline;
  uint32_t heard = 0;
  const bool music = musalib::heard_start_tick(heard);
  if (music && !on_the_music) {
    STARTTICKS = heard;
    on_the_music = true;
  }
  // Such a scene starts anew on the music: on the heard start of now, however far that
  // has moved during the wait (a few ms in a long one), not on the last frame's.
  if (!waited && music && on_the_change(deadline, now, heard, now)) STARTTICKS = heard;
  OLDTICKS = now + platform::FRAME_MS;
  if (OLDTICKS == 0) OLDTICKS = 1;
  COUNTER = static_cast<uint16_t>(((now - STARTTICKS) / 24) % 1024);
  COUNTER2 = static_cast<uint16_t>(((now - STARTTICKS) / 12) % 1024);
  COUNTER3 = static_cast<uint16_t>(((now - STARTTICKS) / 8) % 1024);
  COUNTER4 = static_cast<uint16_t>(((now - STARTTICKS) / 6) % 1024);
  // The music's start moved (its clock drifts from ours): the next deadline is 24 ms of
  // the music on, so the frames keep their places in it.
  if (music && heard != STARTTICKS) {
    const auto moved = static_cast<int32_t>(heard - STARTTICKS);
    if (moved > -platform::FRAME_MS && moved < platform::FRAME_MS) {
      OLDTICKS += static_cast<uint32_t>(moved);
      if (OLDTICKS == 0) OLDTICKS = 1;
    }
    STARTTICKS = heard;
  }
}

void write_frame() {
  platform::screen().write_frame(CI);
}

}  // namespace textlib
