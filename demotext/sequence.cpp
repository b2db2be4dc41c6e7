// The presentation script: start-up, scenes 1 to 27, the end.
//
// One linear procedure, as the presentation is one linear script. Every scene is a loop
// of one of three shapes:
//   counted  draw; blit; key test                     for a fixed run of T
//   sync     draw; blit; key test; sync test          until the music position matches
//   wait     key test; sync test                      draws nothing, the last frame stays
// A key test that finds a key waiting calls ENDMUSIC and leaves the script at once.
//
// Arithmetic of the arguments: signed 32-bit. Every value a scene computes is small and
// bounded except H, which grows by 10 a frame for as long as scene 17 lasts and is
// therefore added with wrap-around. Division of a signed value truncates toward zero (C++
// /), `shr` is a logical shift of the 32-bit pattern, and the credit wobble divides by 32
// toward minus infinity. A 16-bit parameter takes its argument modulo 65536, which the
// implicit int -> uint16_t conversion does. Arguments are written inside each call, so
// they are evaluated right before it, and every BOPBAR in them is its own query.
#include "demotext/sequence.h"

#include "demotext/effects.h"
#include "demotext/sines.h"
#include "musalib/musalib.h"
#include "platform/screen.h"
#include "textlib/textlib.h"

namespace demotext {

int32_t T = 0;
int32_t H = 0;
int scene = 0;
sync_point awaited;

namespace {

using musalib::BOPBAR;
using musalib::ENDMUSIC;
using musalib::SYNCORDER;
using musalib::SYNCROW;
using textlib::BLITSCREENHIRES;
using textlib::BLITSCREENHIRESANSI;
using textlib::CLEARBUFF;

// The key test: a waiting key stops the music; the caller then leaves the script.
bool key_end() {
  if (!platform::screen().key_waiting()) return false;
  ENDMUSIC();
  return true;
}

// The sync tests: the order first and the row only if the order matched, each query
// going to the player anew. Each records the position it waits for in `awaited`.
bool at(int32_t order, int32_t row) {
  awaited = {order, row};
  return SYNCORDER() == order && SYNCROW() == row;
}
bool at_order(int32_t order) {
  awaited = {order, -1};
  return SYNCORDER() == order;
}
bool at_row(int32_t row) {
  awaited = {-1, row};
  return SYNCROW() == row;
}

int32_t shr(int32_t v, int n) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) >> n);
}

// Floor division by 32: the arithmetic shift of a signed value rounds toward minus
// infinity (-1 >> 5 == -1, where -1 / 32 == 0).
int32_t floor_div32(int32_t v) {
  return v >> 5;
}

// The stars' distance: nearer (smaller) the louder channel 3 plays. A fresh query each use.
int32_t d3() {
  return 8 - shr(BOPBAR(3), 2);
}

// The wobble of the three credit strips, a quarter of a period apart at most.
int32_t w1() {
  return floor_div32(SN[(4 * textlib::COUNTER4) & 1023]);
}
int32_t w2() {
  return floor_div32(SN[(4 * textlib::COUNTER4 + 128) & 1023]);
}
int32_t w3() {
  return floor_div32(SN[(4 * textlib::COUNTER4 + 256) & 1023]);
}

// The three credit strips: 160 x 20 bands of the credits bitmap, drawn 1:1.
constexpr uint16_t STRIP1 = 0, STRIP2 = 3200, STRIP3 = 6400;
void strip(uint16_t offset, int32_t y) {
  PUTSPRITE(offset, 0, y, 160, 20, 1);
}

// Where the pictures of the picture bank start, in 16-bit units.
constexpr uint16_t TITLEPIC = 0, CLOSINGPIC = 8000;
// The logo band of the credits bitmap (rows 60 to 91).
constexpr uint16_t LOGO = 9600;

// A program starts with its variables zero: the display module's clock and counters, and
// the script's own. Every run begins here, so the page's second play and a test's next
// capture start as a fresh process does.
void reset_modules() {
  textlib::STARTTICKS = 0;
  textlib::OLDTICKS = 0;
  textlib::COUNTER = textlib::COUNTER2 = textlib::COUNTER3 = textlib::COUNTER4 = 0;
  T = 0;
  H = 0;
  scene = 0;
  awaited = {};
}

}  // namespace

sequence_end run_sequence(const char* module_file) {
  platform::Screen& con = platform::screen();
  reset_modules();

  // ---- Start-up ----
  con.clear_console();
  con.write_line("Morvelandrix");
  con.write_line("Varnolith");
  con.write_line("");
  con.write_line("Please Wait...");
  musalib::INITMUSIC(module_file);
  // A timed pause on the frame clock, which the screen has not started yet: the first
  // call returns at once, the other 128 wait 24 ms each.
  for (int pause = 0; pause <= 128; ++pause) textlib::WAITRETRACE();
  MAKETABLES();
  textlib::INITSCREEN();
  CLEARBUFF(5);
  BLITSCREENHIRES();
  musalib::STARTMUSIC();

  // ---- Opening: the title picture, the tunnel ----

  scene = 1;  // colour 5 while the music plays its first 32 rows
  for (;;) {
    if (key_end()) return sequence_end::key;
    if (at_row(32)) break;
  }

  scene = 2;  // the title picture closes in from the corners: 17 frames
  for (T = 48;; ++T) {
    BLITSCREENHIRESANSI(TITLEPIC, T * 4);
    if (key_end()) return sequence_end::key;
    if (T == 64) break;
  }

  scene = 3;  // the whole picture holds
  for (;;) {
    if (key_end()) return sequence_end::key;
    if (at(1, 48)) break;
  }

  scene = 4;  // the picture withdraws to the corners: 18 frames
  for (T = 64;; --T) {
    BLITSCREENHIRESANSI(TITLEPIC, T * 4);
    if (key_end()) return sequence_end::key;
    if (T == 47) break;
  }

  scene = 5;  // five corner cells stay
  for (;;) {
    if (key_end()) return sequence_end::key;
    if (at_order(2)) break;
  }

  scene = 6;  // white line tunnel on colour 5, rings coming round again
  PREPTUNNEL();
  for (;;) {
    CLEARBUFF(5);
    LINETUNNEL(15, 0);
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    if (at(3, 48)) break;
  }

  scene = 7;  // the same tunnel, its rings no longer renewed
  for (;;) {
    CLEARBUFF(5);
    LINETUNNEL(15, 1);
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    if (at_order(4)) break;
  }

  // ---- Middle: stars and logo, the wave, plasma, the ball cloud ----

  scene = 8;  // shadow and star pulse with channel 3, the logo with channel 2
  for (;;) {
    CLEARBUFF(2);
    ROTATEOBJECT(0, 123, 53, d3());
    ROTATEOBJECT(15, 119, 49, d3());
    PUTSPRITE(LOGO, 0, 64, 160, 32, BOPBAR(2) + 1);
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    if (at(7, 52)) break;
  }

  scene = 9;  // a colour-5 wave grows over them: 53 frames
  for (T = -12;; ++T) {
    CLEARBUFF(2);
    ROTATEOBJECT(0, 123, 53, d3());
    ROTATEOBJECT(15, 119, 49, d3());
    PUTSPRITE(LOGO, 0, 64, 160, 32, BOPBAR(3) + 1);
    PUTWAVE3(5, T * 4);
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    if (T == 40) break;
  }

  scene = 10;  // colour 5 until order 8; this wait alone tests no key
  while (!at_order(8)) {
  }

  scene = 11;  // the wave withdraws over the plasma: 53 frames
  for (T = 40;; --T) {
    MAKEPLASMA();
    PUTWAVE3(5, T * 4);
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    if (T == -12) break;
  }

  scene = 12;  // the plasma alone
  for (;;) {
    MAKEPLASMA();
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    if (at_order(10)) break;
  }

  scene = 13;  // the ball cloud slides in from the right, coming nearer: 64 frames
  PREPBALLS();
  for (T = 255;; --T) {
    MAKEPLASMA();
    ROTATEBALLS(15, SN[T * 4] / 4 + 207, 49, T - 160);
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    if (T == 192) break;
  }

  scene = 14;  // the cloud turns over the plasma
  for (;;) {
    MAKEPLASMA();
    ROTATEBALLS(15, 79, 49, 32);
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    if (at_order(12)) break;
  }

  scene = 15;  // the cloud comes nearer, a step every second frame: 41 frames
  for (T = 0;; ++T) {
    MAKEPLASMA();
    ROTATEBALLS(15, 79, 49, 32 - shr(T, 1));
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    if (T == 40) break;
  }

  scene = 16;  // the near cloud on plain colour 1
  for (;;) {
    CLEARBUFF(1);
    ROTATEBALLS(15, 79, 49, 12);
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    if (at(13, 56)) break;
  }

  // ---- Closing: rotozoomer, credits, the closing picture ----

  scene = 17;  // the cloud falls out of the bottom over the rotozoomer
  H = 49;
  for (;;) {
    ROTOZOOM();
    ROTATEBALLS(15, 79, H, 12);
    BLITSCREENHIRES();
    H = add32(H, 10);
    if (key_end()) return sequence_end::key;
    if (at_order(14)) break;
  }

  scene = 18;  // the rotozoomer alone
  for (;;) {
    ROTOZOOM();
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    if (at_order(15)) break;
  }

  scene = 19;  // strip 1 rises to rest around row 10
  T = 100;
  for (;;) {
    ROTOZOOM();
    strip(STRIP1, T + 10 + w1());
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    T = T - 2;
    if (T < 0) T = 0;
    if (at_row(32)) break;
  }

  scene = 20;  // strip 2 rises to rest around row 40
  T = 100;
  for (;;) {
    ROTOZOOM();
    strip(STRIP1, 10 + w1());
    strip(STRIP2, T + 40 + w2());
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    T = T - 2;
    if (T < 0) T = 0;
    if (at_row(0)) break;
  }

  scene = 21;  // strip 3 rises to rest around row 70
  T = 100;
  for (;;) {
    ROTOZOOM();
    strip(STRIP1, 10 + w1());
    strip(STRIP2, 40 + w2());
    strip(STRIP3, T + 70 + w3());
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    T = T - 2;
    if (T < 0) T = 0;
    if (at_row(32)) break;
  }

  scene = 22;  // the three strips wobble in place
  for (;;) {
    ROTOZOOM();
    strip(STRIP1, 10 + w1());
    strip(STRIP2, 40 + w2());
    strip(STRIP3, 70 + w3());
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    if (at(17, 48)) break;
  }

  scene = 23;  // the strips slide down together
  T = 0;
  for (;;) {
    ROTOZOOM();
    strip(STRIP1, T + 10 + w1());
    strip(STRIP2, T + 40 + w2());
    strip(STRIP3, T + 70 + w3());
    BLITSCREENHIRES();
    if (key_end()) return sequence_end::key;
    T = T + 3;
    if (T > 100) T = 100;
    if (at_order(18)) break;
  }

  scene = 24;  // the closing picture closes in over the rotozoomer: 33 frames
  for (T = 96;; ++T) {
    ROTOZOOM();
    BLITSCREENHIRESANSI(CLOSINGPIC, T * 2);
    if (key_end()) return sequence_end::key;
    if (T == 128) break;
  }

  scene = 25;  // the closing picture holds
  for (;;) {
    if (key_end()) return sequence_end::key;
    if (at(19, 48)) break;
  }

  scene = 26;  // the picture withdraws to the corners over black: 73 frames
  CLEARBUFF(0);
  for (T = 256;; --T) {
    BLITSCREENHIRESANSI(CLOSINGPIC, T);
    if (key_end()) return sequence_end::key;
    if (T == 184) break;
  }

  scene = 27;  // black until the next row 16, then the end
  for (;;) {
    if (key_end()) return sequence_end::key;
    if (at_row(16)) break;
  }

  ENDMUSIC();
  return sequence_end::last_scene;
}

}  // namespace demotext
