// demotext: the program's entry point, the one place that knows every module: it reads
// the command line (app/options.h), picks the screen or the exporter and runs the script
// on it. Every mode ends on a signal as it ends otherwise, with what it holds given back.
// The screen is given back before anything is written to stderr, and a play without a
// terminal or a display says so rather than write escape codes into a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "demotext/capture.h"
#include "demotext/module_search.h"
#include "demotext/sequence.h"
#include "export/asciicast.h"
#include "export/video.h"
#include "musalib/musalib.h"
#include "platform/fatal_signal.h"
#include "platform/screen.h"
#include "platform/screen_choice.h"
#include "platform/terminal_screen.h"
#include "platform/window_screen.h"

#ifndef MORV_VERSION
#error "MORV_VERSION: the project's version, given by the build from CMakeLists.txt"
#endif

namespace {

int usage_error(const std::string& error) {
  std::fprintf(stderr, "demotext: %s\nTry 'demotext --help' for more information.\n",
               error.c_str());
  return 2;
}

// Window events are read from the screen's clock, also in the one wait without key tests.
void pump_window() {
  platform::screen().ticks();
}

// The window's libraries (libwayland, the X libraries) write their own lines on stderr
// when they cannot reach a display; the program says so itself, in its one line, so
// theirs go to /dev/null while the window is made.
platform::WindowScreenResult make_window_quietly() {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
  if (null >= 0) ::close(null);
  platform::WindowScreenResult made = platform::make_window_screen();
  if (saved >= 0) {
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
  }
  return made;
}

int play(const std::string& module, platform::ScreenKind forced) {
  const platform::ScreenKind kind = platform::choose_screen(
      forced, isatty(STDOUT_FILENO) == 1, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  std::unique_ptr<platform::Screen> term;
  std::string error, screen_notice;
  if (kind == platform::ScreenKind::window) {
    platform::WindowScreenResult made = make_window_quietly();
    term = std::move(made.screen);
    error = made.error;
    musalib::poll_hook = pump_window;
  } else {
    platform::TerminalScreenResult made = platform::make_terminal_screen();
    term = std::move(made.screen);
    error = made.error;
    screen_notice = made.notice;
  }
  if (!term) {
    std::fprintf(stderr, "demotext: %s\n", error.c_str());
    return 1;
  }
  platform::set_screen(term.get());
  musalib::load_sound_library();
  demotext::run_sequence(module.c_str());
  musalib::poll_hook = nullptr;
  term->close();
  platform::set_screen(nullptr);
  if (!screen_notice.empty()) std::fprintf(stderr, "%s\n", screen_notice.c_str());
  // After a failure the note says it again: the start-up showed it and the viewer went
  // past it, and a failure is no success.
  const char* notice = musalib::silent_output_notice();
  if (notice && *notice) std::fprintf(stderr, "%s\n", notice);
  const bool failed = !musalib::failure_report().empty();
  musalib::free_sound_library();
  return failed ? 1 : 0;
}

// What the start-up reported after its four lines, the failure and where it looked, on
// stderr; without the line that asks for a key, since no viewer is asked for one here.
void print_music_report(const demotext::capture_summary& sum) {
  for (const std::string& line : sum.music_report)
    if (line != musalib::GO_ON_LINE) std::fprintf(stderr, "demotext: %s\n", line.c_str());
}

// Every export the same way: `write` writes the file and fills `sum`; `done` says, given
// the seconds it took, what was written. A failure says what the start-up reported where
// the music did not play, why, and what was `kept`; the file's name was never touched (an
// earlier file there stays as it was).
int export_with(const std::function<bool(std::string& error)>& write,
                const demotext::capture_summary& sum, const std::function<void(double)>& done,
                const std::string& kept = "") {
  // A file over the size limit (ulimit -f) fails its write with a reason rather than
  // killing the process.
  platform::fail_writes_over_the_size_limit();
  const auto t0 = std::chrono::steady_clock::now();
  std::string error;
  if (!write(error)) {
    print_music_report(sum);
    std::fprintf(stderr, "demotext: %s\n", error.c_str());
    if (!kept.empty()) std::fprintf(stderr, "demotext: %s\n", kept.c_str());
    return 1;
  }
  done(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}

int capture(const app::command& cmd) {
  const char* dir = cmd.file.c_str();
  demotext::capture_summary sum;
  const auto write = [&](std::string& error) {
    return demotext::capture_to_dir(cmd.capture, cmd.file, sum, error);
  };
  const auto done = [&](double secs) {
    const std::string last = "after scene " + std::to_string(platform::SCENES);
    std::printf("%s: %ld frames, %u virtual ms, ended %s, in %.2f s\n", dir, sum.frames, sum.end_ms,
                sum.end == demotext::sequence_end::key ? "by a key" : last.c_str(), secs);
  };
  return export_with(write, sum, done,
                     "no capture was written; " + cmd.file + " holds what it held before");
}

int video(app::command& cmd) {
  cmd.video.progress = ::isatty(STDERR_FILENO) != 0;
  exporter::video_result res;
  const auto write = [&](std::string& error) {
    return exporter::write_video(cmd.capture, cmd.file, cmd.video, res, error);
  };
  const auto done = [&](double secs) {
    std::printf("%s: %ld frames, %.3f s, %.1f MB, written in %.1f s (%.1fx real time)\n",
                cmd.file.c_str(), res.frames, res.seconds, double(res.bytes) / 1e6, secs,
                secs > 0 ? res.seconds / secs : 0.0);
  };
  return export_with(write, res.capture, done);
}

int asciicast(app::command& cmd) {
  cmd.cast.colours = std::getenv("MORV_COLORS");
  cmd.cast.repeat = std::getenv("MORV_REP");
  exporter::asciicast_result res;
  const auto write = [&](std::string& error) {
    return exporter::write_asciicast(cmd.capture, cmd.file, res, error, cmd.cast);
  };
  const auto done = [&](double secs) {
    std::printf("%s: %ld events, %.3f s, %.1f MB, written in %.1f s\n", cmd.file.c_str(),
                res.events, res.seconds, double(res.bytes) / 1e6, secs);
  };
  return export_with(write, res.capture, done);
}

// What went to standard output must have arrived there: a full disk or a device that
// takes nothing (>/dev/full) is no success.
int flushed(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  const int err = errno;
  std::fprintf(stderr, "demotext: cannot write to standard output: %s\n",
               std::strerror(err ? err : EIO));
  return status == 0 ? 1 : status;
}

int run(int argc, char** argv) {
  app::command cmd;
  std::string error;
  if (!app::parse(argc, argv, cmd, error)) return usage_error(error);
  if (cmd.mode == app::mode::help) {
    std::fputs(app::help_text().c_str(), stdout);
    return 0;
  }
  if (cmd.mode == app::mode::version) {
    std::printf("demotext %s\n", MORV_VERSION);
    return 0;
  }
  for (const std::string& line :
       app::unknown_values([](const char* name) -> const char* { return std::getenv(name); }))
    std::fprintf(stderr, "demotext: %s\n", line.c_str());
  const demotext::module_choice module =
      cmd.module_named ? demotext::named_module(cmd.capture.module) : demotext::find_module();
  musalib::set_song_failure_lines(demotext::module_failure_lines(module));
  cmd.capture.module = module.file;
  switch (cmd.mode) {
    case app::mode::capture:
      return capture(cmd);
    case app::mode::video:
      return video(cmd);
    case app::mode::asciicast:
      return asciicast(cmd);
    default:
      return play(module.file, cmd.screen);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every mode ends the same way on a signal: what it holds given back, then the
  // signal's own status (platform/fatal_signal.h).
  platform::catch_fatal_signals();
  return flushed(run(argc, argv));
}
