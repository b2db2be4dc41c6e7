// term_pace: plays the real program in a pseudo-terminal and measures what it costs and
// how evenly its frames come: the CPU time of the whole process (all its threads, from
// getrusage of the child), the times at which frames reach the terminal, and how soon it
// ends after a key.
//
//   term_pace [--colours 16|256|truecolor] [--size COLSxROWS] [--key-after SECONDS]
//             DIR [PROGRAM]
//
// Runs PROGRAM (default ./demotext) in DIR with MORV_NO_SOUND=1, TERM=xterm-256color and
// the colour mode given, in a pseudo-terminal of the size given (80x50), and drains the
// terminal as a terminal would. A frame is seen when the start of a synchronized update
// (CSI ? 2026 h) arrives. Without --key-after the presentation plays to its end; with it a
// key is typed that many seconds after the first frame, and the time until the terminal
// is given back (CSI ? 1049 l) and until the process has ended are reported.
//
// Frame intervals are reported over the drawing scenes only: an interval longer than
// 100 ms spans a scene that draws nothing and is left out (their number is printed).
// Frames that change nothing write nothing, so they cannot be seen here.
//
// The CPU time and the context switches of all the program's threads are also sampled
// every 50 ms (/proc/PID/task/*/schedstat and status) and reported per second of the
// drawing scenes (a sample interval in which a frame came) and of the scenes that wait
// for the music (one more than 150 ms from any frame), for the whole process and split
// into the main thread and the others (the sound output's).
#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double pick(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// CPU nanoseconds and context switches (voluntary and not) of all threads of pid, and of
// its main thread (the one whose id is pid) alone.
struct Usage {
  double t = 0;
  double cpu_ns = 0;
  double switches = 0;
  double main_cpu_ns = 0;
  double main_switches = 0;
};
Usage sample(pid_t pid, double t) {
  Usage u;
  u.t = t;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return u;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const bool main = std::atoi(e->d_name) == pid;
    std::ifstream st(base + "/" + e->d_name + "/schedstat");
    double ns = 0;
    if (!(st >> ns)) ns = 0;
    std::ifstream status(base + "/" + e->d_name + "/status");
    std::string line;
    double switches = 0;
    while (std::getline(status, line))
      if (line.find("ctxt_switches:") != std::string::npos)
        switches += std::atof(line.substr(line.find(':') + 1).c_str());
    u.cpu_ns += ns;
    u.switches += switches;
    if (main) u.main_cpu_ns = ns, u.main_switches = switches;
  }
  closedir(d);
  return u;
}

int usage() {
  std::fprintf(stderr,
               "usage: term_pace [--colours 16|256|truecolor] [--size COLSxROWS] "
               "[--key-after SECONDS] DIR [PROGRAM]\n");
  return 2;
}

struct Options {
  std::string colours = "256", dir, program = "./demotext";
  int cols = 80, rows = 50;
  double key_after = -1;
};

// False for a command line that does not fit the usage.
bool parse(int argc, char** argv, Options& o) {
  int pos = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--colours" && i + 1 < argc) {
      o.colours = argv[++i];
    } else if (a == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &o.cols, &o.rows) != 2) return false;
    } else if (a == "--key-after" && i + 1 < argc) {
      o.key_after = std::atof(argv[++i]);
    } else if (pos == 0) {
      o.dir = a, ++pos;
    } else if (pos == 1) {
      o.program = a, ++pos;
    } else {
      return false;
    }
  }
  return !o.dir.empty();
}

// The program started on a pseudo-terminal of the size asked for; its pid (negative when
// forkpty failed) and the terminal's side in master.
pid_t start(const Options& o, int& master) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(o.cols);
  ws.ws_row = static_cast<unsigned short>(o.rows);
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid != 0) return pid;
  if (chdir(o.dir.c_str()) != 0) _exit(127);
  setenv("TERM", "xterm-256color", 1);
  setenv("MORV_COLORS", o.colours.c_str(), 1);
  setenv("MORV_NO_SOUND", "1", 1);
  unsetenv("TMUX");
  unsetenv("STY");
  unsetenv("COLORTERM");
  execl(o.program.c_str(), o.program.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// What the terminal saw of one run: when frames began, the key and its answers (negative
// where none came), the exit status and the usage samples.
struct Run {
  std::vector<double> frames;
  double key_at = -1, given_back_at = -1, ended_at = -1;
  int status = 0;
  std::vector<Usage> samples;
};

// Drains the terminal as a terminal would until the program closes it or ends, typing
// the key when it is due and sampling the threads' usage every 50 ms.
Run drain(pid_t pid, int master, double key_after) {
  static const char START[] = "\x1b[?2026h", GIVEN_BACK[] = "\x1b[?1049l";
  Run run;
  std::string tail;  // the end of the last read, for a marker split across two reads
  char buf[1 << 16];
  for (;;) {
    if (run.samples.empty() || now_s() - run.samples.back().t >= 0.05)
      run.samples.push_back(sample(pid, now_s()));
    pollfd p{master, POLLIN, 0};
    const int r = poll(&p, 1, 1);
    const double t = now_s();
    if (r > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0 && errno != EINTR && errno != EAGAIN) break;  // the program closed the pty
      if (n > 0) {
        std::string s = tail + std::string(buf, static_cast<size_t>(n));
        for (size_t at = s.find(START); at != std::string::npos; at = s.find(START, at + 1))
          if (at + sizeof START - 1 > tail.size()) run.frames.push_back(t);
        if (run.given_back_at < 0 && s.find(GIVEN_BACK) != std::string::npos) run.given_back_at = t;
        tail = s.substr(s.size() > 8 ? s.size() - 8 : 0);
      }
    }
    if (key_after >= 0 && run.key_at < 0 && !run.frames.empty() &&
        t - run.frames.front() >= key_after) {
      if (write(master, "x", 1) == 1) run.key_at = now_s();
      run.given_back_at = -1;
    }
    if (waitpid(pid, &run.status, WNOHANG) == pid) {
      run.ended_at = now_s();
      break;
    }
  }
  if (run.ended_at < 0) {
    waitpid(pid, &run.status, 0);
    run.ended_at = now_s();
  }
  return run;
}

// The status, the whole process's CPU time over the wall time, and the frame intervals.
void report_process(const Options& o, const Run& run, double wall) {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  const double user = static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6;
  const double sys = static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6;
  std::vector<double> gaps;
  int waits = 0;
  for (size_t i = 1; i < run.frames.size(); ++i) {
    const double g = (run.frames[i] - run.frames[i - 1]) * 1000;
    if (g > 100)
      ++waits;
    else
      gaps.push_back(g);
  }
  std::printf("colours %s, %dx%d, status %d\n", o.colours.c_str(), o.cols, o.rows,
              WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status));
  std::printf("wall %.2f s, cpu %.2f s (user %.2f, sys %.2f): %.2f %% of one core\n", wall,
              user + sys, user, sys, 100 * (user + sys) / wall);
  std::printf(
      "frames seen %zu; intervals (ms, %d spanning a wait left out): median %.2f, "
      "p5 %.2f, p95 %.2f, p99 %.2f, max %.2f\n",
      run.frames.size(), waits, pick(gaps, 0.5), pick(gaps, 0.05), pick(gaps, 0.95),
      pick(gaps, 0.99), pick(gaps, 1.0));
}

// The samples summed over the drawing scenes or the waiting ones: all threads, and the
// main one.
struct Span {
  double s = 0, cpu = 0, sw = 0, main_cpu = 0, main_sw = 0;
  void add(const Usage& a, const Usage& b) {
    s += b.t - a.t, cpu += b.cpu_ns - a.cpu_ns, sw += b.switches - a.switches;
    main_cpu += b.main_cpu_ns - a.main_cpu_ns, main_sw += b.main_switches - a.main_switches;
  }
  double percent(double ns) const { return ns / 1e7 / std::max(s, 1e-9); }
  double per_s(double n) const { return n / std::max(s, 1e-9); }
};

// Per second of drawing and of waiting, from the samples.
void report_threads(const Run& run) {
  const std::vector<double>& frames = run.frames;
  Span draw, wait;
  for (size_t i = 1; i < run.samples.size(); ++i) {
    const Usage &a = run.samples[i - 1], &b = run.samples[i];
    if (frames.empty() || a.t < frames.front() || b.t > frames.back()) continue;
    const auto first = std::lower_bound(frames.begin(), frames.end(), a.t - 0.15);
    const bool near = first != frames.end() && *first <= b.t + 0.15;
    const auto in = std::lower_bound(frames.begin(), frames.end(), a.t);
    const bool drawn = in != frames.end() && *in <= b.t;
    if (drawn)
      draw.add(a, b);
    else if (!near)
      wait.add(a, b);
  }
  std::printf(
      "drawing: %.1f s, cpu %.2f %% of one core, %.0f context switches/s; waiting: %.1f s, "
      "cpu %.2f %%, %.0f context switches/s\n",
      draw.s, draw.percent(draw.cpu), draw.per_s(draw.sw), wait.s, wait.percent(wait.cpu),
      wait.per_s(wait.sw));
  std::printf(
      "  main thread: drawing %.2f %%, %.0f switches/s; waiting %.2f %%, %.0f switches/s; "
      "the others: drawing %.2f %%, %.0f/s; waiting %.2f %%, %.0f/s\n",
      draw.percent(draw.main_cpu), draw.per_s(draw.main_sw), wait.percent(wait.main_cpu),
      wait.per_s(wait.main_sw), draw.percent(draw.cpu - draw.main_cpu),
      draw.per_s(draw.sw - draw.main_sw), wait.percent(wait.cpu - wait.main_cpu),
      wait.per_s(wait.sw - wait.main_sw));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) return usage();
  int master = -1;
  const double t0 = now_s();
  const pid_t pid = start(o, master);
  if (pid < 0) {
    std::perror("forkpty");
    return 1;
  }
  const Run run = drain(pid, master, o.key_after);
  report_process(o, run, run.ended_at - t0);
  report_threads(run);
  if (run.key_at >= 0)
    std::printf("key to terminal given back %.1f ms, key to end of process %.1f ms\n",
                run.given_back_at >= 0 ? (run.given_back_at - run.key_at) * 1000 : -1.0,
                (run.ended_at - run.key_at) * 1000);
  return 0;
}
