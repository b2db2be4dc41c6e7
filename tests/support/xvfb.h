// xvfb: an X server of a test's or a bench's own, on a display nobody uses.
//
// Xvfb picks a free display itself (-displayfd) and writes its number on a pipe, so that
// several runs at once never meet on one display. The server dies with the process that
// started it; the caller stops it by its process id (SIGTERM, then waitpid).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

namespace testx {

// Starts Xvfb with one screen of `screen` (WxHxDEPTH), without TCP, and -noreset when
// asked (the server keeps its state when its last client goes); the display's name
// (":N"), or "" when it does not start. pid: the server's process (-1 when none began).
inline std::string start_xvfb(pid_t& pid, const std::string& screen, bool noreset = false) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", noreset ? "-noreset" : static_cast<char*>(nullptr),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string name;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') name += c;
  ::close(fds[0]);
  return name.empty() ? "" : ":" + name;
}

}  // namespace testx
