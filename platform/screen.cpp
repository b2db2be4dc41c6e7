/*
 * Keeps the process-wide pointer that set_screen() stores and screen() dereferences.
 */
#include "platform/screen.h"

#include <cassert>

namespace platform {

namespace {
Screen* current = nullptr;
}

Screen& screen() {
  assert(current != nullptr && "platform::set_screen must be called first");
  return *current;
}

// Takes no ownership: s must outlive its use.
void set_screen(Screen* s) {
  current = s;
}

}  // namespace platform
