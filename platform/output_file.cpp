// The files the program writes (see output_file.h).
#include "platform/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/fatal_signal.h"

namespace platform {

namespace {

// ---------------------------------------------------------------- what a signal removes
// Written before a slot is marked in use, read only by the handler.

enum slot_kind : int { FREE = 0, FILE_SLOT = 1, FOLDER_SLOT = 2 };
constexpr int SLOTS = 16;
struct slot {
  volatile sig_atomic_t kind = FREE;
  char path[4096];
};
slot g_slots[SLOTS];

// The unfinished files first, then the folders made: twice, so that a parent whose slot
// comes after its child's goes too (rmdir removes only an empty folder).
void remove_unfinished() {
  for (int i = 0; i < SLOTS; ++i)
    if (g_slots[i].kind == FILE_SLOT) ::unlink(g_slots[i].path);
  for (int pass = 0; pass < 2; ++pass)
    for (int i = SLOTS; i-- > 0;)
      if (g_slots[i].kind == FOLDER_SLOT) ::rmdir(g_slots[i].path);
}

// A slot for path, or -1 when all are taken or the name is too long (the file is then
// still removed by its owner, only not by a signal).
int take_slot(const std::string& path, slot_kind kind) {
  on_fatal_signal(remove_unfinished);
  catch_fatal_signals();
  if (path.size() >= sizeof g_slots[0].path) return -1;
  for (int i = 0; i < SLOTS; ++i) {
    if (g_slots[i].kind != FREE) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].kind = kind;
    return i;
  }
  return -1;
}

void free_slot(int& i) {
  if (i >= 0) g_slots[i].kind = FREE;
  i = -1;
}

// ---------------------------------------------------------------- names

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What stands under the name, when it is not a regular file: why it is refused.
const char* refusal(const std::string& path) {
  if (path == "-") return "standard output is not written to: give a file name";
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return nullptr;  // nothing there (or nothing known)
  if (S_ISREG(st.st_mode)) return nullptr;
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link, not a regular file";
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a regular file";
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a regular file";
  return "it is not a regular file";
}

// 16 hex digits nobody can guess (the kernel's random source, through random_device).
std::string random_tag() {
  std::random_device rd;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

// Exchanges two names where the C library can (glibc's renameat2); elsewhere (the web
// build's C library) it fails with EINVAL, which commit_together takes as a file system
// that cannot exchange.
int exchange_names(const char* a, const char* b) {
#ifdef RENAME_EXCHANGE
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
#else
  (void)a, (void)b;
  errno = EINVAL;
  return -1;
#endif
}

// The renames on the disk too: the folder's entry synced (a failure here changes nothing).
void sync_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------- output_file

output_file::~output_file() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
  free_slot(slot_);
}

bool output_file::create(const std::string& path, std::string& error) {
  path_ = path;
  if (const char* why = refusal(path)) {
    error = "cannot write " + path + ": " + why;
    return false;
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  for (int n = 0; n < 100; ++n) {
    const std::string t = dir + "." + base_of(path) + "." + random_tag() + ".part";
    // The slot first, so that no moment has the file without a signal knowing it.
    int s = take_slot(t, FILE_SLOT);
    fd_ = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_ = t;
      slot_ = s;
      return true;
    }
    const int e = errno;
    free_slot(s);
    if (e != EEXIST) {
      error = "cannot write " + path + ": " + std::strerror(e);
      return false;
    }
  }
  error = "cannot write " + path + ": no temporary name is free in " + folder_of(path);
  return false;
}

bool output_file::finish(std::string& error) {
  const int fd = fd_;
  fd_ = -1;
  const bool synced = ::fsync(fd) == 0;
  const int e = errno;
  if (::close(fd) != 0 || !synced) {
    error = "writing " + path_ + " failed: " + std::strerror(synced ? errno : e);
    return false;
  }
  return true;
}

bool commit_together(const std::vector<output_file*>& files, std::string& error) {
  const hold_fatal_signals hold;
  for (output_file* f : files) {
    if (const char* why = refusal(f->path_)) {
      error = "cannot write " + f->path_ + ": " + why;
      return false;
    }
  }
  // A file that replaces another is exchanged with it, so the old one keeps the temporary
  // name until all are in place and a failure halfway can swap the earlier ones back.
  std::vector<bool> exchanged;
  for (output_file* f : files) {
    const char* from = f->temp_.c_str();
    const char* to = f->path_.c_str();
    const bool swapped = exchange_names(from, to) == 0;
    const bool moved = swapped || ((errno == ENOENT || errno == EINVAL) && ::rename(from, to) == 0);
    if (!moved) {
      const int e = errno;
      for (size_t i = exchanged.size(); i-- > 0;) {
        if (exchanged[i])
          exchange_names(files[i]->temp_.c_str(), files[i]->path_.c_str());
        else
          ::rename(files[i]->path_.c_str(), files[i]->temp_.c_str());
      }
      error = "cannot write " + f->path_ + ": " + std::strerror(e);
      return false;
    }
    exchanged.push_back(swapped);
  }
  // In place: the temporary names hold the files replaced, or nothing.
  for (size_t i = 0; i < files.size(); ++i) {
    if (exchanged[i]) ::unlink(files[i]->temp_.c_str());
    files[i]->temp_.clear();
    free_slot(files[i]->slot_);
  }
  sync_folder(folder_of(files.empty() ? "." : files[0]->path_));
  return true;
}

// ---------------------------------------------------------------- new_folders

new_folders::~new_folders() {
  for (size_t i = made_.size(); i-- > 0;) {
    ::rmdir(made_[i].first.c_str());
    free_slot(made_[i].second);
  }
}

bool new_folders::make(const std::string& dir, std::string& error) {
  // Each prefix ending before a slash, then the whole: the parents first.
  for (size_t end = 1; end <= dir.size(); ++end) {
    if (end < dir.size() && dir[end] != '/') continue;
    const std::string part = dir.substr(0, end);
    struct stat st;
    if (::stat(part.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      error = "cannot create " + dir + ": " + part + " is not a folder";
      return false;
    }
    const int s = take_slot(part, FOLDER_SLOT);
    if (::mkdir(part.c_str(), 0777) != 0) {
      const int e = errno;
      int unused = s;
      free_slot(unused);
      if (e == EEXIST) continue;  // made meanwhile by someone else: theirs
      error = "cannot create " + dir + ": " + std::strerror(e);
      return false;
    }
    made_.emplace_back(part, s);
  }
  return true;
}

void new_folders::keep() {
  for (auto& m : made_) free_slot(m.second);
  made_.clear();
}

}  // namespace platform
