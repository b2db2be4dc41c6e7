// The renderer probe (see window_screen_draw.h) and the choice it informs.
//
// The child starts SDL's video with the hints this process set, makes a hidden window and
// the renderer SDL picks for it, and writes one line to a pipe: the renderer's name, 1 or
// 0 for SDL_RENDERER_ACCELERATED, and for OpenGL the driver's GL_RENDERER, separated by
// tabs. Its standard output and error go to /dev/null (a driver's own messages belong to
// the window that uses it), and it dies with this process.
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/window_screen_draw.h"

namespace platform {

namespace {

constexpr unsigned GL_RENDERER_NAME = 0x1F01;  // GL_RENDERER

[[noreturn]] void probe_and_exit(int out) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // This process's handlers are for its own screen; the child only dies.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    ::signal(sig, SIG_DFL);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) ::_exit(1);
  SDL_Window* w = SDL_CreateWindow("", 0, 0, 64, 40, SDL_WINDOW_HIDDEN);
  SDL_Renderer* r = w ? SDL_CreateRenderer(w, -1, 0) : nullptr;
  SDL_RendererInfo info;
  if (r == nullptr || SDL_GetRendererInfo(r, &info) != 0) ::_exit(1);
  std::string line =
      std::string(info.name) + '\t' + ((info.flags & SDL_RENDERER_ACCELERATED) ? '1' : '0') + '\t';
  if (std::strncmp(info.name, "opengl", 6) == 0) {
    using get_string = const unsigned char* (*)(unsigned);
    const auto gs = reinterpret_cast<get_string>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* s = gs ? gs(GL_RENDERER_NAME) : nullptr;
    if (s) line += reinterpret_cast<const char*>(s);
  }
  line += '\n';
  const bool sent = ::write(out, line.data(), line.size()) == ssize_t(line.size());
  ::_exit(sent ? 0 : 1);
}

bool contains_nocase(const std::string& s, const char* what) {
  std::string lower = s;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(what) != std::string::npos;
}

}  // namespace

RendererProbe start_renderer_probe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    probe_and_exit(fds[1]);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return {};
  }
  return RendererProbe{pid, fds[0]};
}

std::optional<RendererFacts> finish_renderer_probe(RendererProbe probe, int timeout_ms) {
  if (probe.pid < 0) return std::nullopt;
  std::string got;
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  const int64_t until = int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000 + timeout_ms;
  for (;;) {  // until the line ends, the child closes the pipe, or time is up
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    const int64_t left = until - (int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
    pollfd p{probe.fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(probe.fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
    if (got.find('\n') != std::string::npos) break;
  }
  ::close(probe.fd);
  ::kill(probe.pid, SIGKILL);  // gone already, or stuck
  while (::waitpid(probe.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  const size_t end = got.find('\n'), t1 = got.find('\t'), t2 = got.find('\t', t1 + 1);
  if (end == std::string::npos || t1 == std::string::npos || t2 == std::string::npos || t2 > end)
    return std::nullopt;
  return RendererFacts{got.substr(0, t1), got.substr(t1 + 1, t2 - t1 - 1) == "1",
                       got.substr(t2 + 1, end - t2 - 1)};
}

std::optional<WindowDraw> window_draw_override(const char* value) {
  const int forced = env_word(value, WINDOW_DRAW_WORDS, -1);
  if (forced < 0) return std::nullopt;
  return WindowDraw(forced);
}

WindowDraw window_draw_for(const std::optional<RendererFacts>& facts) {
  if (!facts || !facts->accelerated || facts->name == "software") return WindowDraw::software;
  for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (contains_nocase(facts->gl_renderer, cpu)) return WindowDraw::software;
  return WindowDraw::gpu;
}

}  // namespace platform
