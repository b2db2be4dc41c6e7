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
//   - Each file is written under a temporary name of its own in the folder, created
//     exclusively and never through a symbolic link, and is flushed to the disk before
//     it takes its name. The three take their names together, only when the capture
//     ended well; on any failure the temporary files are removed and the folder keeps
//     what it held (an earlier capture stays byte for byte). A symbolic link in the
//     folder under one of the names is replaced, never followed.
//   - The first write that fails ends the capture at once, with the file's name and the
//     system's reason; so does music that would pass the 4 GiB a WAV header can count.
//   - A signal that ends the process (Ctrl+C, SIGTERM, ...) removes the temporary files
//     first; the renames are made with those signals held, so they happen all or none.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "demotext/capture.h"

namespace demotext {

namespace {

constexpr uint32_t RATE = 44100;

std::string system_error(const std::string& path, int err) {
  return path + ": " + std::strerror(err);
}

// The temporary names a signal handler removes before the process ends: written before
// the handlers are installed, read only by them.
constexpr int MAX_STAGED = 4;
int staged_folder = -1;
char staged_names[MAX_STAGED][64];
volatile sig_atomic_t staged_count = 0;

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGXCPU};

void on_ending_signal(int sig) {
  for (int i = 0; i < staged_count; ++i) ::unlinkat(staged_folder, staged_names[i], 0);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Removes the temporary files when a signal ends the capture, for as long as it lives;
// hold() keeps those signals back meanwhile (while the files take their names).
class signal_cleanup {
 public:
  explicit signal_cleanup(int folder) {
    staged_folder = folder;
    staged_count = 0;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < int(std::size(ENDING_SIGNALS)); ++i) {
      sigaction(ENDING_SIGNALS[i], nullptr, &saved_[i]);
      if (saved_[i].sa_handler != SIG_IGN) sigaction(ENDING_SIGNALS[i], &sa, nullptr);
    }
  }
  ~signal_cleanup() {
    for (int i = 0; i < int(std::size(ENDING_SIGNALS)); ++i)
      sigaction(ENDING_SIGNALS[i], &saved_[i], nullptr);
    staged_count = 0;
    if (held_) sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  signal_cleanup(const signal_cleanup&) = delete;
  signal_cleanup& operator=(const signal_cleanup&) = delete;

  static void add(const std::string& name) {
    if (staged_count >= MAX_STAGED || name.size() >= sizeof staged_names[0]) return;
    std::memcpy(staged_names[staged_count], name.c_str(), name.size() + 1);
    staged_count = staged_count + 1;
  }
  void hold() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ENDING_SIGNALS) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_mask_);
    held_ = true;
  }

 private:
  struct sigaction saved_[std::size(ENDING_SIGNALS)];
  sigset_t old_mask_;
  bool held_ = false;
};

// One file of the capture under a temporary name in the folder, with a write buffer.
// Removed when destroyed, unless it has been put in place.
class staged_file {
 public:
  staged_file(int dirfd, std::string dir, std::string name)
      : dirfd_(dirfd), path_(std::move(dir) + "/" + name), name_(std::move(name)) {}
  ~staged_file() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlinkat(dirfd_, temp_.c_str(), 0);
  }
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;

  // Creates the temporary file: a name nobody holds, so O_EXCL refuses any file or link
  // already there and the next name is tried.
  void create() {
    for (int n = 0; n < 1000; ++n) {
      const std::string t =
          "." + name_ + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".part";
      fd_ = ::openat(dirfd_, t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        temp_ = t;
        signal_cleanup::add(t);
        return;
      }
      if (errno != EEXIST) break;
    }
    throw capture_error(system_error(path_, errno));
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
    const ssize_t w = ::pwrite(fd_, data, n, off_t(offset));
    if (w != ssize_t(n)) fail(w < 0 ? errno : EIO);
  }

  // Everything on the disk, the file closed.
  void finish() {
    flush();
    if (::fsync(fd_) != 0) fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
  }

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  const std::string& temp() const { return temp_; }
  // Put in place: the temporary name now holds what the file's name held (or nothing).
  void placed(bool temp_still_there) {
    if (!temp_still_there) temp_.clear();
  }

 private:
  void flush() {
    const uint8_t* p = buf_;
    while (used_ > 0) {
      const ssize_t w = ::write(fd_, p, used_);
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

  int dirfd_;
  int fd_ = -1;
  std::string path_, name_, temp_;
  uint8_t buf_[1 << 16];
  size_t used_ = 0;
};

// Exchanges two names in the folder where the C library can (glibc's renameat2); elsewhere
// (the web build's C library) it fails with EINVAL, which place_all takes as a file
// system that cannot exchange.
int exchange_names(int dirfd, const char* a, const char* b) {
#ifdef RENAME_EXCHANGE
  return ::renameat2(dirfd, a, dirfd, b, RENAME_EXCHANGE);
#else
  (void)dirfd, (void)a, (void)b;
  errno = EINVAL;
  return -1;
#endif
}

// Gives every staged file its name, all or none. A file that replaces another is
// exchanged with it, so that the old one keeps the temporary name until all are in place
// and a failure halfway can swap the earlier ones back. Folders under the names are
// refused before anything moves. (Where the file system cannot exchange two names, a
// plain rename replaces the old file, which a later failure then cannot bring back.)
void place_all(int dirfd, const std::vector<staged_file*>& files) {
  for (staged_file* f : files) {
    struct stat st;
    if (::fstatat(dirfd, f->name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      throw capture_error(system_error(f->path(), EISDIR));
  }
  std::vector<bool> exchanged;
  for (staged_file* f : files) {
    const char* from = f->temp().c_str();
    const char* to = f->name().c_str();
    bool swapped = exchange_names(dirfd, from, to) == 0;
    const bool moved = swapped || ((errno == ENOENT || errno == EINVAL) &&
                                   ::renameat(dirfd, from, dirfd, to) == 0);
    if (!moved) {
      const int e = errno;
      for (size_t i = exchanged.size(); i-- > 0;) {
        const char* t = files[i]->temp().c_str();
        const char* n = files[i]->name().c_str();
        if (exchanged[i])
          exchange_names(dirfd, t, n);
        else
          ::renameat(dirfd, n, dirfd, t);
      }
      throw capture_error(system_error(f->path(), e));
    }
    exchanged.push_back(swapped);
  }
  for (size_t i = 0; i < files.size(); ++i) files[i]->placed(exchanged[i]);
}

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

struct dir_fd {
  int fd;
  ~dir_fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool capture_to_dir(const capture_options& opt, const std::string& dir, capture_summary& summary,
                    std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir + ": " + ec.message();
    return false;
  }
  const dir_fd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) {
    error = system_error(dir, errno);
    return false;
  }
  signal_cleanup cleanup(folder.fd);  // destroyed after the staged files
  staged_file frames(folder.fd, dir, "frames.tbf");
  staged_file timeline(folder.fd, dir, "timeline.tsv");
  staged_file wav(folder.fd, dir, "music.wav");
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
    cleanup.hold();
    place_all(folder.fd, {&frames, &timeline, &wav});
  } catch (const capture_error& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace demotext
