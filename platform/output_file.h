// The files the program writes (a capture's three, a video, an asciicast), all one way:
// nothing reaches the final name unless the whole run went well.
//
// An output_file is made under a temporary name in the final name's folder
// (".NAME.<16 random hex digits>.part"), created exclusively and never through a symbolic
// link (O_CREAT|O_EXCL|O_NOFOLLOW), so nobody can have it open or have put a link there
// first. The owner writes through fd(); finish() puts the bytes on the disk (fsync) and
// closes it; commit_together() gives each file its name at once, by rename, which replaces
// the old file whole or not at all, so a reader sees the old file or the new one, never a
// mix, and two runs writing one name each leave a whole file (the later one's).
// A file not committed is removed: by the destructor, and by the fatal-signal path
// (platform/fatal_signal.h) when a signal ends the process while it lives.
//
// Final names refused, at create() and again just before the rename, with one line: a
// symbolic link, a folder, a device, a FIFO, a socket (anything but a regular file or
// nothing), and "-" (no output of ours goes to standard output).
//
// new_folders makes a folder and its missing parents, and removes those it made again
// (only while empty) unless keep() is called: a failed run leaves no folder it did not
// find. The fatal-signal path removes them too.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

class output_file {
 public:
  output_file() = default;
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // False with "cannot write PATH: why" in error when the name is refused or the
  // temporary file cannot be made.
  bool create(const std::string& path, std::string& error);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const std::string& temp() const { return temp_; }
  // Everything written on the disk, the file closed; false with "writing PATH failed: why".
  bool finish(std::string& error);

 private:
  friend bool commit_together(const std::vector<output_file*>& files, std::string& error);
  std::string path_, temp_;
  int fd_ = -1;
  int slot_ = -1;  // its place in the list the signal handler removes
};

// Gives every finished file its name, all or none (where the file system can exchange two
// names; elsewhere a failure halfway leaves the earlier ones replaced). Fatal signals are
// held meanwhile. False with a line in error, every final name as it was.
bool commit_together(const std::vector<output_file*>& files, std::string& error);

class new_folders {
 public:
  new_folders() = default;
  ~new_folders();
  new_folders(const new_folders&) = delete;
  new_folders& operator=(const new_folders&) = delete;

  // Makes dir and whatever of its parents is missing; false with "cannot create DIR: why".
  bool make(const std::string& dir, std::string& error);
  void keep();

 private:
  std::vector<std::pair<std::string, int>> made_;  // the folders made, parents first, and
                                                   // their places in the signal's list
};

}  // namespace platform
