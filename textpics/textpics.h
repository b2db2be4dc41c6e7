// textpics: the picture bank. Constant tables only, no code.
//
//   CREDS     160 x 92 codes: caption strips at rows 0, 20, 40 (20 rows each, codes 0 1 2)
//             and the logo strip at rows 60..91 (codes 0 1 4 5 6). 0 is transparent.
//   ROTOPIC   64 x 64 checkerboard of 32 x 32 squares, 0 and 1.
//   ANSIPICS  two 80 x 50 pictures of 4-byte console cells (char, 0, attribute, 0):
//             picture 1 at byte 0 (word 0), picture 2 at byte 16000 (word 8000).
#pragma once

#include <cstdint>

namespace textpics {

extern const uint8_t CREDS[14720];
extern const uint8_t ROTOPIC[4096];
extern const uint8_t ANSIPICS[32000];

}  // namespace textpics
