// window_pace: the real program in a window and in a terminal side by side, in one run:
// what each costs while it draws and while a picture holds, its peak memory, how many
// frames it shows and how evenly.
//
//   window_pace [--load N] [--seconds S] [--server-nice N] DIR [PROGRAM]
//
// Starts its own Xvfb (2600x850, 24-bit, room for two windows of 1280x800 side by side) and, at the
// same moment, three plays of PROGRAM (default ./demotext) in DIR with MORV_NO_SOUND=1: in a window
// drawn in software (MORV_WINDOW_DRAW=software), in a window drawn by SDL's renderer
// (MORV_WINDOW_DRAW=gpu, which under Xvfb is Mesa's llvmpipe) and in an 80x50 pseudo-terminal
// (TERM=xterm-256color, drained as a terminal would). With --load N it also keeps N processes
// spinning, for a busy machine; with --server-nice N (root) the X server's threads run at
// that nice value, to tell the server's waits from the program's. After S seconds (default
// 70) it stops them all.
//
// What is measured, with the project's varnolith.xm (docs/scenes.md; times from the start
// of each process, which opens its screen after the 3.1 s start-up pause):
//   - CPU time of the whole process, all its threads (the sum of /proc/PID/task/*/schedstat),
//     while the stars draw (scene 8, 38 s to 66 s) and while the title holds (scene 3,
//     9 s to 17 s), in % of one core;
//   - of that, while the title holds, the main thread's own CPU and how often a second it
//     sleeps and wakes (its context switches; the rest is the music's thread);
//   - while the stars draw, how long the main thread (which draws the frames) was runnable
//     but waited for a processor (the run delay of its schedstat), in ms a second, and the
//     same of all the X server's threads, with their CPU;
//   - the peak resident memory (VmHWM);
//   - frames seen during scene 8, and the intervals between them (median, 95th percentile,
//     largest): the software window's frame is its put that asks for a completion (one a
//     frame, the last of its rectangles), seen through the X server's RECORD extension at
//     the server's own time stamp, so that every frame the program made counts once however
//     the busy server split or bunched its drawing; the gpu window's is the server's damage
//     to the window at the server's stamp (the rectangles of one frame, sent together,
//     count once); a terminal's the start of a synchronized update when it is read.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/record.h>
#include <X11/extensions/shmproto.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/xvfb.h"

namespace {

constexpr double DRAW_FROM = 38, DRAW_TO = 66;  // scene 8, the stars
constexpr double WAIT_FROM = 9, WAIT_TO = 17;   // scene 3, the title holding
constexpr double SAME_FRAME_S = 0.003;          // damage this close together is one frame

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Play {
  std::string name;
  pid_t pid = -1;
  int pty = -1;       // the terminal's side, for the terminal play
  Window window = 0;  // the window, once found
  Damage damage = 0;
  bool by_puts = false;  // frames counted by its completed puts, not by the damage
  double started = 0;
  double cpu[4] = {};         // at WAIT_FROM, WAIT_TO, DRAW_FROM, DRAW_TO
  double main_cpu[4] = {};    // the same, of the main thread alone
  double main_delay[4] = {};  // the main thread's run delay so far
  long wakes[4] = {};         // the main thread's context switches so far
  bool sampled[4] = {};
  long peak_kb = 0;
  std::vector<double> frames;  // times from the start
  std::string tail;            // the end of the last read from the terminal
};

// The main thread's (whose id is the process's) CPU time and its time spent runnable but
// waiting for a processor (the scheduler's run delay), in seconds.
struct ThreadTimes {
  double run = 0, delay = 0;
};

ThreadTimes times_of(const std::string& schedstat) {
  std::ifstream f(schedstat);
  double run = 0, delay = 0;
  return f >> run >> delay ? ThreadTimes{run / 1e9, delay / 1e9} : ThreadTimes{};
}

// The ids of a process's threads as they are now; none where it has gone.
std::vector<pid_t> threads_of(pid_t pid) {
  std::vector<pid_t> ids;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return ids;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ids.push_back(pid_t(std::atoi(e->d_name)));
  closedir(d);
  return ids;
}

// The same summed over all the threads of a process.
ThreadTimes process_times(pid_t pid) {
  ThreadTimes all;
  for (const pid_t t : threads_of(pid)) {
    const ThreadTimes one =
        times_of("/proc/" + std::to_string(pid) + "/task/" + std::to_string(t) + "/schedstat");
    all.run += one.run;
    all.delay += one.delay;
  }
  return all;
}

// Every thread of a process at nice value n; false where one could not be set (or it has
// gone).
bool renice_all(pid_t pid, int n) {
  const std::vector<pid_t> ids = threads_of(pid);
  bool all = !ids.empty();
  for (const pid_t t : ids) all = setpriority(PRIO_PROCESS, id_t(t), n) == 0 && all;
  return all;
}

double cpu_s(pid_t pid) {
  return process_times(pid).run;
}

ThreadTimes main_times(pid_t pid) {
  const std::string p = std::to_string(pid);
  return times_of("/proc/" + p + "/task/" + p + "/schedstat");
}

// How often the main thread has gone to sleep and been woken (or been put aside), in all.
long main_switches(pid_t pid) {
  const std::string p = std::to_string(pid);
  std::ifstream f("/proc/" + p + "/task/" + p + "/status");
  long n = 0;
  for (std::string line; std::getline(f, line);)
    if (line.find("ctxt_switches:") != std::string::npos)
      n += std::atol(line.c_str() + line.find(':') + 1);
  return n;
}

long peak_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

pid_t spawn_window(const std::string& dir, const std::string& program, const std::string& display,
                   const char* draw) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (chdir(dir.c_str()) != 0) _exit(127);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  setenv("DISPLAY", display.c_str(), 1);
  setenv("MORV_NO_SOUND", "1", 1);
  setenv("MORV_WINDOW_DRAW", draw, 1);
  execl(program.c_str(), program.c_str(), "--window", static_cast<char*>(nullptr));
  _exit(127);
}

pid_t spawn_terminal(const std::string& dir, const std::string& program, int& master) {
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 50;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (chdir(dir.c_str()) != 0) _exit(127);
  setenv("TERM", "xterm-256color", 1);
  setenv("MORV_NO_SOUND", "1", 1);
  unsetenv("DISPLAY");
  unsetenv("TMUX");
  unsetenv("STY");
  unsetenv("COLORTERM");
  execl(program.c_str(), program.c_str(), "--terminal", static_cast<char*>(nullptr));
  _exit(127);
}

// The top-level window whose _NET_WM_PID is pid and that is mapped, or 0.
Window window_of(Display* d, pid_t pid) {
  const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XWindowAttributes a{};
    if (XGetWindowProperty(d, kids[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr && items == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid &&
        XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
      found = kids[i];
    if (data) XFree(data);
  }
  if (kids) XFree(kids);
  return found;
}

// How long ago the X server stamped an event (in its milliseconds, which are those of
// the monotonic clock): a frame's time is when the server drew it, not when this
// process, as busy as the rest, came round to reading it.
double age_s(Time stamp) {
  const auto now_ms = static_cast<uint32_t>(static_cast<int64_t>(now_s() * 1000));
  const uint32_t age = now_ms - static_cast<uint32_t>(stamp);
  return age < 60000 ? age / 1000.0 : 0;
}

void add_frame(Play& p, double t) {
  if (p.frames.empty() || t - p.frames.back() > SAME_FRAME_S) p.frames.push_back(t);
}

// The requests of every client that put a shared-memory image, as the X server handled
// them: a software window's frames (window_screen_xshm.cpp asks for a completion on the
// last put of each frame, and only there). Only those requests are recorded, so the
// server copies nothing else (an OpenGL window's whole images) to the bench.
struct Recorder {
  Display* data = nullptr;  // the connection the recorded requests come on
  XRecordContext context = 0;
  std::vector<Play>* plays = nullptr;
  double t0 = 0;  // the plays' start, on the monotonic clock
};

// One recorded request: a put with its completion asked for is a frame of the play whose
// window it drew into, at the server's stamp.
void on_request(XPointer closure, XRecordInterceptData* r) {
  auto& rec = *reinterpret_cast<Recorder*>(closure);
  // xShmPutImageReq: the drawable at byte 4, sendEvent at byte 30 (client byte order: here).
  if (r->category == XRecordFromClient && r->data_len * 4 >= sizeof(xShmPutImageReq)) {
    xShmPutImageReq req;
    std::memcpy(&req, r->data, sizeof req);
    if (req.sendEvent) {
      const double at = now_s() - rec.t0 - age_s(r->server_time);
      for (Play& p : *rec.plays)
        if (p.by_puts && p.window != 0 && req.drawable == p.window) p.frames.push_back(at);
    }
  }
  XRecordFreeData(r);
}

// Starts recording the shared-memory puts of every client on the display; false where
// the server has no RECORD or no MIT-SHM.
bool start_recording(const std::string& display, Recorder& rec) {
  Display* control = XOpenDisplay(display.c_str());
  rec.data = XOpenDisplay(display.c_str());
  int major = 0, event = 0, error = 0, version[2] = {0, 0};
  if (control == nullptr || rec.data == nullptr ||
      !XRecordQueryVersion(control, &version[0], &version[1]) ||
      !XQueryExtension(control, "MIT-SHM", &major, &event, &error))
    return false;
  XRecordRange* range = XRecordAllocRange();
  range->ext_requests.ext_major = {static_cast<unsigned char>(major),
                                   static_cast<unsigned char>(major)};
  range->ext_requests.ext_minor = {X_ShmPutImage, X_ShmPutImage};
  XRecordClientSpec all = XRecordAllClients;
  rec.context = XRecordCreateContext(control, XRecordFromServerTime, &all, 1, &range, 1);
  XFree(range);
  XSync(control, False);
  // The control connection stays open, unread: the context is its resource.
  return rec.context != 0 && XRecordEnableContextAsync(rec.data, rec.context, on_request,
                                                       reinterpret_cast<XPointer>(&rec)) != 0;
}

double pick(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void report(const Play& p) {
  std::vector<double> gaps;
  int frames = 0;
  for (size_t i = 0; i < p.frames.size(); ++i) {
    if (p.frames[i] < DRAW_FROM || p.frames[i] >= DRAW_TO) continue;
    ++frames;
    if (i > 0 && p.frames[i - 1] >= DRAW_FROM)
      gaps.push_back((p.frames[i] - p.frames[i - 1]) * 1e3);
  }
  const auto pct = [&](int a, int b, double span) {
    return p.sampled[a] && p.sampled[b] ? 100 * (p.cpu[b] - p.cpu[a]) / span : -1.0;
  };
  const double wait = WAIT_TO - WAIT_FROM;
  const double main_wait =
      p.sampled[0] && p.sampled[1] ? 100 * (p.main_cpu[1] - p.main_cpu[0]) / wait : -1;
  const double delay = p.sampled[2] && p.sampled[3]
                           ? 1e3 * (p.main_delay[3] - p.main_delay[2]) / (DRAW_TO - DRAW_FROM)
                           : -1;
  std::printf("%-18s %8.2f %% %9.2f %% %8.2f %% %7.0f/s %9.2f %7.1f MB %7d %8.2f %7.2f %7.2f\n",
              p.name.c_str(), pct(2, 3, DRAW_TO - DRAW_FROM), pct(0, 1, wait), main_wait,
              double(p.wakes[1] - p.wakes[0]) / wait, delay, double(p.peak_kb) / 1024, frames,
              pick(gaps, 0.5), pick(gaps, 0.95), pick(gaps, 1.0));
}

int usage() {
  std::fprintf(stderr,
               "usage: window_pace [--load N] [--seconds S] [--server-nice N] DIR [PROGRAM]\n");
  return 2;
}

struct Options {
  std::string dir, program = "./demotext";
  int load = 0;
  double seconds = 70;
  int server_nice = 0;
};

// False for a command line that does not fit the usage. The program's path is made
// absolute, since each play runs it from DIR.
bool parse(int argc, char** argv, Options& o) {
  int pos = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--load" && i + 1 < argc)
      o.load = std::atoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc)
      o.seconds = std::atof(argv[++i]);
    else if (a == "--server-nice" && i + 1 < argc)
      o.server_nice = std::atoi(argv[++i]);
    else if (pos == 0)
      o.dir = a, ++pos;
    else if (pos == 1)
      o.program = a, ++pos;
    else
      return false;
  }
  if (o.dir.empty() || o.seconds < DRAW_TO) return false;
  if (o.program.find('/') == std::string::npos) o.program = "./" + o.program;
  if (o.program[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) o.program = std::string(cwd) + "/" + o.program;
  }
  return true;
}

// n processes that keep a core busy each until killed (or this one ends).
std::vector<pid_t> start_spinners(int n) {
  std::vector<pid_t> spinners;
  for (int i = 0; i < n; ++i) {
    const pid_t s = fork();
    if (s == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (unsigned long k = 0;; ++k) asm volatile("" : "+r"(k));  // a loop kept
    }
    spinners.push_back(s);
  }
  return spinners;
}

// What the terminal play has written since the last look: a frame at each start of a
// synchronized update.
void read_terminal(Play& p, double at) {
  static const char START[] = "\x1b[?2026h";
  char buf[1 << 16];
  const ssize_t n = read(p.pty, buf, sizeof buf);
  if (n <= 0) return;
  const std::string s = p.tail + std::string(buf, size_t(n));
  for (size_t i = s.find(START); i != std::string::npos; i = s.find(START, i + 1))
    if (i + sizeof START - 1 > p.tail.size()) p.frames.push_back(at);
  p.tail = s.substr(s.size() > 8 ? s.size() - 8 : 0);
}

// The damage the server has reported to the windows, as frames at the server's stamps.
void read_damage(Display* d, int damage_event, std::vector<Play>& plays, double at) {
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != damage_event + XDamageNotify) continue;
    const auto& de = reinterpret_cast<const XDamageNotifyEvent&>(e);
    for (Play& p : plays)
      if (p.window != 0 && !p.by_puts && de.drawable == p.window)
        add_frame(p, at - age_s(de.timestamp));
  }
}

// A window play's window once it is mapped, moved to its side (x) and watched for
// damage; and every play's usage at each mark it has passed.
void look_at(Display* d, Play& p, int x, double at) {
  static const double marks[4] = {WAIT_FROM, WAIT_TO, DRAW_FROM, DRAW_TO};
  if (p.pty < 0 && p.window == 0 && (p.window = window_of(d, p.pid)) != 0) {
    // Side by side: a window under another is not drawn at all.
    XMoveWindow(d, p.window, x, 0);
    p.damage = XDamageCreate(d, p.window, XDamageReportRawRectangles);
    XFlush(d);
  }
  for (int k = 0; k < 4; ++k)
    if (!p.sampled[k] && at >= marks[k]) {
      p.cpu[k] = cpu_s(p.pid);
      const ThreadTimes t = main_times(p.pid);
      p.main_cpu[k] = t.run;
      p.main_delay[k] = t.delay;
      p.wakes[k] = main_switches(p.pid);
      p.sampled[k] = true;
    }
}

// The X server's threads while the stars draw: what it costs, and how long it waited for
// a processor (a window's frame reaches the screen only when the server gets to it).
struct Server {
  pid_t pid = -1;
  ThreadTimes at[2];  // at DRAW_FROM, DRAW_TO
  bool sampled[2] = {};
};

// The three plays (the terminal first), all started at one moment, watched for seconds.
std::vector<Play> play_all(const Options& o, Display* d, int damage_event,
                           const std::string& display, Server& server) {
  std::vector<Play> plays(3);
  plays[0].name = "terminal";
  plays[1].name = "window, software";
  plays[2].name = "window, gpu";
  plays[1].by_puts = true;
  Recorder rec;
  if (!start_recording(display, rec)) {
    std::fprintf(stderr,
                 "window_pace: no RECORD extension; the software window's frames by damage\n");
    plays[1].by_puts = false;
  }
  rec.plays = &plays;
  const double t0 = rec.t0 = now_s();
  plays[0].pid = spawn_terminal(o.dir, o.program, plays[0].pty);
  plays[1].pid = spawn_window(o.dir, o.program, display, "software");
  plays[2].pid = spawn_window(o.dir, o.program, display, "gpu");
  for (Play& p : plays) p.started = t0;
  for (double t = 0; t < o.seconds; t = now_s() - t0) {
    pollfd fds[3] = {{plays[0].pty, POLLIN, 0},
                     {ConnectionNumber(d), POLLIN, 0},
                     {rec.data != nullptr ? ConnectionNumber(rec.data) : -1, POLLIN, 0}};
    poll(fds, 3, 1);
    const double at = now_s() - t0;
    if (fds[0].revents & POLLIN) read_terminal(plays[0], at);
    read_damage(d, damage_event, plays, at);
    if (rec.context != 0) XRecordProcessReplies(rec.data);
    for (Play& p : plays) look_at(d, p, &p == &plays[1] ? 0 : 1300, at);
    for (int k = 0; k < 2; ++k)
      if (!server.sampled[k] && at >= (k == 0 ? DRAW_FROM : DRAW_TO)) {
        server.at[k] = process_times(server.pid);
        server.sampled[k] = true;
      }
  }
  for (Play& p : plays) {
    p.peak_kb = peak_kb(p.pid);
    kill(p.pid, SIGTERM);
  }
  for (Play& p : plays) waitpid(p.pid, nullptr, 0);
  return plays;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) return usage();

  pid_t xvfb = -1;
  const std::string display = testx::start_xvfb(xvfb, "2600x850x24");
  Display* d = display.empty() ? nullptr : XOpenDisplay(display.c_str());
  // A window can go between the listing and a question about it (SDL makes an OpenGL
  // window again): such a request fails, and the window is looked for again.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  int damage_event = 0, damage_error = 0;
  if (d == nullptr || !XDamageQueryExtension(d, &damage_event, &damage_error)) {
    std::fprintf(stderr, "window_pace: no Xvfb with the DAMAGE extension\n");
    return 1;
  }
  if (o.server_nice != 0 && !renice_all(xvfb, o.server_nice)) {
    std::fprintf(stderr, "window_pace: cannot set the X server's nice value\n");
    return 1;
  }
  const std::vector<pid_t> spinners = start_spinners(o.load);
  Server server;
  server.pid = xvfb;
  const std::vector<Play> plays = play_all(o, d, damage_event, display, server);
  for (pid_t s : spinners) kill(s, SIGKILL);
  for (pid_t s : spinners) waitpid(s, nullptr, 0);
  XCloseDisplay(d);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);

  std::printf("%ld cores, %d spinning beside; scene 8 %g-%g s, scene 3 %g-%g s\n",
              sysconf(_SC_NPROCESSORS_ONLN), o.load, DRAW_FROM, DRAW_TO, WAIT_FROM, WAIT_TO);
  std::printf("%-18s %10s %11s %10s %9s %9s %10s %7s %8s %7s %7s\n", "", "cpu drawing",
              "cpu waiting", "main thread", "its wakes", "run delay", "peak RSS", "frames",
              "median", "p95", "max");
  for (const Play& p : plays) report(p);
  if (server.sampled[0] && server.sampled[1]) {
    const double span = DRAW_TO - DRAW_FROM;
    std::printf("X server while the stars draw: %.2f %% of a core, run delay %.2f ms/s\n",
                100 * (server.at[1].run - server.at[0].run) / span,
                1e3 * (server.at[1].delay - server.at[0].delay) / span);
  }
  return 0;
}
