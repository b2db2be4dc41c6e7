// The export's progress line: whatever the terminal's width, one line that never wraps, so
// that each update redraws it in place.
#include "export/progress.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Width {
  int columns;
  bool bar;  // whether the bar itself still fits
};
void PrintTo(const Width& w, std::ostream* os) {
  *os << w.columns << "-columns";
}

class ProgressLine : public ::testing::TestWithParam<Width> {};

TEST_P(ProgressLine, FitsTheTerminalWithoutWrapping) {
  const Width w = GetParam();
  for (long done : {0L, 1234L, 7125L}) {
    const std::string line = exporter::progress_line(done, 7125, 12.3, 754, w.columns);
    EXPECT_LE(int(line.size()), w.columns - 1) << line;
    EXPECT_EQ(line.rfind('[', 0) == 0, w.bar) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Columns, ProgressLine,
                         ::testing::Values(Width{200, true}, Width{80, true}, Width{66, true},
                                           Width{50, false}, Width{20, false}, Width{1, false}),
                         [](const auto& p) { return std::to_string(p.param.columns); });

TEST(ProgressLine, SaysFramesShareSpeedAndTimeLeft) {
  EXPECT_EQ(exporter::progress_line(3562, 7125, 12.25, 754, 200),
            "[###############...............] 3562/7125 frames  50.0%   12.2x real time  "
            "12:34 left");
}

}  // namespace
