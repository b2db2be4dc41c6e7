// The rule both screens keep for a scene that waits for the music (platform/music_wait.h):
// which poll waits, for how long, and which word is taken for a stale one, also where the
// millisecond count wraps.
#include "platform/music_wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using platform::MusicWait;

TEST(MusicWait, TheThirdPollInOneMillisecondWaitsUntilTheWordsTick) {
  struct Case {
    const char* what;
    uint32_t now, tick;
    std::optional<uint32_t> third;  // what the third poll in `now` waits
  };
  const Case cases[] = {
      {"a word 130 ms ahead", 5000, 5130, 130},
      {"one millisecond ahead", 5000, 5001, 1},
      {"the longest word taken", 5000, 6000, 1000},
      {"longer: a stale word", 5000, 6001, std::nullopt},
      {"the word's tick is now", 5000, 5000, std::nullopt},
      {"the word's tick has passed", 5000, 4990, std::nullopt},
      {"ahead across the wrap of the count", 0xFFFFFFF0u, 0x00000010u, 0x20},
  };
  for (const Case& c : cases) {
    MusicWait w;
    EXPECT_EQ(w.polled(c.tick, c.now), std::nullopt) << c.what;
    EXPECT_EQ(w.polled(c.tick, c.now), std::nullopt) << c.what;
    EXPECT_EQ(w.polled(c.tick, c.now), c.third) << c.what;
    EXPECT_EQ(w.ahead(c.now), c.third) << c.what << " (a key test)";
  }
}

TEST(MusicWait, PollsCountAgainAfterAFrameAKeyTestOrANewMillisecond) {
  MusicWait w;
  w.polled(200, 100);
  w.polled(200, 100);
  w.reset();  // a frame or a key test
  EXPECT_EQ(w.polled(200, 100), std::nullopt);
  EXPECT_EQ(w.polled(200, 100), std::nullopt);
  EXPECT_EQ(w.polled(200, 101), std::nullopt);  // the next millisecond: the first in it
  EXPECT_EQ(w.polled(200, 101), std::nullopt);
  EXPECT_EQ(w.polled(200, 101), 99u);
  EXPECT_EQ(w.polled(200, 101), 99u);  // and every poll after it in that millisecond
}

}  // namespace
