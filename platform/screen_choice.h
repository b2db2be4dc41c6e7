// Which screen a play uses: the terminal or a window of its own.
//
// --terminal or --window forces one. Otherwise the terminal where standard output is a
// terminal; else a window where there is a display (DISPLAY or WAYLAND_DISPLAY set and
// not empty); else the terminal, whose factory then says why it cannot play.
#pragma once

namespace platform {

enum class ScreenKind { automatic, terminal, window };

inline ScreenKind choose_screen(ScreenKind forced, bool stdout_is_terminal, const char* display,
                                const char* wayland_display) {
  if (forced != ScreenKind::automatic) return forced;
  if (stdout_is_terminal) return ScreenKind::terminal;
  const auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
  if (set(display) || set(wayland_display)) return ScreenKind::window;
  return ScreenKind::terminal;
}

}  // namespace platform
