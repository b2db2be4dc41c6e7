// export_bench: the presentation, on its virtual clock, into each export format, with the
// wall time and CPU time each takes and its speed against real time.
//
//   export_bench [--stop-ms MS] [--scale N] [--runs N] [FORMAT...]
//     FORMAT: mp4 webm mkv gif cast (default: all)
//     --stop-ms MS  only the presentation's first MS virtual ms (a representative stretch)
//     --scale N     the video's scale (default: each kind's own, as the program chooses)
//     --runs N      each format N times; the best and the median run are printed
//
// The files go to a temporary folder, removed at the end. Speed is the video's length over
// the wall time; run it under `taskset -c 0,1` for a machine of two cores. The machine's
// load average at the start and the end is printed, for the figures move with it.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The load, and the cores this process may run on (taskset's, not the machine's).
void print_load(const char* when) {
  double load[3] = {};
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int n = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  if (getloadavg(load, 3) == 3)
    std::printf("# load average %s: %.1f %.1f %.1f; %d cores for this process\n", when, load[0],
                load[1], load[2], n);
}

struct run {
  double wall = 0, cpu = 0;
};

}  // namespace

int main(int argc, char** argv) {
  demotext::capture_options cap;
  cap.module = MORV_MODULE;
  cap.sound_library = MORV_SOUNDLIB;
  exporter::video_options vopt;
  int runs = 1;
  std::vector<std::string> formats;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (!std::strcmp(argv[i], "--stop-ms") && more)
      cap.stop_ms = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--scale") && more)
      vopt.scale = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--runs") && more)
      runs = std::max(1, std::atoi(argv[++i]));
    else
      formats.push_back(argv[i]);
  }
  if (formats.empty()) formats = {"mp4", "webm", "mkv", "gif", "cast"};
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("export-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  print_load("at the start");
  std::printf("%-6s %8s %10s %10s %9s %9s %8s %8s\n", "format", "frames", "length s", "size MB",
              "wall s", "cpu s", "speed", "median");
  int status = 0;
  for (const std::string& f : formats) {
    const std::string path = (dir / ("varnolith." + f)).string();
    std::vector<run> times;
    long frames = 0;
    double length = 0;
    uint64_t bytes = 0;
    for (int k = 0; k < runs && status == 0; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = cpu_seconds();
      std::string error;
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
      if (!ok) {
        std::fprintf(stderr, "%s: %s\n", f.c_str(), error.c_str());
        status = 1;
        break;
      }
      times.push_back({wall, cpu_seconds() - c0});
    }
    if (times.empty()) continue;
    std::sort(times.begin(), times.end(),
              [](const run& a, const run& b) { return a.wall < b.wall; });
    const run best = times.front(), median = times[times.size() / 2];
    std::printf("%-6s %8ld %10.3f %10.1f %9.2f %9.2f %7.1fx %7.1fx\n", f.c_str(), frames, length,
                double(bytes) / 1e6, best.wall, best.cpu, length / best.wall, length / median.wall);
    std::fflush(stdout);
  }
  print_load("at the end");
  fs::remove_all(dir);
  return status;
}
