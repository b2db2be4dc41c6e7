// The recording stand-in for the sound library (fake_soundsys.cpp), as a test drives it:
// held open by the test too, so that its record survives musalib letting it go. Its
// answers (the position, the clock, when the position next changes) are the test's.
#pragma once

#include <dlfcn.h>

#include <cstdint>

struct Fake {
  void* handle = dlopen(FAKE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  using Set = void (*)(int, int, int, float, int, int);
  Set set = reinterpret_cast<Set>(dlsym(handle, "fake_set"));
  const char* (*calls)() = reinterpret_cast<const char* (*)()>(dlsym(handle, "fake_calls"));
  void (*clear)() = reinterpret_cast<void (*)()>(dlsym(handle, "fake_clear_calls"));
  // Its steady ms now, the heard origin and the position's next change (-1: none).
  using SetClock = void (*)(int64_t, int64_t, int64_t);
  SetClock set_clock = reinterpret_cast<SetClock>(dlsym(handle, "fake_set_clock"));
  Fake() {
    clear();
    set_clock(0, -1, -1);
  }
  ~Fake() { dlclose(handle); }
};
