// The line tunnel: eight rings of sixteen points fly towards the viewer along a swaying
// path; each ring is drawn as a sixteen-pointed star polygon with DRAWLINE.
//
// Owns (between PREPTUNNEL and the next PREPBALLS):
//   - MX, MY, MZ entries 0..127: point k of ring k / 16, offsets in world units (ring radius
//     511) and depth 0..128, always even;
//   - MX, MY entries 128..256: the path history. The even entries hold one path value per
//     call, newest at 128; entry 254 is the camera offset. The odd entries receive copies
//     of point 127's offsets and are never read.
//   - A, B: the phase indices of the horizontal and vertical sway. They grow by 4 and 3 per
//     call and are never wrapped; SN is read at them directly, so past index 2047 the sway
//     reads the table's zero entries, and past the table's last entry (2880) it stays 0:
//     the path has no sway there, as it had none since 2048, and nothing outside SN is read.
//
// Each point is projected with the depth and offsets it had before this call's move;
// points 0..2 see the camera entry before the history moves, points 3..127 after.
#include "demotext/effects.h"
#include "demotext/sines.h"
#include "textlib/textlib.h"

namespace demotext {

int32_t A, B;

namespace {

// SN at a sway index; beyond the table the sway is 0, like the entries 2048..2880.
int32_t sway(int32_t index) {
  return index >= 0 && index < SINES ? SN[index] : 0;
}

// The exact quotient n / q rounded to the nearest integer; q is odd and positive, so a
// quotient never lies halfway.
int32_t rounded_quotient(int32_t n, int32_t q) {
  const int32_t t = n / q, r = n % q;
  if (2 * r > q) return t + 1;
  if (2 * r < -q) return t - 1;
  return t;
}

int32_t TX[128], TY[128];  // this call's screen points

}  // namespace

void PREPTUNNEL() {
  A = 0;
  B = 0;
  for (int z = 0; z < 8; ++z) {
    for (int j = 0; j < 16; ++j) {
      const int k = 16 * z + j;
      MX[k] = 0;
      MY[k] = 0;
      MZ[k] = 128 - 16 * z;
      MX[128 + k] = 2 * sway(A);
      MY[128 + k] = 2 * sway(B);
    }
    A += 3;
    B += 4;
  }
}

void LINETUNNEL(uint16_t colour, uint16_t mode) {
  const int32_t sa = sway(A), sb = sway(B);
  for (int k = 0; k < 128; ++k) {
    TX[k] = 79 + rounded_quotient(4 * MX[k] - 8 * MX[254], MZ[k] + 11);
    TY[k] = 49 + rounded_quotient(4 * MY[k] - 8 * MY[254], MZ[k] + 11);
    MZ[k] = (MZ[k] - 2) & 127;
    if (mode == 1 && MZ[k] == 126) MZ[k] = 0;
    if (MZ[k] == 126) {
      const int t = textlib::COUNTER3 + 64 * (k & 15);
      MX[k] = 2 * sa + SN[t];
      MY[k] = 2 * sb + CO[t];
    }
    MX[256 - k] = MX[254 - k];
    MY[256 - k] = MY[254 - k];
  }
  MX[128] = sa;
  MY[128] = sb;

  for (int r = 0; r < 8; ++r)
    for (int j = 0; j < 16; ++j) {
      const int a = 16 * r + j, b = 16 * r + ((j + 3) & 15);
      textlib::DRAWLINE(TX[a], TY[a], TX[b], TY[b], colour);
    }

  A = add32(A, 4);
  B = add32(B, 3);
}

}  // namespace demotext
