// The console's and the presentation's fixed facts, for every screen, exporter and build:
// the frame period, the sample rate, the number of scenes, the glyphs' size, the glyphs
// of code page 437 as Unicode and UTF-8, and the 16 text colours of the VGA palette.
// One copy of each, so that every screen and file shows and plays the same thing (the
// Python tools parse the palette and the code page from textmode.cpp).
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int FRAME_MS = 24;        // the frame clock's period
inline constexpr int SAMPLE_RATE = 44100;  // frames of sound a second, everywhere
inline constexpr int SCENES = 27;          // the script's scenes, numbered from 1
inline constexpr int GLYPH_W = 8;          // the console's glyphs, in pixels
inline constexpr int GLYPH_H = 8;

// The Unicode character of a code page 437 character; 0 and 255 (no glyph, no-break
// space) show as a space.
char16_t cp437_unicode(uint8_t ch);

// UTF-8 of a code page 437 character (NUL-terminated, 1 to 3 bytes), and its length.
const char* cp437_utf8(uint8_t ch);
int cp437_utf8_len(uint8_t ch);

// The 16 text colours (0 black ... 15 white), as the VGA text palette paints them.
struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
extern const Rgb VGA_PALETTE[16];

// The ANSI colour index (0 to 15) of a VGA colour, and the VGA colour of an ANSI index:
// VGA has blue, green, red in bits 0..2, ANSI red, green, blue; brightness is bit 3 in
// both. The map is its own inverse.
constexpr int ansi_colour(int colour) {
  return (colour & 1) << 2 | (colour & 2) | (colour & 4) >> 2 | (colour & 8);
}

}  // namespace platform
