/*
 * Runs a private PulseAudio server and a recorder as child processes and ends them by process id.
 * spawn() forks and starts either program; end() signals one, waits for it and sets its id to -1,
 * so a repeated stop does nothing. Server::start() returns once the server answers or has failed,
 * and a Recorder needs that running server. The recorder's thread collects bytes until the pipe
 * closes, so its samples are complete only after Recorder::stop() has joined it.
 */
#include "private_pulse.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace testpulse {

namespace {

// Runs argv with the environment's extra settings; stdout to out_fd (or /dev/null),
// stderr to log (or /dev/null). Returns the pid, -1 when fork fails.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd,
            const std::string& log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // A test that is killed (a timeout, a Ctrl+C) takes its server and recorder with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // putenv() keeps the pointer instead of copying, which works because env stays alive in the
  // child until execvp().
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(out_fd >= 0 ? out_fd : null, 1);
  const int err = log.empty() ? null : ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(err, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

void end(pid_t& pid, int sig) {
  // kill() with 0 or -1 would signal a whole group or every process it may reach, so an id that is
  // not running stops here.
  if (pid <= 0) return;
  ::kill(pid, sig);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

}  // namespace

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool may_skip() {
  const char* ci = std::getenv("CI");
  return ci == nullptr || ci[0] == '\0' || std::strcmp(ci, "false") == 0;
}

bool Server::start(std::string& why) {
  char tmpl[] = "/tmp/morv-pulse-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return why = "no temporary folder", false;
  dir_ = tmpl;
  const std::vector<std::string> env = {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_,
                                        "PULSE_RUNTIME_PATH=" + dir_, "PULSE_STATE_PATH=" + dir_};
  pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                "--disallow-exit", "--realtime=no", "--high-priority=no", "--log-target=stderr",
                "-L", "module-null-sink sink_name=out rate=44100", "-L",
                "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native"},
               env, -1, dir_ + "/log");
  if (pid_ < 0) return why = "cannot fork", false;
  const std::string ask = "pactl -s " + server() + " info >/dev/null 2>&1";
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    // A child that has ended is reaped by this call, so its id is cleared and never signalled
    // again. A missing program also lands here, through exit code 127.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why = "pulseaudio ended at once (is it installed?)";
      return false;
    }
    if (std::filesystem::exists(dir_ + "/native") && std::system(ask.c_str()) == 0) return true;
    ::usleep(50000);
  }
  why = "pulseaudio did not answer within 10 s";
  stop();
  return false;
}

std::string Server::alsa_home() const {
  const std::string home = dir_ + "/alsa-home";
  std::filesystem::create_directories(home);
  std::ofstream rc(home + "/.asoundrc");
  rc << "pcm.!default { type pulse server \"" << server() << "\" }\n"
     << "ctl.!default { type pulse server \"" << server() << "\" }\n";
  return home;
}

void Server::stop() {
  end(pid_, SIGTERM);
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
  dir_.clear();
}

void Server::kill() {
  end(pid_, SIGKILL);
}

bool Recorder::start(const Server& server, std::string& why) {
  int fds[2];
  // Close-on-exec keeps stray copies of the write end out of spawned programs; dup2() clears the
  // flag on stdout. A leftover copy would keep the reader from seeing the end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return why = "no pipe", false;
  pid_ = spawn({"parec", "-s", server.server(), "-d", "out.monitor", "--raw", "--format=s16le",
                "--rate=44100", "--channels=2", "--latency-msec=5"},
               {}, fds[1], "");
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return why = "cannot fork", false;
  }
  reader_ = std::thread([this, fd = fds[0]] { run(fd); });
  return true;
}

void Recorder::run(int fd) {
  std::vector<uint8_t> bytes;
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    const int64_t at = now_ns();
    bytes.insert(bytes.end(), buf, buf + n);
    const auto frames = static_cast<int64_t>(bytes.size() / 4);
    // 4410 frames arriving at time T put the origin at T - 100 ms at the latest. Delay only makes
    // this estimate later, so the smallest one is kept.
    origin_ns_ = std::min(origin_ns_, at - frames * 1000000000 / 44100);
  }
  ::close(fd);
  samples_.resize(bytes.size() / 2);
  std::memcpy(samples_.data(), bytes.data(), samples_.size() * 2);
}

void Recorder::stop() {
  // The recorder must end before the join: its exit closes the pipe, which is what lets run()
  // leave its loop.
  end(pid_, SIGTERM);
  if (reader_.joinable()) reader_.join();
}

}  // namespace testpulse
