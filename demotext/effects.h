// The effects of the presentation: each draws one frame into textlib::SCRBUFF.
//
// One effect to a file (star.cpp, balls.cpp, tunnel.cpp, plasma.cpp, rotozoom.cpp,
// waves.cpp, sprite.cpp), each with its constant tables beside the procedure that reads
// them. Shared scratch state lives here: MX, MY, MZ (the tunnel's points and path, later
// the ball grid) and BALLS (the ball cloud's drawing order), and the tunnel's phase
// counters A and B. Nothing is allocated per frame.
#pragma once

#include <cstdint>

namespace demotext {

extern int32_t MX[1024], MY[1024], MZ[1024], BALLS[1024];
extern int32_t A, B;

void ROTATEOBJECT(uint16_t colour, uint16_t cx, uint16_t cy, uint16_t d);

void PREPBALLS();
void PUTBALL(int32_t x, int32_t y);
void ROTATEBALLS(int32_t colour, int32_t cx, int32_t cy, int32_t d);

void PREPTUNNEL();
void LINETUNNEL(uint16_t colour, uint16_t mode);

void MAKEPLASMA();
void ROTOZOOM();

void PUTWAVE3(uint16_t colour, int32_t extent);
void PUTWAVE();
void PUTWAVE2(uint16_t colour);

void PUTSPRITE(uint16_t offset, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
               uint16_t zoom);

// The source column (or row) that PUTSPRITE samples under magnification (zoom >= 2) for
// stamp column (or row) at of a rectangle size wide (or high).
int32_t sprite_sample(uint16_t size, uint16_t zoom, uint16_t at);

}  // namespace demotext
