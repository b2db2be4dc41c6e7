// The rule both real screens (terminal_screen.cpp, window_screen.cpp) keep for a scene
// that waits for the music, on the music module's word that what the script polls stays
// as it is until a tick (Screen::music_unchanged_until).
//
//   - A word more than MAX_IDLE_MS ahead, or not ahead at all, is taken for a stale one:
//     nothing is waited for on it.
//   - A loop that polls the music without a key test or a frame (the script asks at most
//     twice between two, but scene 10 loops so) waits from its third poll in one
//     millisecond until the word's tick.
//   - A key test that waits (each screen says when) waits until the word's tick, or a key.
//
// A frame and a key test begin the count of polls again. Ticks are the screens'
// millisecond counts (ticks()), which wrap after 2^32 ms: "ahead" is their difference.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

class MusicWait {
 public:
  static constexpr uint32_t MAX_IDLE_MS = 1000;

  // The music module's word, given at now: how many milliseconds this poll is to wait,
  // where it is the third in one millisecond and the word holds.
  std::optional<uint32_t> polled(uint32_t tick, uint32_t now) {
    unchanged_until_ = tick;
    polls_ = now == last_poll_ ? polls_ + 1 : 1;
    last_poll_ = now;
    if (polls_ < 3) return std::nullopt;
    return ahead(now);
  }

  // A frame or a key test came.
  void reset() { polls_ = 0; }

  // How many milliseconds from now the last word holds, where it holds.
  std::optional<uint32_t> ahead(uint32_t now) const {
    const uint32_t a = unchanged_until_ - now;
    if (a >= 1 && a <= MAX_IDLE_MS) return a;
    return std::nullopt;
  }

 private:
  uint32_t unchanged_until_ = 0;
  uint32_t last_poll_ = 0;  // the millisecond of the last poll, and how many came in it
  int polls_ = 0;
};

}  // namespace platform
