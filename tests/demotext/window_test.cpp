// The real program in a window of a real X server (Xvfb on a free display, no window
// manager, no sound device: it plays silently in step), with a module of known timing as
// varnolith.xm in the working directory.
//
// What a viewer sees: a 1280x800 window (16:10) titled "Morvelandrix Textmodesystem";
// while a picture holds (the title of scene 3, the face of scene 25) the window shows,
// pixel for pixel, the rasteriser's image of the frame a capture of the same module holds
// there, twice the size, and is not drawn again; after a resize the picture is whole, at
// the largest factor that fits; both for the way of drawing the program chooses here and
// for SDL's renderer. Under a window manager F11 and Alt+Enter switch desktop fullscreen.
// A key ends it with status 0, and so does closing the window (the message a window
// manager sends when its close button is clicked).
//
// Waiting is polling with generous limits, never a timing assertion. The long run takes
// about 36 s (the module is cut short so that scene 25 comes early), the others a few.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fatal_signal.h"
#include "platform/raster.h"
#include "platform/tbf.h"
#include "tests/support/shell.h"
#include "tests/support/xvfb.h"
#include "timed_plan.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

namespace {

namespace fs = std::filesystem;
using testshell::sh;
using testshell::wait_for;
using clock_type = std::chrono::steady_clock;

const char* const TITLE = "Morvelandrix Textmodesystem";
// The X server's screen: room for the picture 3x (1920x1200) with borders.
constexpr int SCREEN_W = 2000, SCREEN_H = 1250;

// Rows of 40 ms, each order as short as its scenes allow: the counted scenes fit inside
// their order and every sync point is there.
testmodules::Plan quick_plan() {
  return demotest::timed_plan(
      {64, 64, 4, 52, 4, 4, 4, 96, 40, 4, 48, 4, 32, 60, 4, 40, 40, 52, 40, 96, 20});
}

// Every position the script waits for, scene by scene: (order, row), row 0 too where any
// row of the order ends the wait.
constexpr std::pair<int, int> WAITED_FOR[] = {
    {0, 32}, {1, 48}, {2, 0},   {3, 48}, {4, 0},   {7, 52},  {8, 0},  {10, 0},  {12, 0}, {13, 56},
    {14, 0}, {15, 0}, {15, 32}, {16, 0}, {16, 32}, {17, 48}, {18, 0}, {19, 48}, {20, 16}};

// From this row on, each row lasts speed x 20 ms (Fxx on channel 1: no note, no break, no
// jump there).
void set_speed(xm::Module& m, int order, int row, int speed) {
  xm::Cell& c = m.patterns[m.orders[size_t(order)]].at(row, 1, m.channels);
  c.effect = 0x0F;
  c.param = uint8_t(speed);
}

// The quick plan with each row waited for lasting 300 ms (speed 15 on it, 2 again on the
// next). A scene that draws tests the music once a frame, and a row of 40 ms is shorter
// than two: on a busy machine one late frame would let the scene miss its row and run
// until the song comes round again, long after the picture looked for. (The program's
// own module has rows of 130 ms.) Order 1 goes at 80 ms a row, so that the title holds
// long enough for screenshots at five sizes: scene 3 holds from about 5 s to 10 s after
// the start, scene 25 from about 35 s to 37 s.
xm::Module quick_module() {
  xm::Module m = testmodules::build(quick_plan());
  for (const auto& [order, row] : WAITED_FOR) {
    set_speed(m, order, row, 15);
    set_speed(m, order, row + 1, 2);
  }
  set_speed(m, 1, 0, 4);
  return m;
}

// Starts a program in dir with the environment given; its standard streams to files.
pid_t spawn(const fs::path& dir, const std::vector<std::string>& argv,
            const std::vector<std::string>& env) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::chdir(dir.c_str()) != 0) ::_exit(127);
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in = ::open("/dev/null", O_RDONLY);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// An X server of our own on a display nobody uses (Xvfb picks it and tells).
class xserver {
 public:
  xserver() {
    name_ = testx::start_xvfb(
        pid_, std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24", true);
    if (!name_.empty()) dpy_ = XOpenDisplay(name_.c_str());
    // A request about a window that is being resized or has gone fails; the caller sees
    // the failure in the result and asks again.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~xserver() {
    if (dpy_) XCloseDisplay(dpy_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Display* display() const { return dpy_; }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* dpy_ = nullptr;
};

class window : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "openbox"}) {
      if (!sh(std::string("command -v ") + tool).empty()) continue;
      if (std::getenv("CI")) FAIL() << tool << " is needed (tools/debian-packages-tests.txt)";
      GTEST_SKIP() << tool << " is not installed";
    }
    x = std::make_unique<xserver>();
    ASSERT_NE(x->display(), nullptr) << "Xvfb did not start";
    dir = fs::temp_directory_path() /
          ("demotext-window-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(xm::save(quick_module(), (dir / "varnolith.xm").string()));
  }
  void TearDown() override {
    for (pid_t* p : {&pid, &wm}) {
      if (*p <= 0) continue;
      ::kill(*p, SIGKILL);
      ::waitpid(*p, nullptr, 0);
    }
    x.reset();
    fs::remove_all(dir);
  }

  // draw: MORV_WINDOW_DRAW's value; empty leaves the choice to the program.
  void start(const std::vector<std::string>& more = {}, const std::string& draw = "") {
    std::vector<std::string> argv = {MORV_DEMOTEXT, "--window"};
    argv.insert(argv.end(), more.begin(), more.end());
    pid = spawn(dir, argv,
                {"DISPLAY=" + x->name(), "MORV_NO_SOUND=1", "ASAN_OPTIONS=detect_leaks=0",
                 "SDL_AUDIODRIVER=dummy", "MORV_WINDOW_DRAW=" + draw});
    ASSERT_TRUE(wait_for([&] { return (win = find_window()) != 0; }, 20)) << "no window";
  }

  // The frame a capture of the same module holds once scene `scene` has ended.
  std::vector<platform::Cell> held_frame(int scene) {
    const fs::path cap = dir / ("cap" + std::to_string(scene));
    const std::string cmd = "cd '" + dir.string() + "' && ASAN_OPTIONS=detect_leaks=0 '" +
                            MORV_DEMOTEXT + "' --capture '" + cap.string() + "' --stop-scene " +
                            std::to_string(scene) + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const auto frames = platform::read_tbf((cap / "frames.tbf").string());
    return frames.empty() ? std::vector<platform::Cell>() : frames.back();
  }

  // The program's visible window, 0 while there is none.
  Window find_window() {
    const std::string out =
        sh("DISPLAY=" + x->name() + " xdotool search --onlyvisible --pid " + std::to_string(pid));
    return out.empty() ? 0 : Window(std::stoul(out));
  }
  std::string title() {
    return sh("DISPLAY=" + x->name() + " xdotool getwindowname " + std::to_string(win));
  }
  std::string xprop(const std::string& args) {
    return sh("DISPLAY=" + x->name() + " xprop -id " + std::to_string(win) + " " + args);
  }
  void xdotool(const std::string& args) {
    sh("DISPLAY=" + x->name() + " xdotool " + args + " >/dev/null 2>&1");
  }

  struct size {
    int w = 0, h = 0;
  };
  size window_size() {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x->display(), win, &a)) return {};
    return {a.width, a.height};
  }

  // Whether the window shows exactly the picture of cells, scaled k times at (px, py),
  // and black around it.
  bool shows(const std::vector<platform::Cell>& cells, int k, int px, int py) {
    if (cells.size() != size_t(platform::CELLS)) return false;
    std::vector<uint8_t> rgb(size_t(platform::RASTER_W) * 400 * 3);
    platform::rasterise(cells.data(), rgb.data());
    const size sz = window_size();
    XImage* img =
        XGetImage(x->display(), win, 0, 0, unsigned(sz.w), unsigned(sz.h), AllPlanes, ZPixmap);
    if (img == nullptr) return false;
    bool same = true;
    for (int y = 0; y < sz.h && same; ++y)
      for (int xx = 0; xx < sz.w && same; ++xx) {
        const unsigned long p = XGetPixel(img, xx, y);
        const uint8_t got[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
        const int sx = (xx - px) / k, sy = (y - py) / k;
        const bool inside = xx >= px && y >= py && sx < platform::RASTER_W && sy < 400;
        const uint8_t* want = inside ? &rgb[(size_t(sy) * platform::RASTER_W + sx) * 3] : nullptr;
        for (int c = 0; c < 3; ++c) same = same && got[c] == (want ? want[c] : 0);
      }
    XDestroyImage(img);
    return same;
  }

  // The window's pixels at scale 2 from its top left corner, RGB; empty when it cannot be
  // read.
  std::vector<uint8_t> top_rows(int cell_rows) {
    const int h = cell_rows * 16, w = 2 * platform::RASTER_W;
    XImage* img = XGetImage(x->display(), win, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    std::vector<uint8_t> rgb;
    if (img == nullptr) return rgb;
    for (int y = 0; y < h; y += 2)
      for (int xx = 0; xx < w; xx += 2) {
        const unsigned long p = XGetPixel(img, xx, y);
        rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
      }
    XDestroyImage(img);
    return rgb;
  }

  // Whether the program has a library whose file name holds name mapped.
  bool loaded(const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
      if (line.find('/') != std::string::npos &&
          line.substr(line.rfind('/')).find(name) != std::string::npos)
        return true;
    return false;
  }

  // How many times the window's contents change in the time given (the X server's
  // damage reports); -1 without the DAMAGE extension.
  int damage_during(std::chrono::milliseconds how_long) {
    Display* d = x->display();
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(d, &event_base, &error_base)) return -1;
    const ::Damage watch = XDamageCreate(d, win, XDamageReportRawRectangles);
    XSync(d, False);
    // A new damage object reports the whole window once, before the reply to the sync.
    for (XEvent e; XCheckTypedEvent(d, event_base + XDamageNotify, &e);) {
    }
    std::this_thread::sleep_for(how_long);
    XSync(d, False);
    int n = 0;
    for (XEvent e; XCheckTypedEvent(d, event_base + XDamageNotify, &e);) ++n;
    XDamageDestroy(d, watch);
    XSync(d, False);
    return n;
  }

  // Ends it at once through the window manager's message for the close button.
  void close_window() {
    Display* d = x->display();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, win, False, NoEventMask, &e);
    XFlush(d);
  }

  // The program's exit status once it has ended, -1 if it does not end in time.
  int status(double seconds) {
    int st = 0;
    const bool ended = wait_for([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, seconds);
    if (!ended) return -1;
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  // A window manager (openbox), for what only a window manager does: fullscreen.
  void start_window_manager() {
    wm = spawn(dir, {"/usr/bin/openbox", "--sm-disable"}, {"DISPLAY=" + x->name()});
    // It has taken over once it owns the screen's window manager selection.
    const Atom sel = XInternAtom(x->display(), "WM_S0", False);
    ASSERT_TRUE(wait_for([&] { return XGetSelectionOwner(x->display(), sel) != 0; }, 20))
        << "openbox did not start";
  }

  std::unique_ptr<xserver> x;
  fs::path dir;
  pid_t pid = -1, wm = -1;
  Window win = 0;
};

// Both ways of drawing: the one the program chooses here (Xvfb's OpenGL is Mesa's
// llvmpipe, so it draws into the window's surface itself and loads no OpenGL library) and
// SDL's renderer, asked for with MORV_WINDOW_DRAW=gpu.
class window_draws : public window, public ::testing::WithParamInterface<const char*> {};

TEST_P(window_draws, the_held_pictures_exactly_at_every_size_not_drawn_again_and_a_key_ends_it) {
  const std::string draw = GetParam();
  const std::vector<platform::Cell> title_pic = held_frame(2), face = held_frame(24);
  ASSERT_FALSE(title_pic.empty());
  ASSERT_FALSE(face.empty());
  start({}, draw);
  EXPECT_EQ(window_size().w, 1280);
  EXPECT_EQ(window_size().h, 800);
  EXPECT_EQ(loaded("libGL"), draw == "gpu") << "an OpenGL library, or none, against the choice";

  ASSERT_TRUE(wait_for([&] { return shows(title_pic, 2, 0, 0); }, 20))
      << "the title picture of scene 3 never showed";
  EXPECT_EQ(title(), std::string(TITLE) + "\n");
  // While the picture holds, nothing is drawn: the window gets no damage.
  EXPECT_EQ(damage_during(std::chrono::milliseconds(600)), 0) << "a held picture was drawn again";
  EXPECT_TRUE(shows(title_pic, 2, 0, 0)) << "the hold ended while the damage was watched";

  // Resized while the picture holds: the whole picture at the largest factor that fits,
  // centred, black around it.
  struct size_case {
    int w, h, k, x, y;
  };
  const size_case sizes[] = {
      {1000, 700, 1, 180, 150}, {1600, 1000, 2, 160, 100}, {1920, 1200, 3, 0, 0},
      {2000, 1250, 3, 40, 25},  {640, 400, 1, 0, 0},
  };
  for (const size_case& c : sizes) {
    // At the screen's corner (a screenshot sees only what lies on the screen).
    xdotool("windowmove " + std::to_string(win) + " 0 0 windowsize " + std::to_string(win) + " " +
            std::to_string(c.w) + " " + std::to_string(c.h));
    EXPECT_TRUE(wait_for([&] { return shows(title_pic, c.k, c.x, c.y); }, 3))
        << "not whole after a resize to " << c.w << "x" << c.h;
  }
  xdotool("windowsize " + std::to_string(win) + " 1280 800");

  ASSERT_TRUE(wait_for([&] { return shows(face, 2, 0, 0); }, 45))
      << "the face of scene 25 never showed";
  xdotool("windowfocus --sync " + std::to_string(win) + " key x");
  EXPECT_EQ(status(10), 0);
}

INSTANTIATE_TEST_SUITE_P(, window_draws, ::testing::Values("", "gpu"),
                         [](const auto& p) { return std::string(*p.param ? p.param : "chosen"); });

// At home on the desktop, as a window manager and a taskbar read it (xprop): until the
// screen opens the title is the desktop entry's name; the window's class is the one the
// entry names in StartupWMClass, which ties the window to its launcher; its icon is the
// installed 64x64 one, pixel for pixel.
TEST_F(window, names_itself_as_its_desktop_entry_does_and_shows_the_installed_icon) {
  std::ifstream in(MORV_DESKTOP_ENTRY);
  std::map<std::string, std::string> entry;
  for (std::string line; std::getline(in, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos)
      entry[line.substr(0, eq)] = line.substr(eq + 1);
  ASSERT_EQ(entry["Name"], "Varnolith");
  ASSERT_FALSE(entry["StartupWMClass"].empty()) << "the desktop entry names no window class";
  start();
  EXPECT_EQ(title(), entry["Name"] + "\n") << "read during the start-up lines";
  EXPECT_EQ(xprop("WM_CLASS"), "WM_CLASS(STRING) = \"" + entry["StartupWMClass"] + "\", \"" +
                                   entry["StartupWMClass"] + "\"\n");

  // _NET_WM_ICON: width, height, then one ARGB word a pixel, after the "=" asked for.
  std::istringstream icon(xprop("-notype -f _NET_WM_ICON 32c '=$0+\\n' _NET_WM_ICON"));
  std::string name;
  std::getline(icon, name, '=');
  std::vector<unsigned long> words;
  for (std::string w; std::getline(icon, w, ',');) words.push_back(std::stoul(w));
  const std::string png = sh("convert '" MORV_ICON_64 "' rgb:-");
  ASSERT_EQ(png.size(), 64u * 64 * 3) << "ImageMagick did not read the installed icon";
  ASSERT_EQ(words.size(), 2 + 64u * 64) << "no 64x64 icon on the window";
  EXPECT_EQ(words[0], 64u);
  EXPECT_EQ(words[1], 64u);
  size_t wrong = 0;
  for (size_t i = 0; i < 64 * 64; ++i) {
    const unsigned long want = 0xFF000000ul | uint32_t(uint8_t(png[3 * i])) << 16 |
                               uint32_t(uint8_t(png[3 * i + 1])) << 8 | uint8_t(png[3 * i + 2]);
    wrong += words[2 + i] != want;
  }
  EXPECT_EQ(wrong, 0u) << "pixels of the window's icon unlike the installed icon's";
  close_window();
  EXPECT_EQ(status(15), 0);
}

TEST_F(window, closing_the_window_ends_it_with_status_0) {
  start();
  // Once the screen is open (scene 1, the colour-5 screen).
  ASSERT_TRUE(wait_for([&] { return title() == std::string(TITLE) + "\n"; }, 20));
  close_window();
  EXPECT_EQ(status(10), 0);
}

TEST_F(window, f11_and_alt_enter_switch_desktop_fullscreen_under_a_window_manager) {
  start_window_manager();
  start();
  ASSERT_TRUE(wait_for([&] { return title() == std::string(TITLE) + "\n"; }, 20));
  const auto is = [&](int w, int h) {
    return [=, this] { return window_size().w == w && window_size().h == h; };
  };
  EXPECT_TRUE(wait_for(is(1280, 800), 5));
  xdotool("windowfocus --sync " + std::to_string(win) + " key F11");
  EXPECT_TRUE(wait_for(is(SCREEN_W, SCREEN_H), 5)) << "F11 did not switch to fullscreen";
  xdotool("windowfocus --sync " + std::to_string(win) + " key alt+Return");
  EXPECT_TRUE(wait_for(is(1280, 800), 5)) << "Alt+Enter did not switch back";
  xdotool("windowfocus --sync " + std::to_string(win) + " key alt+KP_Enter");
  EXPECT_TRUE(wait_for(is(SCREEN_W, SCREEN_H), 5))
      << "Alt+keypad Enter did not switch to fullscreen";
  EXPECT_EQ(status(0.3), -1) << "a fullscreen switch ended it";
  close_window();
  EXPECT_EQ(status(10), 0);
}

// Without a module that loads: the failure lines below the start-up lines, light grey on
// black in the window, a key taken by the wait, then the screen, and a key ends it (with
// status 1, as after any failed start-up).
TEST_F(window, shows_the_failure_lines_and_waits_for_a_key_in_the_window) {
  std::vector<platform::Cell> console(platform::CELLS, platform::Cell{32, 7});
  const char* lines[] = {"Morvelandrix", "Varnolith", "", "Please Wait..."};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; lines[r][c]; ++c) console[r * 80 + c] = platform::Cell{uint8_t(lines[r][c]), 7};
  std::vector<uint8_t> want(size_t(platform::RASTER_W) * 400 * 3);
  platform::rasterise(console.data(), want.data());
  want.resize(size_t(platform::RASTER_W) * 32 * 3);  // the four lines' rows
  const auto error_line_shows = [&] {
    const std::vector<uint8_t> top = top_rows(5);
    if (top.size() != want.size() + size_t(platform::RASTER_W) * 8 * 3) return false;
    if (!std::equal(want.begin(), want.end(), top.begin())) return false;
    return std::any_of(top.begin() + std::ptrdiff_t(want.size()), top.end(),
                       [](uint8_t b) { return b == 0xAA; });  // light grey letters
  };

  start({"--module", "absent.xm"});
  ASSERT_TRUE(wait_for(error_line_shows, 20)) << "no failure line under the start-up lines";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(title(), std::string(TITLE) + "\n") << "the screen opened without the key";
  xdotool("windowfocus --sync " + std::to_string(win) + " key x");
  ASSERT_TRUE(wait_for([&] { return title() == std::string(TITLE) + "\n"; }, 20))
      << "the key did not end the wait";
  EXPECT_EQ(status(0.5), -1) << "the key that ended the wait ended the program";
  xdotool("windowfocus --sync " + std::to_string(win) + " key x");
  EXPECT_EQ(status(10), 1);
}

TEST_F(window, closing_it_during_the_start_up_lines_ends_it_at_the_first_key_test) {
  start();
  close_window();
  EXPECT_TRUE(wait_for([&] { return find_window() == 0; }, 5)) << "the window stayed";
  EXPECT_EQ(status(15), 0);
}

// Every signal whose default action ends the process, sent while the window shows: the
// program ends of that very signal (the one fatal-signal path, as in the terminal and the
// exports). Four windows at a time, each from a folder of its own.
TEST_F(window, every_fatal_signal_ends_it_with_that_signal) {
  std::vector<int> signals(platform::FATAL_SIGNALS,
                           platform::FATAL_SIGNALS + platform::FATAL_SIGNAL_COUNT);
  signals.insert(signals.end(), {SIGRTMIN, SIGRTMAX});
  for (size_t first = 0; first < signals.size(); first += 4) {
    std::vector<std::pair<int, pid_t>> batch;
    for (size_t i = first; i < std::min(signals.size(), first + 4); ++i) {
      const fs::path at = dir / ("sig" + std::to_string(signals[i]));
      fs::create_directories(at);
      fs::copy_file(dir / "varnolith.xm", at / "varnolith.xm");
      batch.emplace_back(signals[i],
                         spawn(at, {MORV_DEMOTEXT, "--window"},
                               {"DISPLAY=" + x->name(), "MORV_NO_SOUND=1",
                                "ASAN_OPTIONS=detect_leaks=0", "SDL_AUDIODRIVER=dummy"}));
    }
    for (const auto& [sig, child] : batch) {
      SCOPED_TRACE(strsignal(sig));
      const std::string ask =
          "DISPLAY=" + x->name() + " xdotool search --onlyvisible --pid " + std::to_string(child);
      EXPECT_TRUE(wait_for([&] { return !sh(ask).empty(); }, 30)) << "no window";
      ::kill(child, sig);
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), sig);
      }
    }
  }
}

}  // namespace
