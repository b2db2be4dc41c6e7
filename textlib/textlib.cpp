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
#include "textlib/textlib.h"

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
}  // namespace

void INITSCREEN() {
  platform::Screen& s = platform::screen();
  s.clear_console();
  for (I = 0; I < BUFW * BUFH; ++I) SCRBUFF[I] = 0;
  s.open_screen(TITLE);
  CI = cells;
  OLDTICKS = s.ticks();
  STARTTICKS = s.ticks();
}

void CLEARBUFF(uint16_t colour) {
  for (I = 0; I < BUFW * BUFH; ++I) SCRBUFF[I] = static_cast<uint8_t>(colour);
}

void PUTPIXEL(uint16_t x, uint16_t y, uint16_t colour) {
  if (x < BUFW && y < BUFH) SCRBUFF[y * BUFW + x] = static_cast<uint8_t>(colour);
}

bool frame_due(uint32_t now, uint32_t deadline) {
  if (deadline == 0) return true;
  const uint32_t ahead = deadline - now;
  return ahead == 0 || ahead > 25;
}

void WAITRETRACE() {
  platform::Screen& s = platform::screen();
  while (!frame_due(s.ticks(), OLDTICKS)) s.spin();
  OLDTICKS = s.ticks() + 24;
  if (OLDTICKS == 0) OLDTICKS = 1;
  COUNTER = static_cast<uint16_t>(((s.ticks() - STARTTICKS) / 24) % 1024);
  COUNTER2 = static_cast<uint16_t>(((s.ticks() - STARTTICKS) / 12) % 1024);
  COUNTER3 = static_cast<uint16_t>(((s.ticks() - STARTTICKS) / 8) % 1024);
  COUNTER4 = static_cast<uint16_t>(((s.ticks() - STARTTICKS) / 6) % 1024);
}

void write_frame() {
  platform::screen().write_frame(CI);
}

}  // namespace textlib
