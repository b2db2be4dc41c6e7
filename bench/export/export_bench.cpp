// export_bench: the whole presentation, on its virtual clock, into each export format,
// with the wall time and CPU time each takes and its speed against real time.
//
//   export_bench [FORMAT...]     FORMAT: mp4 webm mkv gif cast (default: all)
//
// The files go to a temporary folder, removed at the end. Options of the video (scale,
// look) are the program's defaults; MORV_BENCH_SCALE=N sets the scale.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export/asciicast.h"
#include "export/video.h"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> formats(argv + 1, argv + argc);
  if (formats.empty()) formats = {"mp4", "webm", "mkv", "gif", "cast"};
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("export-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  demotext::capture_options cap;
  cap.module = MORV_MODULE;
  cap.sound_library = MORV_SOUNDLIB;
  exporter::video_options vopt;
  if (const char* s = std::getenv("MORV_BENCH_SCALE")) vopt.scale = std::atoi(s);

  std::printf("%-6s %8s %10s %10s %9s %9s %8s\n", "format", "frames", "length s", "size MB",
              "wall s", "cpu s", "speed");
  int status = 0;
  for (const std::string& f : formats) {
    const std::string path = (dir / ("varnolith." + f)).string();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    std::string error;
    long frames = 0;
    double length = 0;
    uint64_t bytes = 0;
    bool ok = false;
    if (f == "cast") {
      exporter::asciicast_result r;
      ok = exporter::write_asciicast(cap, path, r, error);
      frames = r.events;
      length = r.seconds;
      bytes = r.bytes;
    } else {
      exporter::video_result r;
      ok = exporter::write_video(cap, path, vopt, r, error);
      frames = r.frames;
      length = r.seconds;
      bytes = r.bytes;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - c0;
    if (!ok) {
      std::fprintf(stderr, "%s: %s\n", f.c_str(), error.c_str());
      status = 1;
      continue;
    }
    std::printf("%-6s %8ld %10.3f %10.1f %9.2f %9.2f %7.1fx\n", f.c_str(), frames, length,
                double(bytes) / 1e6, wall, cpu, length / wall);
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return status;
}
