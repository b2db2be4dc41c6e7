// term_replay: replays .tbf frame files through the frame encoder into a pseudo-terminal,
// without pacing, and reports the bytes and the CPU time per frame.
//
//   term_replay [--layout narrow|wide] [--glyphs utf8|ascii] [--parts] [PATH...]
//
// Each PATH is a .tbf file or a folder, of which every .tbf file is replayed, in the order
// of their names (a capture of the demo, `demotext --capture DIR`, writes DIR/frames.tbf).
// Without a PATH it replays what the build made in build/frames: the sequences of
// tools/frames (plasma, lines, checker, static) and the demo's whole presentation. A .tbf file is a
// plain sequence of 8000-byte frames: 4000 cells, each the code page 437 character byte
// and the attribute byte.
//
// Every file is replayed in each colour mode and REP setting, in the layout and with the
// glyphs given (by default narrow, UTF-8). Every frame is encoded against the previous
// one (the first against an unknown terminal: a full repaint) and written to a
// pseudo-terminal of 80x50 (160x50 for the wide layout) whose other end a thread drains,
// as a terminal would. Reported for the frames from 1 on (frame 0 is the repaint of an empty
// terminal): bytes per frame (median, mean, 95th percentile, and the total of all frames in KiB),
// CPU time of the replaying thread for encoding plus the write call (median, mean, 95th
// percentile, in µs), and the encoder's share of it (median, mean). The half-block
// blitter's cost per frame is measured alongside, since a frame of the demo is blit +
// encode + write. With --parts each line is followed by where the bytes go: colour
// changes (SGR), cursor moves (CUP, VPA, CHA, CUF, CUB, CUU, CUD, CR, LF, BS), repeats
// (REP), the glyphs' UTF-8 bytes, spaces, and the rest (the synchronized-update
// brackets), each with its share and, for sequences, their number and mean length.
#include <dirent.h>
#include <pty.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/frame_encoder.h"
#include "platform/memory_screen.h"
#include "platform/tbf.h"
#include "textlib/textlib.h"

namespace {

using platform::Cell;
using platform::ColourMode;

double thread_us() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Median, mean, 95th percentile and total of a series.
struct Stats {
  double median = 0, mean = 0, p95 = 0, total = 0;
};
Stats stats(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  for (double x : v) s.total += x;
  s.median = v[v.size() / 2];
  s.mean = s.total / static_cast<double>(v.size());
  s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  return s;
}

// Where a frame's bytes go, by kind, and how many sequences of each kind.
struct Parts {
  enum Kind { sgr, moves, rep, glyphs, spaces, other, KINDS };
  double bytes[KINDS] = {}, count[KINDS] = {};
  void add(Kind k, size_t n) {
    bytes[k] += static_cast<double>(n);
    count[k] += 1;
  }
};

// Sorts the bytes of one frame into their kinds.
void count_parts(const std::string& out, Parts& p) {
  for (size_t i = 0; i < out.size();) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
      size_t j = i + 2;
      while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7e)) ++j;
      const char fin = j < out.size() ? out[j] : 0;
      const bool private_mode = i + 2 < out.size() && out[i + 2] == '?';
      const Parts::Kind k = fin == 'm'                                            ? Parts::sgr
                            : fin == 'b'                                          ? Parts::rep
                            : !private_mode && fin && std::strchr("HGCDABd", fin) ? Parts::moves
                                                                                  : Parts::other;
      p.add(k, j + 1 - i);
      i = j + 1;
    } else {
      p.add(c == '\r' || c == '\n' || c == '\b' ? Parts::moves
            : c == ' '                          ? Parts::spaces
            : c >= 0x80                         ? Parts::glyphs
                                                : Parts::other,
            1);
      ++i;
    }
  }
}

void print_parts(const Parts& p) {
  static const char* const NAMES[Parts::KINDS] = {"SGR",    "moves",  "REP",
                                                  "glyphs", "spaces", "other"};
  double total = 0;
  for (double b : p.bytes) total += b;
  std::printf("  parts:");
  for (int k = 0; k < Parts::KINDS; ++k) {
    std::printf(" %s %.0f KiB (%.1f %%", NAMES[k], p.bytes[k] / 1024,
                total > 0 ? 100 * p.bytes[k] / total : 0.0);
    if (k == Parts::sgr || k == Parts::moves || k == Parts::rep)
      std::printf(", %.0f, %.1f B each", p.count[k], p.count[k] > 0 ? p.bytes[k] / p.count[k] : 0);
    std::printf(")%s", k + 1 < Parts::KINDS ? "," : "\n");
  }
}

struct Result {
  Stats bytes, us, encode_us;
  Parts parts;
};

struct Options {
  platform::Width width = platform::Width::narrow;
  platform::Glyphs glyphs = platform::Glyphs::utf8;
  bool parts = false;
};

Result replay(const std::vector<std::vector<Cell>>& frames, ColourMode mode,
              platform::Repeat repeat, const Options& opt, int fd) {
  platform::EncoderState st;
  const platform::Layout lay =
      platform::layout_for(opt.width == platform::Width::wide ? 160 : 80, 50, opt.width);
  std::string out;
  out.reserve(1 << 16);
  std::vector<double> bytes, us, enc;
  Parts parts;
  for (size_t f = 0; f < frames.size(); ++f) {
    const double t0 = thread_us();
    out.clear();
    platform::encode_frame(frames[f].data(), lay, mode, st, out, repeat, opt.glyphs);
    const double te = thread_us();
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t w = write(fd, out.data() + done, out.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    const double t1 = thread_us();
    if (f > 0) {
      bytes.push_back(static_cast<double>(out.size()));
      us.push_back(t1 - t0);
      enc.push_back(te - t0);
      if (opt.parts) count_parts(out, parts);
    }
  }
  return {stats(bytes), stats(us), stats(enc), parts};
}

// The half-block blitter on a busy pixel buffer, over a screen that neither waits nor
// writes: what the demo adds to encode + write for each frame.
double blit_us() {
  platform::MemoryScreen scr;
  scr.spin_step = 1000;
  platform::set_screen(&scr);
  textlib::INITSCREEN();
  for (int i = 0; i < textlib::BUFW * textlib::BUFH; ++i)
    textlib::SCRBUFF[i] = static_cast<uint8_t>(i * 7 + i / 160);
  const int n = 2000;
  const double t0 = thread_us();
  for (int k = 0; k < n; ++k) {
    scr.now += 1000;
    textlib::BLITSCREENHIRES();
  }
  const double t = (thread_us() - t0) / n;
  platform::set_screen(nullptr);
  return t;
}

// The .tbf files a path names: itself, or those in the folder, by name.
std::vector<std::string> tbf_files(const std::string& path) {
  struct stat sb;
  if (stat(path.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return {path};
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tbf") == 0) names.push_back(path + "/" + n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string label_of(const std::string& file) {
  std::string n = file;
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tbf") == 0) n.resize(n.size() - 4);
  const size_t slash = n.find_last_of('/');
  std::string base = slash == std::string::npos ? n : n.substr(slash + 1);
  if (base == "frames" && slash != std::string::npos && slash > 0) {
    // A capture's frames.tbf: name it by its folder.
    const size_t up = n.find_last_of('/', slash - 1);
    base = n.substr(up == std::string::npos ? 0 : up + 1,
                    slash - (up == std::string::npos ? 0 : up + 1));
  }
  return base;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::vector<std::string> paths;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a], value = a + 1 < argc ? argv[a + 1] : "";
    if (arg == "--layout" && (value == "narrow" || value == "wide")) {
      opt.width = value == "wide" ? platform::Width::wide : platform::Width::narrow;
      ++a;
    } else if (arg == "--glyphs" && (value == "utf8" || value == "ascii")) {
      opt.glyphs = value == "ascii" ? platform::Glyphs::ascii : platform::Glyphs::utf8;
      ++a;
    } else if (arg == "--parts") {
      opt.parts = true;
    } else if (!arg.empty() && arg[0] != '-') {
      paths.push_back(arg);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--layout narrow|wide] [--glyphs utf8|ascii] [--parts] [PATH...]  "
                   "(.tbf files or folders of them)\n",
                   argv[0]);
      return 2;
    }
  }
  if (paths.empty()) paths = {FRAMES_DIR, std::string(FRAMES_DIR) + "/demo"};
  int master = -1, slave = -1;
  winsize ws{50, static_cast<unsigned short>(opt.width == platform::Width::wide ? 160 : 80), 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    std::perror("openpty");
    return 1;
  }
  termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    char buf[1 << 16];
    while (!stop) {
      if (read(master, buf, sizeof buf) <= 0) break;
    }
  });

  struct Mode {
    ColourMode mode;
    const char* name;
  } modes[] = {
      {ColourMode::ansi16, "16"}, {ColourMode::cube256, "256"}, {ColourMode::direct24, "24-bit"}};
  struct Rep {
    platform::Repeat repeat;
    const char* name;
  } reps[] = {{platform::Repeat::any, "any"},
              {platform::Repeat::ascii, "ascii"},
              {platform::Repeat::none, "none"}};
  std::printf("%-10s %-6s %-5s %6s | %7s %7s %7s %9s | %7s %7s %7s | %7s %7s\n", "sequence",
              "colour", "REP", "frames", "B med", "B mean", "B p95", "KiB total", "us med",
              "us mean", "us p95", "enc med", "enc mean");
  int status = 0;
  for (const std::string& path : paths)
    for (const std::string& file : tbf_files(path)) {
      const auto frames = platform::read_tbf(file);
      if (frames.empty()) {
        std::fprintf(stderr, "%s: no frames\n", file.c_str());
        status = 1;
        continue;
      }
      for (const Mode& m : modes)
        for (const Rep& p : reps) {
          const Result r = replay(frames, m.mode, p.repeat, opt, slave);
          std::printf(
              "%-10s %-6s %-5s %6zu | %7.0f %7.0f %7.0f %9.0f | %7.1f %7.1f %7.1f | %7.1f %7.1f\n",
              label_of(file).c_str(), m.name, p.name, frames.size(), r.bytes.median, r.bytes.mean,
              r.bytes.p95, r.bytes.total / 1024, r.us.median, r.us.mean, r.us.p95,
              r.encode_us.median, r.encode_us.mean);
          if (opt.parts) print_parts(r.parts);
        }
    }
  std::printf("BLITSCREENHIRES cell fill: %.1f us per frame\n", blit_us());
  stop = true;
  close(slave);
  close(master);
  drain.join();
  return status;
}
