// The window's connection to its display, for a wait that sleeps until an event comes on
// it (see display_connection in window_screen_draw.h). Apart from window_screen.cpp so
// that X11's header, with its Screen, Window and upper-case macros, meets no other code.
#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/window_screen_draw.h"

namespace platform {

int display_connection(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 &&
      info.info.x11.display != nullptr)
    return ConnectionNumber(info.info.x11.display);
#else
  (void)window;
#endif
  return -1;
}

}  // namespace platform
