// The window screen under SDL's dummy video driver: what it presents (read back from the
// window's framebuffer), the key rule, fullscreen, closing, the scale of the picture, and
// that it starts and stops SDL's video without touching the audio that the sound library
// uses. The real program in a real X server is tests/demotext/window_test.cpp.
#include "platform/window_screen.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/raster.h"
#include "platform/screen_choice.h"

namespace {

using platform::Cell;
using platform::PictureRect;

class window_screen : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    platform::WindowScreenResult made = platform::make_window_screen();
    ASSERT_TRUE(made.screen) << made.error;
    screen = std::move(made.screen);
    for (Uint32 id = 1; id < 100 && !window; ++id) window = SDL_GetWindowFromID(id);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    if (screen) screen->close();
  }

  // The picture in the window's framebuffer, as RGB, sampled at the top left pixel of
  // each picture pixel.
  std::vector<uint8_t> shown() {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    std::vector<uint8_t> rgb;
    if (s == nullptr) return rgb;
    const PictureRect p = platform::picture_rect(s->w, s->h);
    const int k = p.w / platform::RASTER_W;
    SDL_LockSurface(s);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < platform::RASTER_W; ++x) {
        Uint32 px = 0;
        const auto* at = static_cast<const uint8_t*>(s->pixels) + size_t(p.y + y * k) * s->pitch +
                         size_t(p.x + x * k) * s->format->BytesPerPixel;
        std::memcpy(&px, at, s->format->BytesPerPixel);
        uint8_t r, g, b;
        SDL_GetRGB(px, s->format, &r, &g, &b);
        rgb.insert(rgb.end(), {r, g, b});
      }
    SDL_UnlockSurface(s);
    return rgb;
  }

  std::vector<uint8_t> raster(const std::vector<Cell>& cells) {
    std::vector<uint8_t> rgb(size_t(platform::RASTER_W) * 400 * 3);
    platform::rasterise(cells.data(), rgb.data());
    return rgb;
  }

  void key(SDL_Keycode sym, Uint16 mod = 0, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(window);
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }

  void window_event(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(window);
    e.window.event = what;
    SDL_PushEvent(&e);
  }

  // key_waiting reads events at most once a millisecond: wait for the next one.
  bool key_waiting() {
    const uint32_t t = screen->ticks();
    while (screen->ticks() == t) screen->spin();
    return screen->key_waiting();
  }

  std::unique_ptr<platform::Screen> screen;
  SDL_Window* window = nullptr;
};

std::vector<Cell> console_with(const std::vector<std::string>& lines) {
  std::vector<Cell> cells(platform::CELLS, Cell{32, 7});
  for (size_t r = 0; r < lines.size(); ++r)
    for (size_t c = 0; c < lines[r].size() && c < 80; ++c)
      cells[r * 80 + c] = Cell{uint8_t(lines[r][c]), 7};
  return cells;
}

TEST_F(window_screen, shows_console_lines_then_frames_as_the_rasteriser_paints_them) {
  screen->clear_console();
  for (const char* l : {"Morvelandrix", "Varnolith", "", "Please Wait..."}) screen->write_line(l);
  EXPECT_EQ(shown(), raster(console_with({"Morvelandrix", "Varnolith", "", "Please Wait..."})));

  // Past the last row the console scrolls by a line.
  for (int i = 0; i < 50; ++i) screen->write_line(("line " + std::to_string(i)).c_str());
  std::vector<std::string> want = {"Please Wait..."};
  for (int i = 0; i < 49; ++i) want.push_back("line " + std::to_string(i));
  want.erase(want.begin());
  want.push_back("line 49");
  EXPECT_EQ(shown(), raster(console_with(want)));

  screen->open_screen("Morvelandrix Textmodesystem");
  EXPECT_STREQ(SDL_GetWindowTitle(window), "Morvelandrix Textmodesystem");
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  std::vector<Cell> frame(platform::CELLS);
  for (int i = 0; i < platform::CELLS; ++i)
    frame[i] = Cell{uint16_t(i % 2 ? 220 : 177), uint16_t(i * 7 % 256)};
  screen->write_frame(frame.data());
  EXPECT_EQ(shown(), raster(frame));
}

// A line wider than the console goes on in the rows below, as in a terminal; one of
// exactly 80 characters takes a single row; a character beyond ASCII takes one cell.
TEST_F(window_screen, console_lines_wrap_past_80_columns_and_take_one_cell_per_character) {
  const std::string path = "The module tried was /tmp/" + std::string(150, 'x') + "/varnolith.xm";
  const std::string full(80, 'y');
  screen->clear_console();
  for (const std::string& l : {path, full, std::string("Press a key")})
    screen->write_line(l.c_str());
  EXPECT_EQ(shown(), raster(console_with({path.substr(0, 80), path.substr(80, 80), path.substr(160),
                                          full, "Press a key"})));

  // A character beyond ASCII takes one cell, as a '?' (the font has only ASCII).
  screen->clear_console();
  screen->write_line("/home/j\xc3\xbcrgen/10\xc2\xb0/\xe2\x96\x84.xm");
  EXPECT_EQ(shown(), raster(console_with({"/home/j?rgen/10?/?.xm"})));

  // Wrapped rows scroll like any other at the bottom of the console.
  screen->clear_console();
  for (const std::string& l : {path, full, std::string("Press a key")})
    screen->write_line(l.c_str());
  for (int i = 0; i < 48; ++i) screen->write_line("");
  screen->write_line(path.c_str());
  std::vector<std::string> want(47, "");
  for (size_t at = 0; at < path.size(); at += 80) want.push_back(path.substr(at, 80));
  EXPECT_EQ(shown(), raster(console_with(want)));
}

struct KeyCase {
  const char* name;
  SDL_Keycode sym;
  Uint16 mod;
  Uint8 repeat;
  bool counts;
  bool fullscreen;
};

TEST_F(window_screen, counts_keys_but_modifiers_locks_repeats_and_the_fullscreen_switches) {
  const KeyCase cases[] = {
      {"x", SDLK_x, 0, 0, true, false},
      {"Escape", SDLK_ESCAPE, 0, 0, true, false},
      {"Enter", SDLK_RETURN, 0, 0, true, false},
      {"Ctrl+C", SDLK_c, KMOD_LCTRL, 0, true, false},
      {"Left Shift", SDLK_LSHIFT, KMOD_LSHIFT, 0, false, false},
      {"Right Ctrl", SDLK_RCTRL, KMOD_RCTRL, 0, false, false},
      {"Left Alt", SDLK_LALT, KMOD_LALT, 0, false, false},
      {"AltGr", SDLK_RALT, KMOD_RALT, 0, false, false},
      {"Super", SDLK_LGUI, KMOD_LGUI, 0, false, false},
      {"Caps Lock", SDLK_CAPSLOCK, 0, 0, false, false},
      {"Num Lock", SDLK_NUMLOCKCLEAR, 0, 0, false, false},
      {"Scroll Lock", SDLK_SCROLLLOCK, 0, 0, false, false},
      {"x held down", SDLK_x, 0, 1, false, false},
      {"F11", SDLK_F11, 0, 0, false, true},
      {"Alt+Enter", SDLK_RETURN, KMOD_LALT, 0, false, true},
      {"Alt+keypad Enter", SDLK_KP_ENTER, KMOD_RALT, 0, false, true},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool was_full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    key(c.sym, c.mod, c.repeat);
    EXPECT_EQ(key_waiting(), c.counts);
    const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    EXPECT_EQ(full != was_full, c.fullscreen);
    if (c.counts) {
      screen->wait_key();  // consumes it
      EXPECT_FALSE(key_waiting());
    }
  }
}

TEST_F(window_screen, closing_the_window_is_a_key_at_every_test_and_ends_a_key_wait) {
  for (Uint8 how : {Uint8(SDL_WINDOWEVENT_CLOSE), Uint8(0)}) {
    if (how == 0) {  // a new window for the second way of closing
      TearDown();
      window = nullptr;
      SetUp();
    }
    if (how != 0) {
      window_event(how);
    } else {
      SDL_Event q{};
      q.type = SDL_QUIT;
      SDL_PushEvent(&q);
    }
    screen->wait_key();  // returns: there is nothing to wait for any more
    EXPECT_TRUE(key_waiting());
    EXPECT_TRUE(key_waiting());
    EXPECT_FALSE(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN);
  }
}

TEST_F(window_screen, stops_sdl_video_and_leaves_the_sound_librarys_audio_running) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
  screen->close();
  screen->close();  // twice is harmless
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  screen.reset();
}

// Each frame after the first paints only the bands of cells that changed; the window
// must still show exactly the newest frame, also after a resize to a window smaller than
// the picture (scaled down by nearest neighbour: window pixel x shows picture pixel
// x * 640 / w).
TEST_F(window_screen, draws_only_what_changed_and_shows_each_frame_whole_and_exact) {
  std::vector<Cell> frame(platform::CELLS);
  for (int i = 0; i < platform::CELLS; ++i)
    frame[i] = Cell{uint16_t(176 + i % 3), uint16_t(i % 256)};
  screen->write_frame(frame.data());
  EXPECT_EQ(shown(), raster(frame));
  for (int i : {0, 1, 79, 80 * 20 + 5, 80 * 21 + 60, 80 * 40 + 40, platform::CELLS - 1})
    frame[size_t(i)] = Cell{219, uint16_t((frame[size_t(i)].attr + 0x35) % 256)};
  screen->write_frame(frame.data());
  EXPECT_EQ(shown(), raster(frame));
  screen->write_frame(frame.data());  // the same picture again
  EXPECT_EQ(shown(), raster(frame));

  SDL_SetWindowSize(window, 500, 300);
  key_waiting();  // reads the resize
  frame[80 * 25 + 40] = Cell{254, 0x4E};
  screen->write_frame(frame.data());
  SDL_Surface* s = SDL_GetWindowSurface(window);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->w, 500);
  const PictureRect p = platform::picture_rect(s->w, s->h);  // 480x300 at (10, 0)
  const std::vector<uint8_t> picture = raster(frame);
  size_t wrong = 0;
  SDL_LockSurface(s);
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) {
      Uint32 px = 0;
      std::memcpy(&px,
                  static_cast<const uint8_t*>(s->pixels) + size_t(y) * s->pitch + size_t(x) * 4, 4);
      uint8_t got[3];
      SDL_GetRGB(px, s->format, &got[0], &got[1], &got[2]);
      const bool inside = x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
      const size_t at = inside ? (size_t((y - p.y) * 400 / p.h) * platform::RASTER_W +
                                  size_t((x - p.x) * platform::RASTER_W / p.w)) *
                                     3
                               : 0;
      for (int c = 0; c < 3; ++c) wrong += got[c] != (inside ? picture[at + size_t(c)] : 0);
    }
  SDL_UnlockSurface(s);
  EXPECT_EQ(wrong, 0u);
}

// What the calling thread has used: its CPU time and its blocks, whatever else runs.
struct ThreadUse {
  int64_t cpu_ns;
  long sleeps;  // voluntary context switches: the times the thread blocked
};

ThreadUse thread_use() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return {int64_t(t.tv_sec) * 1000000000 + t.tv_nsec, u.ru_nvcsw};
}

// The clock's waits end in the millisecond they wait for, each in one sleep: a busy wait
// never blocks, and a clock that sleeps a millisecond at a time blocks four times in a
// wait of four. The thread's blocks count the same on a loaded machine, where a CPU
// budget per wait does not (a sanitizer build under load took 160 us a wait asleep); the
// CPU time is held only to a quarter of the time waited, which a wait that sleeps a
// little and then spins the rest does not keep.
TEST_F(window_screen, spin_sleeps_into_the_next_millisecond) {
  struct Case {
    const char* what;
    uint32_t ahead;  // the millisecond waited for, from now
    void (*wait)(platform::Screen&, uint32_t deadline);
  };
  const Case cases[] = {
      {"spin", 1, [](platform::Screen& s, uint32_t) { s.spin(); }},
      {"spin_until", 4, [](platform::Screen& s, uint32_t d) { s.spin_until(d); }},
  };
  constexpr int WAITS = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t waited_ms = 0;
    const ThreadUse before = thread_use();
    for (int i = 0; i < WAITS; ++i) {
      const uint32_t t = screen->ticks(), deadline = t + c.ahead;
      c.wait(*screen, deadline);
      const uint32_t now = screen->ticks();
      EXPECT_GE(now - t, c.ahead);
      waited_ms += now - t;
    }
    const ThreadUse after = thread_use();
    const long sleeps = after.sleeps - before.sleeps;
    EXPECT_GE(sleeps, WAITS);
    EXPECT_LE(sleeps, 2 * WAITS);
    EXPECT_LT(after.cpu_ns - before.cpu_ns, waited_ms * 1000000 / 4)
        << (after.cpu_ns - before.cpu_ns) / 1000 << " us of CPU in " << waited_ms << " ms of waits";
  }
}

// A scene waiting for the music tests the keys again and again with no frame between: the
// second test sleeps until the music can change, and a key ends that sleep. (Only lower
// bounds on time, and a key that must come long before a second has passed.)
TEST_F(window_screen, a_waiting_key_test_sleeps_until_the_music_can_change_or_a_key_comes) {
  const uint32_t t = screen->ticks();
  screen->music_unchanged_until(t + 40);
  EXPECT_FALSE(screen->key_waiting());  // the first since the frame: no wait
  EXPECT_FALSE(screen->key_waiting());
  EXPECT_GE(screen->ticks() - t, 40u);

  screen->music_unchanged_until(screen->ticks() + 1000);
  const uint32_t from = screen->ticks();
  std::thread typist([this] {
    SDL_Delay(20);
    key(SDLK_a);
  });
  EXPECT_TRUE(screen->key_waiting());
  EXPECT_LT(screen->ticks() - from, 1000u);
  typist.join();
}

// Scene 10 polls the music in a loop that tests no key: from the third poll in one
// millisecond it sleeps until the music can change, instead of spinning until then.
TEST_F(window_screen, polling_the_music_again_and_again_sleeps_until_it_can_change) {
  const uint32_t t = screen->ticks();
  int polls = 0;
  while (screen->ticks() - t < 30 && polls < 1000) {
    screen->music_unchanged_until(t + 30);
    ++polls;
  }
  EXPECT_LT(polls, 1000);
  EXPECT_GE(screen->ticks() - t, 30u);
}

TEST(picture_rect, largest_whole_factor_centred_or_shrunk_to_fit) {
  struct Case {
    int w, h;
    PictureRect want;
  };
  const Case cases[] = {
      {640, 400, {0, 0, 640, 400}},       {1280, 800, {0, 0, 1280, 800}},
      {1279, 800, {319, 200, 640, 400}},  {1920, 1080, {320, 140, 1280, 800}},
      {2560, 1600, {0, 0, 2560, 1600}},   {1000, 1000, {180, 300, 640, 400}},
      {3840, 1200, {960, 0, 1920, 1200}}, {320, 400, {0, 100, 320, 200}},
      {640, 100, {240, 0, 160, 100}},     {0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(platform::picture_rect(c.w, c.h), c.want);
  }
}

TEST(changed_cells, bands_of_changed_rows_from_the_leftmost_to_the_rightmost_change) {
  using platform::CellRect;
  struct Case {
    const char* name;
    std::vector<int> cells;  // the cells changed
    std::vector<CellRect> want;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one cell", {80 * 7 + 3}, {{3, 7, 1, 1}}},
      {"the corners", {0, 79, 80 * 49, 80 * 50 - 1}, {{0, 0, 80, 1}, {0, 49, 80, 1}}},
      {"rows next to each other take the union",
       {80 * 3 + 10, 80 * 4 + 2, 80 * 5 + 30},
       {{2, 3, 29, 3}}},
      {"a row between makes two bands", {80 * 3 + 10, 80 * 5 + 10}, {{10, 3, 1, 1}, {10, 5, 1, 1}}},
  };
  std::vector<Cell> before(platform::CELLS, Cell{32, 7});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Cell> after = before;
    for (int i : c.cells) after[size_t(i)].attr = 0x1F;
    const platform::Damage d = platform::changed_cells(before.data(), after.data());
    EXPECT_EQ(std::vector<CellRect>(d.bands.begin(), d.bands.begin() + d.count), c.want);
  }
  // Every other row: the most bands there can be.
  std::vector<Cell> after = before;
  for (int r = 0; r < 50; r += 2) after[size_t(r) * 80].ch = 'x';
  EXPECT_EQ(platform::changed_cells(before.data(), after.data()).count, 25);
  // All of it: one band.
  std::vector<Cell> all(platform::CELLS, Cell{219, 0x12});
  const platform::Damage d = platform::changed_cells(before.data(), all.data());
  ASSERT_EQ(d.count, 1);
  EXPECT_EQ(d.bands[0], (CellRect{0, 0, 80, 50}));
}

TEST(window_draw, software_unless_the_renderer_draws_on_a_graphics_card_or_it_is_asked_for) {
  using platform::RendererFacts;
  using platform::WindowDraw;
  struct Case {
    const char* name;
    std::optional<RendererFacts> facts;
    WindowDraw want;
  };
  const Case cases[] = {
      {"no renderer could be made", std::nullopt, WindowDraw::software},
      {"SDL's software renderer", RendererFacts{"software", false, ""}, WindowDraw::software},
      {"llvmpipe", RendererFacts{"opengl", true, "llvmpipe (LLVM 15.0.6, 256 bits)"},
       WindowDraw::software},
      {"softpipe", RendererFacts{"opengles2", true, "softpipe"}, WindowDraw::software},
      {"the old swrast", RendererFacts{"opengl", true, "Mesa X11 Software Rasterizer"},
       WindowDraw::software},
      {"not accelerated", RendererFacts{"opengl", false, "whatever"}, WindowDraw::software},
      {"Intel", RendererFacts{"opengl", true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
       WindowDraw::gpu},
      {"AMD", RendererFacts{"opengl", true, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)"},
       WindowDraw::gpu},
      {"NVIDIA", RendererFacts{"opengl", true, "NVIDIA GeForce GTX 1060/PCIe/SSE2"},
       WindowDraw::gpu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::window_draw_for(c.facts), c.want);
  }
  EXPECT_EQ(platform::window_draw_override("software"), WindowDraw::software);
  EXPECT_EQ(platform::window_draw_override("gpu"), WindowDraw::gpu);
  EXPECT_EQ(platform::window_draw_override("GPU"), WindowDraw::gpu);
  EXPECT_EQ(platform::window_draw_override("Software"), WindowDraw::software);
  for (const char* open : {static_cast<const char*>(nullptr), "", "opengl", "auto"})
    EXPECT_EQ(platform::window_draw_override(open), std::nullopt) << (open ? open : "unset");
}

TEST(choose_screen, forced_or_terminal_or_display_or_terminal) {
  using platform::ScreenKind;
  struct Case {
    ScreenKind forced;
    bool tty;
    const char *display, *wayland;
    ScreenKind want;
  };
  const Case cases[] = {
      {ScreenKind::window, true, nullptr, nullptr, ScreenKind::window},
      {ScreenKind::terminal, false, ":0", nullptr, ScreenKind::terminal},
      {ScreenKind::automatic, true, ":0", "wayland-0", ScreenKind::terminal},
      {ScreenKind::automatic, false, ":0", nullptr, ScreenKind::window},
      {ScreenKind::automatic, false, nullptr, "wayland-0", ScreenKind::window},
      {ScreenKind::automatic, false, "", "", ScreenKind::terminal},
      {ScreenKind::automatic, false, nullptr, nullptr, ScreenKind::terminal},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::choose_screen(c.forced, c.tty, c.display, c.wayland), c.want);
}

}  // namespace
