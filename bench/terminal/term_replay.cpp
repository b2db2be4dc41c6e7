// term_replay: replays .tbf frame files through the terminal renderer, without pacing,
// and reports the bytes and the CPU time of each frame.
//
//   term_replay FRAMES_DIR [--vterm]
//
// A .tbf file is a plain sequence of 8000-byte frames: 4000 cells, each the code page 437
// character byte and the attribute byte. Every frame is encoded against the previous one
// (the first against an unknown terminal: a full repaint) and written to a pseudo-terminal
// of 80x50 whose other end a thread drains, as a terminal would. CPU time is the
// replaying thread's own (encoding plus the write call), per frame; the half-block
// blitter's cost per frame is measured alongside, since a frame of the demo is blit +
// encode + write. Bytes per frame: the median, taken from frame 1 on (frame 0 is the
// repaint of an empty terminal).
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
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

template <class T>
T median(std::vector<T> v) {
  if (v.empty()) return T{};
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Result {
  long median_bytes;
  double median_us, mean_us, encode_us;
};

Result replay(const std::vector<std::vector<Cell>>& frames, ColourMode mode,
              platform::Repeat repeat, int fd) {
  platform::EncoderState st;
  const platform::Layout lay = platform::layout_for(80, 50);
  std::string out;
  out.reserve(1 << 16);
  std::vector<long> bytes;
  std::vector<double> us, enc;
  for (size_t f = 0; f < frames.size(); ++f) {
    const double t0 = thread_us();
    out.clear();
    platform::encode_frame(frames[f].data(), lay, mode, st, out, repeat);
    const double te = thread_us();
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t w = write(fd, out.data() + done, out.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    const double t1 = thread_us();
    if (f > 0) {
      bytes.push_back(static_cast<long>(out.size()));
      us.push_back(t1 - t0);
      enc.push_back(te - t0);
    }
  }
  double sum = 0;
  for (double u : us) sum += u;
  return {median(bytes), median(us), us.empty() ? 0 : sum / us.size(), median(enc)};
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FRAMES_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int master = -1, slave = -1;
  winsize ws{50, 80, 0, 0};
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
  const char* seqs[] = {"plasma", "lines", "checker", "static"};
  std::printf("%-8s %-7s %-6s %12s %14s %12s %12s\n", "sequence", "colours", "REP", "bytes/frame",
              "CPU us median", "CPU us mean", "encode us");
  for (const char* seq : seqs) {
    const auto frames = platform::read_tbf(dir + "/" + seq + ".tbf");
    if (frames.empty()) {
      std::fprintf(stderr, "%s/%s.tbf: no frames\n", dir.c_str(), seq);
      continue;
    }
    for (const Mode& m : modes)
      for (const Rep& p : reps) {
        const Result r = replay(frames, m.mode, p.repeat, slave);
        std::printf("%-8s %-7s %-6s %12ld %14.1f %12.1f %12.1f\n", seq, m.name, p.name,
                    r.median_bytes, r.median_us, r.mean_us, r.encode_us);
      }
  }
  std::printf("BLITSCREENHIRES cell fill: %.1f us per frame\n", blit_us());
  stop = true;
  close(slave);
  close(master);
  drain.join();
  return 0;
}
