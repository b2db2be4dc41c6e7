// The sound library's exports against the list of its entry points in its header, which
// the music module binds and the page's build registers: an entry point left out of the
// list would be missing on the page, and one exported beside it is reached by no caller.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "soundlib/soundsys.h"

namespace {

TEST(EntryPoints, TheLibraryExportsTheListedNamesAndNoOthers) {
  std::set<std::string> listed;
#define LISTED(name) listed.insert(#name);
  SOUNDSYS_ENTRY_POINTS(LISTED)
#undef LISTED

  FILE* nm = popen("nm -D --defined-only '" SOUNDSYS_LIBRARY "'", "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char type = 0;
  char name[512];
  while (std::fscanf(nm, "%*s %c %511s", &type, name) == 2) {
    // Strong symbols of code and data only; the linker's markers of where its sections
    // end and the toolchain's own names (__*) are not entry points.
    const std::string n = name;
    if (std::string("TDRB").find(type) == std::string::npos) continue;
    if (n == "_edata" || n == "_end" || n == "_init" || n == "_fini" || n.rfind("__", 0) == 0)
      continue;
    exported.insert(n);
  }
  ASSERT_EQ(pclose(nm), 0) << "nm -D " SOUNDSYS_LIBRARY;
  for (const std::string& n : exported)
    EXPECT_TRUE(listed.count(n)) << n << " is exported but not in SOUNDSYS_ENTRY_POINTS";
  for (const std::string& n : listed)
    EXPECT_TRUE(exported.count(n)) << n << " is in SOUNDSYS_ENTRY_POINTS but not exported";
}

}  // namespace
