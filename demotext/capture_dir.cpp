// A capture into a folder: the three files, written as one unit.
//
// Files written by capture_to_dir:
//   frames.tbf    every frame in order, 4000 cells of (character, attribute) bytes
//   timeline.tsv  a header, then per frame: frame ms counter counter2 counter3 counter4
//                 order row scene levels (channel:level of each BOPBAR read, comma
//                 separated, in the order of reading; "-" for none)
//   music.wav     the music as it played, 44.1 kHz 16-bit stereo PCM
//
// Invariants:
//   - Each file is written as every output of the program is (platform/output_file.h):
//     under a temporary name of its own in the folder, created exclusively, flushed to the
//     disk before it takes its name. The three take their names together, only when the
//     capture ended well; on any failure, and when a signal ends the process, the
//     temporary files are removed, the folders the capture made are removed again, and
//     the folder keeps what it held (an earlier capture stays byte for byte). A symbolic
//     link, a folder, a device or a FIFO under one of the names fails the capture before
//     anything is written.
//   - The first write that fails ends the capture at once, with the file's name and the
//     system's reason; so does music that would pass the 4 GiB a WAV header can count.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "demotext/capture.h"
#include "platform/output_file.h"
#include "platform/textmode.h"

namespace demotext {

namespace {

constexpr uint32_t RATE = platform::SAMPLE_RATE;

std::string system_error(const std::string& path, int err) {
  return path + ": " + std::strerror(err);
}

// One file of the capture (platform/output_file.h), with a write buffer.
class staged_file {
 public:
  explicit staged_file(std::string path) : path_(std::move(path)) {}

  void create() {
    std::string error;
    if (!file_.create(path_, error)) throw capture_error(error);
  }

  void write(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
      const size_t k = std::min(n, sizeof buf_ - used_);
      std::memcpy(buf_ + used_, p, k);
      used_ += k;
      p += k;
      n -= k;
      if (used_ == sizeof buf_) flush();
    }
  }

  // Writes bytes at an offset already written (a header patched at the end).
  void write_at(uint64_t offset, const void* data, size_t n) {
    flush();
    const ssize_t w = ::pwrite(file_.fd(), data, n, off_t(offset));
    if (w != ssize_t(n)) fail(w < 0 ? errno : EIO);
  }

  // Everything on the disk, the file closed.
  void finish() {
    flush();
    std::string error;
    if (!file_.finish(error)) throw capture_error(error);
  }

  const std::string& path() const { return path_; }
  platform::output_file* file() { return &file_; }

 private:
  void flush() {
    const uint8_t* p = buf_;
    while (used_ > 0) {
      const ssize_t w = ::write(file_.fd(), p, used_);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail(w < 0 ? errno : ENOSPC);
      p += w;
      used_ -= size_t(w);
    }
  }
  [[noreturn]] void fail(int err) {
    used_ = 0;
    throw capture_error(system_error(path_, err));
  }

  std::string path_;
  platform::output_file file_;
  uint8_t buf_[1 << 16];
  size_t used_ = 0;
};

void put_le(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The most music a WAV header can count: its RIFF size (data + 36) is 32 bits.
constexpr uint64_t WAV_MAX_FRAMES = (0xffffffffull - 36) / 4;

// A canonical 44-byte PCM header for `frames` stereo 16-bit frames at 44.1 kHz.
void wav_header(uint8_t* h, uint64_t frames) {
  const uint32_t data = uint32_t(frames * 4);
  std::memcpy(h, "RIFF", 4);
  put_le(h + 4, 36 + data, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);        // fmt chunk size
  put_le(h + 20, 1, 2);         // PCM
  put_le(h + 22, 2, 2);         // channels
  put_le(h + 24, RATE, 4);      // sample rate
  put_le(h + 28, RATE * 4, 4);  // byte rate
  put_le(h + 32, 4, 2);         // block align
  put_le(h + 34, 16, 2);        // bits per sample
  std::memcpy(h + 36, "data", 4);
  put_le(h + 40, data, 4);
}

}  // namespace

bool capture_to_dir(const capture_options& opt, const std::string& dir, capture_summary& summary,
                    std::string& error) {
  if (dir == "-") {
    error = "cannot write -: a capture is a folder, not standard output";
    return false;
  }
  platform::new_folders made;  // removed again, unless the capture is written
  if (!made.make(dir, error)) return false;
  const std::string folder = dir.back() == '/' ? dir : dir + "/";
  staged_file frames(folder + "frames.tbf");
  staged_file timeline(folder + "timeline.tsv");
  staged_file wav(folder + "music.wav");
  try {
    frames.create();
    timeline.create();
    wav.create();
    const char head[] =
        "frame\tms\tcounter\tcounter2\tcounter3\tcounter4\torder\trow\tscene\tlevels\n";
    timeline.write(head, sizeof head - 1);
    uint8_t header[44];
    wav_header(header, 0);  // sizes patched once the length is known
    wav.write(header, sizeof header);
  } catch (const capture_error& e) {
    error = e.what();
    return false;
  }

  capture_sink sink;
  sink.frame = [&](const platform::Cell* cells, const frame_record& r) {
    uint8_t bytes[platform::CELLS * 2];
    for (int i = 0; i < platform::CELLS; ++i) {
      bytes[2 * i] = uint8_t(cells[i].ch);
      bytes[2 * i + 1] = uint8_t(cells[i].attr);
    }
    frames.write(bytes, sizeof bytes);
    char line[256 + 24 * frame_record::MAX_LEVELS];
    int n = std::snprintf(line, 256, "%ld\t%u\t%u\t%u\t%u\t%u\t%d\t%d\t%d\t", r.frame, r.ms,
                          r.counter[0], r.counter[1], r.counter[2], r.counter[3], r.order, r.row,
                          r.scene);
    if (r.level_count == 0) line[n++] = '-';
    for (int i = 0; i < r.level_count; ++i)
      n += std::snprintf(line + n, 24, "%s%d:%d", i ? "," : "", r.levels[i].channel,
                         r.levels[i].level);
    line[n++] = '\n';
    timeline.write(line, size_t(n));
  };
  uint64_t wav_frames = 0;
  sink.audio = [&](const int16_t* s, size_t n) {
    if (wav_frames + n > WAV_MAX_FRAMES)
      throw capture_error(wav.path() +
                          ": the music would pass 4 GiB, more than a WAV file can hold");
    wav_frames += n;
    uint8_t bytes[4 * 4096];
    while (n > 0) {
      const size_t k = std::min<size_t>(n, 4096);
      for (size_t i = 0; i < 2 * k; ++i) {
        const auto v = uint16_t(s[i]);
        bytes[2 * i] = uint8_t(v & 0xff);
        bytes[2 * i + 1] = uint8_t(v >> 8);
      }
      wav.write(bytes, 4 * k);
      s += 2 * k;
      n -= k;
    }
  };

  summary = run_capture(opt, sink);
  if (!summary.failure.empty()) {
    error = summary.failure;
    return false;
  }
  if (summary.music_failed) {
    error = "no music, so the capture stopped at scene 1";
    return false;
  }
  try {
    uint8_t header[44];
    wav_header(header, summary.audio_frames);
    wav.write_at(0, header, sizeof header);
    frames.finish();
    timeline.finish();
    wav.finish();
  } catch (const capture_error& e) {
    error = e.what();
    return false;
  }
  if (!platform::commit_together({frames.file(), timeline.file(), wav.file()}, error)) return false;
  made.keep();
  return true;
}

}  // namespace demotext
