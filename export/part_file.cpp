// The exporter's temporary file (see part_file.h).
#include "export/part_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace exporter {

namespace {

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The temporary name, for the handler: written before the handlers are installed.
char g_temp[4096];

// The signal is blocked while its own handler runs, so the raise stays pending and takes the
// default action once the handler returns.
void on_ending_signal(int sig) {
  ::unlink(g_temp);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

part_file::part_file(const std::string& path) : path_(path), temp_(path + ".part") {
  std::snprintf(g_temp, sizeof g_temp, "%s", temp_.c_str());
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < int(std::size(ENDING_SIGNALS)); ++i) {
    sigaction(ENDING_SIGNALS[i], nullptr, &saved_[i]);
    // A signal already ignored, as SIGHUP is under nohup, stays ignored.
    if (saved_[i].sa_handler != SIG_IGN) sigaction(ENDING_SIGNALS[i], &sa, nullptr);
  }
}

part_file::~part_file() {
  // Removes before the old handlers are restored, so a signal in between still cleans up.
  if (!committed_) std::remove(temp_.c_str());
  for (int i = 0; i < int(std::size(ENDING_SIGNALS)); ++i)
    sigaction(ENDING_SIGNALS[i], &saved_[i], nullptr);
}

bool part_file::commit(std::string& error) {
  sigset_t set, old;
  sigemptyset(&set);
  for (int sig : ENDING_SIGNALS) sigaddset(&set, sig);
  // A signal from here on waits until the rename is settled; after a success its handler finds no
  // temporary name to unlink.
  sigprocmask(SIG_BLOCK, &set, &old);
  const bool ok = std::rename(temp_.c_str(), path_.c_str()) == 0;
  // Saved at once, since the sigprocmask below may change errno.
  const int err = errno;
  committed_ = ok;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (!ok) error = "cannot rename " + temp_ + " to " + path_ + ": " + std::strerror(err);
  return ok;
}

}  // namespace exporter
