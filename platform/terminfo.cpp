// The terminfo reader (see terminfo.h).
#include "platform/terminfo.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

// tigetstr answers null when the capability is absent, (char*)-1 when it is no string.
bool has_string(const char* name, const char* containing = nullptr) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1) || *s == '\0') return false;
  return containing == nullptr || std::strstr(s, containing) != nullptr;
}

bool has_flag(const char* name) {
  return tigetflag(name) > 0;
}

}  // namespace

TermEntry read_terminfo(const char* term) {
  TermEntry e;
  if (term == nullptr || *term == '\0') return e;
  int err = 0;
  // The descriptor is only used to ask for the window size; the entry is read from the
  // database and dropped again at once.
  if (setupterm(term, STDOUT_FILENO, &err) != OK) return e;
  e.found = true;
  const int n = tigetnum("colors");
  e.colours = n > 0 ? n : -1;
  e.alt_screen = has_string("smcup", "\x1b[?1049h") || has_string("smcup", "\x1b[?47h") ||
                 has_string("smcup", "\x1b[?1047h");
  e.title_stack = has_flag("XT");
  e.title = e.title_stack || has_string("tsl") || has_string("TS");
  e.sync = has_string("Sync");
  e.reverse = has_string("rev");
  del_curterm(set_curterm(nullptr));
  return e;
}

}  // namespace platform
