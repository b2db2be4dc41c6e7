// demotext: the presentation's program.
//
// Without arguments it plays the presentation in the terminal it was started from, or in
// a window where standard output is no terminal but there is a display (--terminal and
// --window force one; platform/screen_choice.h), with "varnolith.xm" from the working
// directory (or, where there is none, from beside the program or an installed data
// folder: demotext/module_search.h), and ends with status 0 after the last scene, at a
// key or when the window is closed; when the sound start-up or the module failed (the
// start-up showed why and waited for a key), it says so again on stderr at the end and
// exits with status 1. Ctrl+C and the signals end it as they end any program, after the
// terminal is given back. The only other uses are --help, --version (each alone), the
// deterministic capture (demotext/capture.h), which runs without a terminal and without
// an audio device and exits with status 1 unless its files were written, and the
// exporters that the capture feeds (export/: a video with its music, an asciicast), which
// do the same for their one file.
//
// Order of things in a play: the sound library is bound before the script starts and
// released after it; the screen is given back before anything is written to stderr.
// Without a usable terminal (stdout redirected, TERM unset or dumb) and without a display
// it says so and exits with status 1 rather than write escape codes into a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

const char* const USAGE =
    "Usage: demotext [OPTION]...\n"
    "Plays the Varnolith text-mode demo in this terminal, with varnolith.xm from the\n"
    "working directory, beside the program or the installed data folder. Any key ends\n"
    "it. The terminal needs 80 columns and 50 rows. Where standard output is no terminal\n"
    "but there is a display, it plays in a window (F11 or Alt+Enter: fullscreen).\n"
    "\n"
    "  --window           play it in a window of its own (640x400 pictures, scaled)\n"
    "  --terminal         play it in this terminal\n"
    "  --capture DIR      play it on a virtual clock, without terminal or sound device,\n"
    "                     and write DIR/frames.tbf, DIR/timeline.tsv and DIR/music.wav\n"
    "  --video FILE       play it on the virtual clock into a video with its music:\n"
    "                     FILE.mp4 (H.264, AAC), .webm (VP9, Opus), .mkv (FFV1, FLAC,\n"
    "                     lossless) or .gif (16 colours, no sound)\n"
    "  --asciicast FILE   play it on the virtual clock into an asciicast v2 recording\n"
    "                     of the bytes a 160x50 terminal is sent (the wide layout), in\n"
    "                     16 colours or those of MORV_COLORS\n"
    "  --module FILE      the module to play instead of varnolith.xm\n"
    "With --capture, --video or --asciicast:\n"
    "  --stop-frame N     press a key once frame N has been written\n"
    "  --stop-scene N     press a key once scene N has ended\n"
    "  --stop-ms N        press a key from virtual millisecond N on\n"
    "With --video:\n"
    "  --scale N          each pixel N x N (1 to 6; default 2 for .mp4 and .webm, 1\n"
    "                     for the lossless .mkv and the .gif and in the terminal look)\n"
    "  --look LOOK        console (8x8 cells: 640x400 before scaling) or terminal\n"
    "                     (8x16 cells: 640x800)\n"
    "  --from-scene N     start the video at the first frame of scene N or later\n"
    "With --asciicast:\n"
    "  --cast-layout L    wide (160x50, each cell two terminal cells: the picture in its\n"
    "                     true shape; the default) or narrow (80x50)\n"
    "\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "A capture stopped by a key ends as the demo does when a viewer presses one. Without\n"
    "a module that plays, or when a scene waits while the music comes round twice without\n"
    "reaching its sync point, a capture stops and fails with status 1 and writes nothing;\n"
    "so do a video and an asciicast. A video shows a progress bar on stderr when that is\n"
    "a terminal.\n"
    "\n"
    "Environment:\n"
    "  MORV_COLORS=16|256|truecolor   the terminal's colour mode\n"
    "  MORV_PALETTE=set|keep          24-bit colour by the palette set to the VGA hues,\n"
    "                                 or by 24-bit codes (default: set where the\n"
    "                                 terminal is known to give it back)\n"
    "  MORV_REP=none|ascii|any        whether frames may repeat characters (REP)\n"
    "  MORV_GLYPHS=utf8|ascii         block glyphs, or spaces only (default: the locale's)\n"
    "  MORV_LAYOUT=narrow|wide        a cell as one terminal cell or two (default: wide\n"
    "                                 from 160x50 on)\n"
    "  MORV_NO_SOUND=1                play silently even where there is a sound device\n"
    "  MORV_SOUND_LATENCY_MS=N        a fixed output latency, in ms (default: measured)\n"
    "  MORV_WINDOW_DRAW=software|gpu  how the window draws (default: gpu where SDL's\n"
    "                                 renderer runs on a graphics card)\n"
    "\n"
    "The manual page demotext(6) says more.\n";

int usage_error(const char* fmt, const char* arg) {
  std::fprintf(stderr, "demotext: ");
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, "\nTry 'demotext --help' for more information.\n");
  return 2;
}

// A count is digits only: no sign, no spaces (strtol would take both).
bool parse_count(const char* s, long& out) {
  if (!s || *s < '0' || *s > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (errno != 0 || *end != '\0' || v < 0) return false;
  out = v;
  return true;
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

int capture(const demotext::capture_options& opt, const std::string& dir) {
  // A file over the size limit (ulimit -f) fails its write with a reason rather than
  // killing the process.
  platform::fail_writes_over_the_size_limit();
  const auto t0 = std::chrono::steady_clock::now();
  demotext::capture_summary sum;
  std::string error;
  if (!demotext::capture_to_dir(opt, dir, sum, error)) {
    // What the start-up wrote after its four lines: the failure and where it looked.
    print_music_report(sum);
    std::fprintf(stderr, "demotext: %s\n", error.c_str());
    std::fprintf(stderr, "demotext: no capture was written; %s holds what it held before\n",
                 dir.c_str());
    return 1;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s: %ld frames, %u virtual ms, ended %s, in %.2f s\n", dir.c_str(), sum.frames,
              sum.end_ms, sum.end == demotext::sequence_end::key ? "by a key" : "after scene 27",
              secs);
  return 0;
}

// A failed export: what the start-up reported where the music did not play, then why.
// The file's name was never touched (an earlier file there stays as it was).
int export_failed(const demotext::capture_summary& sum, const std::string& error) {
  if (sum.music_failed) print_music_report(sum);
  std::fprintf(stderr, "demotext: %s\n", error.c_str());
  return 1;
}

int video(const demotext::capture_options& opt, const std::string& file,
          exporter::video_options vopt) {
  platform::fail_writes_over_the_size_limit();  // fails with a reason
  const auto t0 = std::chrono::steady_clock::now();
  vopt.progress = ::isatty(STDERR_FILENO) != 0;
  exporter::video_result res;
  std::string error;
  if (!exporter::write_video(opt, file, vopt, res, error)) return export_failed(res.capture, error);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s: %ld frames, %.3f s, %.1f MB, written in %.1f s (%.1fx real time)\n",
              file.c_str(), res.frames, res.seconds, double(res.bytes) / 1e6, secs,
              secs > 0 ? res.seconds / secs : 0.0);
  return 0;
}

int asciicast(const demotext::capture_options& opt, const std::string& file,
              platform::Width layout) {
  platform::fail_writes_over_the_size_limit();
  const auto t0 = std::chrono::steady_clock::now();
  exporter::asciicast_result res;
  std::string error;
  if (!exporter::write_asciicast(opt, file, res, error, layout))
    return export_failed(res.capture, error);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s: %ld events, %.3f s, %.1f MB, written in %.1f s\n", file.c_str(), res.events,
              res.seconds, double(res.bytes) / 1e6, secs);
  return 0;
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
  std::string capture_dir, video_file, cast_file;
  int outputs = 0;            // --capture, --video, --asciicast
  bool capture_only = false;  // an option that needs --capture, --video or --asciicast
  bool video_only = false;    // an option that needs --video
  bool cast_only = false;     // an option that needs --asciicast
  platform::Width cast_layout = platform::Width::wide;
  demotext::capture_options opt;
  exporter::video_options vopt;
  int stops = 0;
  bool module_named = false;
  platform::ScreenKind screen = platform::ScreenKind::automatic;

  for (int i = 1; i < argc; ++i) {
    // Options with a value take it as the next argument or after '=' (--capture=DIR).
    std::string name = argv[i];
    const char* value = nullptr;
    bool inline_value = false;
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = argv[i] + eq + 1;
      name.resize(eq);
      inline_value = true;
    }
    const bool has_value = name == "--capture" || name == "--video" || name == "--asciicast" ||
                           name == "--module" || name == "--stop-frame" || name == "--stop-scene" ||
                           name == "--stop-ms" || name == "--scale" || name == "--look" ||
                           name == "--from-scene" || name == "--cast-layout";
    const bool known = has_value || name == "-h" || name == "--help" || name == "-V" ||
                       name == "--version" || name == "--window" || name == "--terminal";
    if (!known) return usage_error("unrecognised argument '%s'", argv[i]);
    if (!has_value && inline_value) return usage_error("option '%s' takes no value", name.c_str());
    if (has_value && !inline_value) {
      if (i + 1 >= argc) return usage_error("option '%s' needs a value", name.c_str());
      value = argv[++i];
    }

    if ((name == "-h" || name == "--help" || name == "-V" || name == "--version") && argc > 2)
      return usage_error("'%s' goes alone, without other arguments", name.c_str());
    if (name == "-h" || name == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (name == "-V" || name == "--version") {
      std::printf("demotext %s\n", MORV_VERSION);
      return 0;
    }
    if (name == "--window" || name == "--terminal") {
      const auto kind =
          name == "--window" ? platform::ScreenKind::window : platform::ScreenKind::terminal;
      if (screen != platform::ScreenKind::automatic && screen != kind)
        return usage_error("%s", "give --window or --terminal, not both");
      screen = kind;
    } else if (name == "--capture") {
      if (!*value) return usage_error("%s", "--capture needs a folder");
      ++outputs;
      capture_dir = value;
    } else if (name == "--video") {
      if (!*value) return usage_error("%s", "--video needs a file name");
      ++outputs;
      video_file = value;
    } else if (name == "--asciicast") {
      if (!*value) return usage_error("%s", "--asciicast needs a file name");
      ++outputs;
      cast_file = value;
    } else if (name == "--cast-layout") {
      const std::string l = value;
      if (l != "narrow" && l != "wide")
        return usage_error("%s", "--cast-layout takes narrow or wide");
      cast_layout = l == "narrow" ? platform::Width::narrow : platform::Width::wide;
      cast_only = true;
    } else if (name == "--look") {
      const std::string l = value;
      if (l != "console" && l != "terminal")
        return usage_error("%s", "--look takes console or terminal");
      vopt.picture_look = l == "terminal" ? exporter::look::terminal : exporter::look::console;
      video_only = true;
    } else if (name == "--scale" || name == "--from-scene") {
      long v = 0;
      const bool scale = name == "--scale";
      if (!parse_count(value, v) || v < 1 || v > (scale ? 6 : 27))
        return usage_error("%s",
                           scale ? "--scale takes 1 to 6" : "--from-scene takes a scene, 1 to 27");
      (scale ? vopt.scale : vopt.from_scene) = int(v);
      video_only = true;
    } else if (name == "--module") {
      module_named = true;
      opt.module = value;
    } else {  // one of the stops
      long v = 0;
      if (!parse_count(value, v)) return usage_error("option '%s' needs a count", name.c_str());
      if (name == "--stop-frame") opt.stop_frame = v;
      if (name == "--stop-ms") opt.stop_ms = v;
      if (name == "--stop-scene") {
        if (v < 1 || v > 27) return usage_error("%s", "--stop-scene takes a scene, 1 to 27");
        opt.stop_scene = int(v);
      }
      capture_only = true;
      ++stops;
    }
  }
  if (outputs > 1) return usage_error("%s", "give one of --capture, --video and --asciicast");
  if (video_only && video_file.empty()) return usage_error("%s", "that option needs --video FILE");
  if (cast_only && cast_file.empty())
    return usage_error("%s", "that option needs --asciicast FILE");
  if (capture_only && outputs == 0)
    return usage_error("%s", "that option needs --capture, --video or --asciicast");
  if (stops > 1) return usage_error("%s", "give at most one --stop-... option");
  if (outputs > 0 && screen != platform::ScreenKind::automatic)
    return usage_error("%s",
                       "--capture, --video and --asciicast play on no screen: leave out "
                       "--window and --terminal");
  const demotext::module_choice module =
      module_named ? demotext::named_module(opt.module) : demotext::find_module();
  musalib::set_song_failure_lines(demotext::module_failure_lines(module));
  opt.module = module.file;
  if (!capture_dir.empty()) return capture(opt, capture_dir);
  if (!video_file.empty()) return video(opt, video_file, vopt);
  if (!cast_file.empty()) return asciicast(opt, cast_file, cast_layout);
  return play(module.file, screen);
}

}  // namespace

int main(int argc, char** argv) {
  // Every mode ends the same way on a signal: what it holds given back, then the
  // signal's own status (platform/fatal_signal.h).
  platform::catch_fatal_signals();
  return flushed(run(argc, argv));
}
