// term_probe: a small program for the terminal tests. It opens the terminal screen,
// shows two frames and waits for a key, like the demo does, and leaves marker files in
// DIR for the test to follow it.
//
//   term_probe show DIR    frames 1 and 2, then DIR/shown (holding the pid), then waits
//                          for a key, says the screen's notice (if any) on stderr and
//                          exits 0.
//   term_probe early DIR   raw keyboard from the start: writes a line, DIR/ready, waits
//                          1.5 s on the ordinary console, then opens the screen and writes
//                          DIR/early "key" when the key typed meanwhile is waiting.
//   term_probe job DIR     runs "term_probe show DIR" as a shell with job control would:
//                          in a process group of its own, in the terminal's foreground,
//                          so that a stop takes effect; writes DIR/stopped when it stops,
//                          and exits with its status (128 + the signal when killed).
//   term_probe frame N     the cells of frame N (1 or 2) as text, one cell a line, for
//                          the test to compare with (character code, attribute).
//   term_probe palette FILE
//                          asks the terminal for its 16 palette entries (OSC 4 queries)
//                          and writes each answer to FILE, one a line ("N rgb:..."), or
//                          "N none" where none came within a second.
//   term_probe tbf DIR FILE N
//                          frames N-8 to N of the .tbf file FILE, 24 ms apart, as the demo
//                          writes them; then DIR/shown and waits for a key.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/tbf.h"
#include "platform/terminal_screen.h"

namespace {

using platform::Cell;

void make_frame(int n, Cell* cells) {
  static const uint8_t GLYPHS[] = {32, 176, 177, 178, 219, 220, 221, 222, 223, 254};
  for (int r = 0; r < platform::ROWS; ++r)
    for (int c = 0; c < platform::COLS; ++c) {
      Cell& cell = cells[r * platform::COLS + c];
      if (n == 1) {
        cell = Cell{32, 0x10};
      } else {
        cell.ch = GLYPHS[(c + r) % 10];
        cell.attr = static_cast<uint16_t>(((r + c / 10) % 16) << 4 | (c * 7 + r) % 16);
      }
    }
}

void mark(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The parent stays in the group of the shell that started it, which keeps the child's
// group from being orphaned; the child takes the foreground itself before it touches the
// terminal, so that it is never a background job writing to it.
int run_job(char* self, const std::string& dir) {
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    signal(SIGTTOU, SIG_IGN);
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    signal(SIGTTOU, SIG_DFL);
    char show[] = "show";
    char* args[] = {self, show, const_cast<char*>(dir.c_str()), nullptr};
    execv(self, args);
    _exit(127);
  }
  setpgid(child, child);
  int status = 0;
  while (waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status))
    mark(dir + "/stopped", "1");
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(STDIN_FILENO, getpgrp());
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The terminal's answers to OSC 4 queries of entries 0 to 15, read in raw mode.
int query_palette(const std::string& file) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return 1;
  termios saved, raw;
  tcgetattr(fd, &saved);
  raw = saved;
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  std::ofstream out(file);
  for (int n = 0; n < 16; ++n) {
    const std::string q = "\x1b]4;" + std::to_string(n) + ";?\x07";
    if (::write(fd, q.data(), q.size()) < 0) break;
    std::string answer;
    for (;;) {  // up to BEL or ST
      pollfd p{fd, POLLIN, 0};
      char ch;
      if (poll(&p, 1, 1000) <= 0 || ::read(fd, &ch, 1) != 1) break;
      if (ch == '\x07' || (ch == '\\' && !answer.empty() && answer.back() == '\x1b')) break;
      answer += ch;
    }
    const size_t rgb = answer.find("rgb:");
    out << n << " " << (rgb == std::string::npos ? "none" : answer.substr(rgb)) << "\n";
  }
  tcsetattr(fd, TCSANOW, &saved);
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "frame") {
    Cell cells[platform::CELLS];
    make_frame(std::atoi(argv[2]), cells);
    for (const Cell& c : cells) std::printf("%d %d\n", c.ch, c.attr);
    return 0;
  }
  const std::string dir = argv[2];
  if (mode == "job") return run_job(argv[0], dir);
  if (mode == "palette") return query_palette(dir);
  auto made = platform::make_terminal_screen();
  if (!made.screen) {
    std::fprintf(stderr, "term_probe: %s\n", made.error.c_str());
    return 1;
  }
  platform::Screen& s = *made.screen;
  if (mode == "early") {
    s.clear_console();
    s.write_line("early");
    mark(dir + "/ready", "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    s.open_screen("Morvelandrix Textmodesystem");
    mark(dir + "/early", s.key_waiting() ? "key" : "none");
    s.close();
    return 0;
  }
  s.clear_console();
  s.write_line("term_probe");
  s.open_screen("Morvelandrix Textmodesystem");
  if (mode == "tbf" && argc >= 5) {
    const auto frames = platform::read_tbf(argv[3]);
    const int n = std::atoi(argv[4]);
    if (n < 0 || n >= static_cast<int>(frames.size())) return 1;
    for (int i = std::max(0, n - 8); i <= n; ++i) {
      s.write_frame(frames[i].data());
      std::this_thread::sleep_for(std::chrono::milliseconds(24));
    }
    mark(dir + "/shown", std::to_string(getpid()));
    s.wait_key();
    s.close();
    return 0;
  }
  Cell cells[platform::CELLS];
  make_frame(1, cells);
  s.write_frame(cells);
  make_frame(2, cells);
  s.write_frame(cells);
  mark(dir + "/shown", std::to_string(getpid()));
  s.wait_key();
  s.close();
  if (!made.notice.empty()) std::fprintf(stderr, "%s\n", made.notice.c_str());
  return 0;
}
