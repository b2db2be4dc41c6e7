// No effect allocates while it draws: every operator new in this test binary is counted,
// and a frame of each effect (and the set-ups) must count none.
#include <cstdlib>
#include <new>

#include "frame.h"

namespace {
long allocations = 0;
}

// Every plain form of new and delete is replaced, so that they all meet in malloc/free.
void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace {

using AllocTest = fx::Effects;

TEST_F(AllocTest, EffectsDrawWithoutAllocating) {
  const long before = allocations;
  demotext::PREPTUNNEL();
  demotext::PREPBALLS();
  for (int f = 0; f < 20; ++f) {
    fx::counters(uint16_t(f * 40), uint16_t(f * 80), uint16_t(f * 120 % 1024),
                 uint16_t(f * 160 % 1024));
    demotext::MAKEPLASMA();
    demotext::ROTATEBALLS(15, 79, 49, 12 + f);
    demotext::ROTOZOOM();
    demotext::ROTATEOBJECT(15, 119, 49, 4);
    demotext::PUTSPRITE(9600, 0, 64, 160, 32, uint16_t(f));
    demotext::PUTWAVE3(5, f * 8 - 48);
    demotext::PUTWAVE();
    demotext::PUTWAVE2(5);
    demotext::PREPTUNNEL();
    demotext::LINETUNNEL(15, uint16_t(f & 1));
  }
  EXPECT_EQ(allocations - before, 0);
}

}  // namespace
