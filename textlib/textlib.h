// textlib: the text-mode display module.
//
// Owns the 160x100 pixel buffer SCRBUFF that every effect draws into, the 80x50 cell
// buffer CI that the blitters fill, the frame clock WAITRETRACE with its four counters,
// and the drawing primitives. All state is module-level and public, and zero before
// INITSCREEN; nothing is allocated per frame. The console itself is reached through the
// platform seam (platform/screen.h).
//
// Arithmetic: 16-bit parameters take their argument modulo 65536 (plain unsigned
// conversion); PUTPIXEL is the only clipping: x < 160 and y < 100 as unsigned values.
#pragma once

#include <cstdint>

#include "platform/screen.h"

namespace textlib {

using CHAR_INFO = platform::Cell;

inline constexpr int BUFW = 160;
inline constexpr int BUFH = 100;

extern uint8_t SCRBUFF[BUFW * BUFH];
extern CHAR_INFO* CI;  // 4000 cells, allocated once by INITSCREEN

extern uint32_t STARTTICKS;  // origin of the frame counters
extern uint32_t OLDTICKS;    // frame deadline
extern uint16_t COUNTER, COUNTER2, COUNTER3, COUNTER4;

// Public scratch loop variables, shared with the effects and the sequence.
extern uint16_t I;
extern int32_t X, Y;

void INITSCREEN();
void CLEARBUFF(uint16_t colour);
void PUTPIXEL(uint16_t x, uint16_t y, uint16_t colour);
void WAITRETRACE();

void BLITSCREENHIRES();
void BLITSCREENHIRESANSI(uint16_t offset, uint16_t level);
void BLITSCREEN80();
void BLITSCREEN160();

void DRAWLINE(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour);

// --- Our additions (lower-case names) ---

// The window title INITSCREEN gives the screen.
extern const char* const TITLE;

// Whether a frame deadline has come at tick count now (see WAITRETRACE): the deadline is 0
// (none), or lies 0 ms or more than 25 ms ahead, taken modulo 2^32.
bool frame_due(uint32_t now, uint32_t deadline);

// Fills all cells of CI from SCRBUFF as the half-block blitters do: glyph 220, each
// horizontal pixel pair merged through inter (row: right pixel, column: left pixel), the
// upper pair as background, the lower as foreground. Runs I, X and Y. Each blitter passes
// its own table.
void halfblock_cells(const uint8_t* inter);

// The frame write: all cells of CI to the current screen in one operation.
void write_frame();

// The picture bank BLITSCREENHIRESANSI reads (32000 bytes); textpics::ANSIPICS unless a
// test puts a fixture bank in its place.
extern const uint8_t* ansi_bank;

// The plain step-by-step walk of DRAWLINE, for comparison with its fast path.
void drawline_walk(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour);

}  // namespace textlib
