// The variables' values as every reader takes them: the same words in any case, and a
// count in digits alone.
#include "platform/env.h"

#include <gtest/gtest.h>

#include "platform/terminal_screen.h"

namespace {

using platform::ColourMode;
using platform::Glyphs;
using platform::Repeat;
using platform::Width;

platform::TermEnv env_with(const char* value, const char* term) {
  return platform::TermEnv{value,   term,    nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr};
}

// Each reader, given a value in another case, chooses as it does for the lower-case word;
// the terminal's own default is the other choice, so a value not understood shows.
TEST(Env, EveryReaderTakesItsWordsInAnyCase) {
  const platform::TermEntry vt100 = platform::read_terminfo("vt100");
  EXPECT_EQ(platform::choose_caps("TrueColor", nullptr, "vt100", nullptr, vt100).mode,
            ColourMode::direct24);
  EXPECT_EQ(platform::choose_caps("24BIT", nullptr, "vt100", nullptr, vt100).mode,
            ColourMode::direct24);
  EXPECT_EQ(platform::choose_repeat(env_with("ANY", "linux")), Repeat::any);
  EXPECT_EQ(platform::choose_repeat(env_with("Ascii", "linux")), Repeat::ascii);
  EXPECT_TRUE(platform::choose_palette("SET", env_with("SET", "linux")));
  EXPECT_EQ(platform::choose_glyphs("ASCII", "UTF-8"), Glyphs::ascii);
  EXPECT_EQ(platform::choose_glyphs("UTF-8", "ANSI_X3.4-1968"), Glyphs::utf8);
  EXPECT_EQ(platform::choose_width("Narrow", 200, 60), Width::narrow);
  EXPECT_EQ(platform::choose_width("WIDE", 80, 50), Width::wide);
  // An unknown word leaves the choice to the terminal.
  EXPECT_EQ(platform::choose_width("wider", 80, 50), Width::narrow);
}

TEST(Env, ACountIsDigitsAloneUpToItsLimit) {
  struct Case {
    const char* value;
    long want;
  } cases[] = {
      {"0", 0},    {"2000", 2000}, {"0150", 150}, {"2001", -1},
      {"-1", -1},  {"+5", -1},     {" 5", -1},    {"5 ", -1},
      {"5ms", -1}, {"", -1},       {nullptr, -1}, {"99999999999999999999999", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::env_count(c.value, 2000), c.want) << (c.value ? c.value : "unset");
}

}  // namespace
