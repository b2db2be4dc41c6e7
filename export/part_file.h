// The one file an exporter writes, under a temporary name (NAME.part, in the same folder)
// until it is complete: commit() gives it its name; otherwise it is removed, when the
// part_file goes out of scope and also when a signal ends the process (Ctrl+C, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE) while it lives: the handler removes the file, then the signal
// ends the process as it would have. The rename is made with those signals held.
//
// One part_file at a time (the handlers know one name).
#pragma once

#include <signal.h>

#include <string>

namespace exporter {

class part_file {
 public:
  explicit part_file(const std::string& path);
  ~part_file();
  part_file(const part_file&) = delete;
  part_file& operator=(const part_file&) = delete;

  const std::string& temp() const { return temp_; }
  // Renames the temporary file to the path; false with a line in error when it cannot.
  bool commit(std::string& error);

 private:
  std::string path_, temp_;
  bool committed_ = false;
  struct sigaction saved_[5];
};

}  // namespace exporter
