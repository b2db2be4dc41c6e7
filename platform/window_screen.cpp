// The window screen (see window_screen.h). SDL appears only in this file.
#include "platform/window_screen.h"

#include <SDL.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/frame_thread.h"
#include "platform/music_wait.h"
#include "platform/raster.h"
#include "platform/window_screen_draw.h"
#include "platform/window_screen_icon.h"

namespace platform {

namespace {

constexpr uint16_t CONSOLE_ATTR = 0x07;  // light grey on black
// The desktop entry's name: the window's title until the screen opens, and its class,
// by which a desktop ties the window to varnolith.desktop (StartupWMClass; on Wayland the
// entry's file name is the application's id).
constexpr const char* APP_NAME = "Varnolith";
constexpr const char* APP_ID = "varnolith";
// How long the renderer probe may take: SDL's start-up and an OpenGL context in a child,
// about 0.2 s with Mesa's llvmpipe; a probe that does not answer in time means software.
constexpr int PROBE_TIMEOUT_MS = 5000;

int64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A wait scene's key tests come at least this far apart (see key_waiting).
constexpr int64_t WAIT_LOOK_MS = 4;

// Sleeps until the monotonic clock reads ns.
void sleep_until(int64_t ns) {
  const timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// The keys that never count as a key press.
bool is_modifier_or_lock(SDL_Keycode k) {
  switch (k) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
      return true;
    default:
      return false;
  }
}

bool is_fullscreen_switch(const SDL_KeyboardEvent& k) {
  if (k.keysym.sym == SDLK_F11) return true;
  const bool enter = k.keysym.sym == SDLK_RETURN || k.keysym.sym == SDLK_KP_ENTER;
  return enter && (k.keysym.mod & KMOD_ALT) != 0;
}

// The console's characters for a line of UTF-8 text (a path, an error), one to each
// character as a terminal shows it: ASCII as it is; any other character, which the font
// has no glyph for (and whose bytes would show as code page 437's blocks), a '?'.
std::vector<uint8_t> console_chars(const char* text) {
  std::vector<uint8_t> out;
  bool in_char = false;  // after the first byte of a character beyond ASCII
  for (const char* p = text; *p != '\0'; ++p) {
    const auto b = static_cast<uint8_t>(*p);
    if (b < 0x80) {
      out.push_back(b);
      in_char = false;
    } else if (!in_char || (b & 0xC0) != 0x80) {
      out.push_back('?');
      in_char = true;
    }
  }
  return out;
}

class WindowScreen final : public Screen {
 public:
  WindowScreen(SDL_Window* w, std::unique_ptr<Painter> p)
      : window_(w),
        painter_(std::move(p)),
        pixels_(size_t(RASTER_W) * PICTURE_H * 4),
        connection_(display_connection(w)) {
    console_.fill(Cell{32, CONSOLE_ATTR});
    show(console_.data());
  }
  ~WindowScreen() override { close(); }

  void clear_console() override {
    console_.fill(Cell{32, CONSOLE_ATTR});
    line_ = 0;
    show(console_.data());
  }

  // A line longer than the console is wide goes on in the rows below, as a terminal
  // wraps it; one of exactly 80 characters takes one row.
  void write_line(const char* text) override {
    const std::vector<uint8_t> chars = console_chars(text);
    size_t at = 0;
    do {
      if (line_ == ROWS) {  // scroll the console up by one line
        std::copy(console_.begin() + COLS, console_.end(), console_.begin());
        std::fill(console_.end() - COLS, console_.end(), Cell{32, CONSOLE_ATTR});
        --line_;
      }
      Cell* row = &console_[size_t(line_) * COLS];
      for (int c = 0; c < COLS && at < chars.size(); ++c, ++at)
        row[c] = Cell{chars[at], CONSOLE_ATTR};
      ++line_;
    } while (at < chars.size());
    show(console_.data());
  }

  void open_screen(const char* title) override {
    if (window_ == nullptr) return;
    SDL_SetWindowTitle(window_, title);
    SDL_ShowCursor(SDL_DISABLE);
    favour_frame_thread();
  }

  void write_frame(const Cell* cells) override {
    show(cells);
    pump();
    framed_ = true;
    music_wait_.reset();
  }

  // A scene that waits for the music tests the keyboard again and again. A test with no
  // frame since the one before waits for a window event (a key, an expose) until the music
  // can next change, as the music module last said, so such a loop wakes when something
  // can have changed: a few times a second instead of every few milliseconds (each
  // wake-up costs some 30 us of processor time, on a virtual machine more). Without that
  // word it waits until WAIT_LOOK_MS after the last test. A test a frame after the last
  // one never waits.
  bool key_waiting() override {
    if (pending_ == 0 && !closed_ && !framed_) {
      const int64_t now = now_ns();
      const std::optional<uint32_t> ahead = music_wait_.ahead(static_cast<uint32_t>(now / 1000000));
      const int64_t until =
          ahead ? (now / 1000000 + *ahead) * 1000000 : last_key_test_ns_ + WAIT_LOOK_MS * 1000000;
      wait_events_until(until, true);
    }
    pump_once_per_ms();
    framed_ = false;
    music_wait_.reset();
    last_key_test_ns_ = now_ns();
    return pending_ > 0 || closed_;
  }

  // A loop that polls the music without testing keys or drawing waits until the music
  // can change (platform/music_wait.h), reading the window's events meanwhile; a key it
  // reads waits for the next key test.
  void music_unchanged_until(uint32_t tick) override {
    const int64_t now = now_ns();
    if (const std::optional<uint32_t> ahead =
            music_wait_.polled(tick, static_cast<uint32_t>(now / 1000000)))
      wait_events_until((now / 1000000 + *ahead) * 1000000, false);
  }

  void wait_key() override {
    while (pending_ == 0 && !closed_) {
      if (window_ != nullptr) SDL_WaitEventTimeout(nullptr, 100);
      pump();
    }
    if (pending_ > 0) --pending_;
  }

  uint32_t ticks() override { return pump_once_per_ms(); }

  // Sleeps until the next millisecond begins.
  void spin() override { sleep_until((now_ns() / 1000000 + 1) * 1000000); }

  // The frame clock's wait in one sleep, until the deadline's millisecond begins; a
  // deadline that is not a frame ahead is a clock that wrapped or jumped: one millisecond.
  // The events wait the 24 ms at most, in SDL's queue.
  void spin_until(uint32_t deadline) override {
    const int64_t ms = now_ns() / 1000000;
    const uint32_t ahead = deadline - static_cast<uint32_t>(ms);
    sleep_until((ms + (ahead >= 1 && ahead <= 25 ? ahead : 1)) * 1000000);
  }

  void close() override {
    if (window_ == nullptr) return;
    painter_.reset();
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    connection_ = -1;
    SDL_ShowCursor(SDL_ENABLE);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

 private:
  // Puts the cells that changed since the last picture on the window; a picture that
  // did not change is not drawn again.
  void show(const Cell* cells) {
    if (window_ == nullptr || closed_) return;
    Damage d;
    if (shown_any_) {
      d = changed_cells(shown_.data(), cells);
    } else {
      d.count = 1;
      d.bands[0] = CellRect{0, 0, COLS, ROWS};
      shown_any_ = true;
    }
    if (d.count == 0) return;
    std::copy(cells, cells + CELLS, shown_.begin());
    rasterise_rgba(cells, pixels_.data(), 8);
    painter_->update(pixels_.data(), d);
  }

  void redraw() {
    if (window_ != nullptr && !closed_) painter_->redraw(pixels_.data());
  }

  // The millisecond tick count; reads the window's events when it has moved on.
  uint32_t pump_once_per_ms() {
    const uint32_t ms = static_cast<uint32_t>(now_ns() / 1000000);
    if (ms != pumped_ms_) {
      pumped_ms_ = ms;
      pump();
    }
    return ms;
  }

  // Reads the window's events as they come until the monotonic clock reads ns, or, with
  // at_key, until a key comes or the window is closed. Under X11 it sleeps in poll() on
  // the display's connection, woken by the next event or at ns. Elsewhere SDL's own wait,
  // which counts whole milliseconds from now, is asked for those before ns and the rest
  // is slept: the wait ends on the millisecond it was meant to, not up to one late.
  void wait_events_until(int64_t ns, bool at_key) {
    if (window_ == nullptr) return sleep_until(ns);
    for (;;) {
      pump();
      if (closed_ || (at_key && pending_ > 0)) return;
      const int64_t left = ns - now_ns();
      if (left <= 0) return;
      if (connection_ >= 0) {
        pollfd p{connection_, POLLIN, 0};
        const timespec t{static_cast<time_t>(left / 1000000000),
                         static_cast<long>(left % 1000000000)};
        if (ppoll(&p, 1, &t, nullptr) == 0) return;
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) connection_ = -1;  // gone
        continue;
      }
      if (left < 1000000) {
        sleep_until(ns);
        return;
      }
      SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<int64_t>(left / 1000000, INT_MAX)));
    }
  }

  // Reads every waiting window event; none once the viewer has closed the window. Its
  // withdrawal has the window manager destroy the frame around it, and SDL, reading the
  // window's last moves, asks the X server about that frame: when it is already gone,
  // the reply is an error that Xlib's default handler ends the program with (status 1,
  // seen after fullscreen switches on a busy machine). A closed window needs no events:
  // every key test finds a key from then on.
  void pump() {
    if (window_ == nullptr || closed_) return;
    bool again = false;  // the whole window is drawn again once, after the events
    SDL_Event e;
    while (!closed_ && SDL_PollEvent(&e)) {
      switch (e.type) {
        case SDL_QUIT:
          close_window();
          break;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            close_window();
          } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                     e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            again = true;
          }
          break;
        case SDL_KEYDOWN:
          if (e.key.repeat != 0 || is_modifier_or_lock(e.key.keysym.sym)) break;
          if (is_fullscreen_switch(e.key)) {
            switch_fullscreen();
            again = true;
          } else {
            ++pending_;
          }
          break;
        default:
          break;
      }
    }
    if (again) redraw();
  }

  void switch_fullscreen() {
    const bool on = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, on ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

  // The viewer closed the window: it goes away now; the program ends at its next key test.
  void close_window() {
    if (closed_) return;
    closed_ = true;
    SDL_HideWindow(window_);
  }

  SDL_Window* window_;
  std::unique_ptr<Painter> painter_;
  std::vector<uint8_t> pixels_;  // the picture of shown_
  int connection_;               // the display's connection, or -1 (not X11)
  std::array<Cell, CELLS> shown_;
  bool shown_any_ = false;
  std::array<Cell, CELLS> console_;
  int line_ = 0;
  int pending_ = 0;
  bool closed_ = false;
  uint32_t pumped_ms_ = 0;
  int64_t last_key_test_ns_ = INT64_MIN / 2;  // when the last key test was
  bool framed_ = true;                        // a frame since the last key test
  MusicWait music_wait_;  // the music module's word on when what it answered can change
};

// The window's size on opening: twice the picture where the desktop has room for it.
int opening_factor() {
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 2;
  return usable.w >= 2 * RASTER_W && usable.h >= 2 * PICTURE_H ? 2 : 1;
}

std::string sdl_error(const char* what) {
  std::string e = SDL_GetError();
  return std::string(what) + (e.empty() ? "" : ": " + e);
}

}  // namespace

PictureRect picture_rect(int out_w, int out_h) {
  const int k = std::min(out_w / RASTER_W, out_h / PICTURE_H);
  int w = RASTER_W * k, h = PICTURE_H * k;
  if (k < 1) {  // a window smaller than the picture: the largest 16:10 area that fits
    if (int64_t(out_w) * PICTURE_H <= int64_t(out_h) * RASTER_W) {
      w = out_w;
      h = int(int64_t(out_w) * PICTURE_H / RASTER_W);
    } else {
      h = out_h;
      w = int(int64_t(out_h) * RASTER_W / PICTURE_H);
    }
  }
  return PictureRect{(out_w - w) / 2, (out_h - h) / 2, w, h};
}

Damage changed_cells(const Cell* before, const Cell* after) {
  Damage d;
  CellRect* open = nullptr;  // the band the row before belongs to
  for (int r = 0; r < ROWS; ++r) {
    const Cell* a = before + r * COLS;
    const Cell* b = after + r * COLS;
    int first = 0, last = COLS - 1;
    while (first < COLS && a[first] == b[first]) ++first;
    if (first == COLS) {
      open = nullptr;
      continue;
    }
    while (a[last] == b[last]) --last;
    if (open == nullptr) {
      open = &d.bands[size_t(d.count++)];
      *open = CellRect{first, r, last + 1 - first, 1};
      continue;
    }
    const int from = std::min(open->col, first), to = std::max(open->col + open->cols, last + 1);
    *open = CellRect{from, open->row, to - from, open->rows + 1};
  }
  return d;
}

// A driver that shows nothing (SDL falls back to "offscreen" where there is no display)
// counts only when SDL_VIDEODRIVER asks for it.
bool shows_nothing(const char* driver) {
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if (asked != nullptr && *asked != '\0') return false;
  return driver == nullptr || SDL_strcmp(driver, "offscreen") == 0 ||
         SDL_strcmp(driver, "dummy") == 0;
}

bool set(const char* name) {
  const char* v = SDL_getenv(name);
  return v != nullptr && *v != '\0';
}

// The icon the desktop shows for the window, the same as the installed 64x64 one.
void set_icon(SDL_Window* w) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(WINDOW_ICON),
                                                      WINDOW_ICON_SIZE, WINDOW_ICON_SIZE, 32,
                                                      WINDOW_ICON_SIZE * 4, SDL_PIXELFORMAT_RGB888);
  if (s == nullptr) return;
  SDL_SetWindowIcon(w, s);  // SDL keeps a copy
  SDL_FreeSurface(s);
}

// Where the choice says software, X11 shared memory of our own, else the window's
// surface; where neither can be had (SDL's Wayland driver has no surface) or the choice
// says gpu, SDL's renderer.
std::unique_ptr<Painter> make_painter(SDL_Window* w, WindowDraw draw) {
  if (draw == WindowDraw::software) {
    if (std::unique_ptr<Painter> p = make_xshm_painter(w)) return p;
    if (std::unique_ptr<Painter> p = make_surface_painter(w)) return p;
  }
  return make_gpu_painter(w);
}

WindowScreenResult make_window_screen() {
  WindowScreenResult r;
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("SDL_VIDEODRIVER")) {
    r.error = "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    return r;
  }
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
  // The window's surface as the video driver makes it (X11: shared memory), not a texture
  // of a renderer that SDL would make behind it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // SDL reads the window's class from these when its video starts; a value set outside
  // is left as it is.
  ::setenv("SDL_VIDEO_X11_WMCLASS", APP_NAME, 0);
  ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", APP_ID, 0);
  const std::optional<WindowDraw> forced = window_draw_override(SDL_getenv("MORV_WINDOW_DRAW"));
  const RendererProbe probe = forced ? RendererProbe{} : start_renderer_probe();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    r.error = sdl_error("cannot open a window");
    finish_renderer_probe(probe, 0);
    return r;
  }
  if (shows_nothing(SDL_GetCurrentVideoDriver())) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    finish_renderer_probe(probe, 0);
    r.error = "cannot open a window: no display could be reached";
    return r;
  }
  const int k = opening_factor();
  // Hidden until it can be drawn: a renderer that needs another kind of window has SDL
  // make the window again, and a shown first one would flash on the desktop.
  SDL_Window* w = SDL_CreateWindow(
      APP_NAME, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, RASTER_W * k, PICTURE_H * k,
      SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  const WindowDraw draw =
      forced ? *forced : window_draw_for(finish_renderer_probe(probe, PROBE_TIMEOUT_MS));
  std::unique_ptr<Painter> painter = w ? make_painter(w, draw) : nullptr;
  if (painter == nullptr) {
    r.error = sdl_error("cannot open a window");
    if (w) SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return r;
  }
  SDL_SetWindowMinimumSize(w, RASTER_W / 4, PICTURE_H / 4);
  set_icon(w);  // after the painter: a renderer may have had SDL make the window again
  SDL_ShowWindow(w);
  r.screen = std::make_unique<WindowScreen>(w, std::move(painter));
  return r;
}

}  // namespace platform
