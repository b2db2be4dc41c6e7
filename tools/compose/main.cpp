// compose SCORE OUT.xm: reads the score, synthesizes its instruments, writes the module.
// Exit status 0 on success; 1 with one line on stderr for any error in the score.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "compose.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: compose SCORE OUT.xm\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "compose: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  try {
    const compose::score s = compose::parse_score(text.str(), argv[1]);
    if (!xm::save(compose::build_module(s), argv[2])) {
      std::fprintf(stderr, "compose: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "compose: %s\n", e.what());
    return 1;
  }
  return 0;
}
