// The files the real program writes, for every kind of output (a capture, each video
// format, an asciicast): what stands under the final name before a failed run is there
// after it; names that are no regular file are refused; an unwritable folder and a full
// disk fail with their reason; two runs writing one name leave it whole; and every signal
// that ends the process, sent in the middle of the work, leaves no temporary file and
// gives the status that signal gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/fatal_signal.h"
#include "tests/support/shell.h"
#include "timed_plan.h"

namespace {

namespace fs = std::filesystem;
using testshell::slurp;

// One kind of output: its option and the name it writes to. A capture's "file" is its
// folder, and its final names are the three files in it.
struct output {
  const char* kind;
  const char* option;
  const char* name;
  bool folder() const { return std::strcmp(option, "--capture") == 0; }
};
const output OUTPUTS[] = {
    {"capture", "--capture", "cap"},  {"mp4", "--video", "clip.mp4"},
    {"webm", "--video", "clip.webm"}, {"mkv", "--video", "clip.mkv"},
    {"gif", "--video", "clip.gif"},   {"asciicast", "--asciicast", "clip.cast"},
};

// Everything under dir, path relative to it -> contents (a link: "-> target"; a folder:
// "/"; anything else: its type).
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> m;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::end(it); it.increment(ec)) {
    const fs::path rel = fs::relative(it->path(), dir);
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st))
      m[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st))
      m[rel] = "/";
    else if (fs::is_regular_file(st))
      m[rel] = slurp(it->path());
    else
      m[rel] = "special " + std::to_string(int(st.type()));
  }
  return m;
}

// The temporary files under dir, by name only: a look must be quick, since the files of
// a run that waits grow by hundreds of megabytes and the run must still be going when it
// is signalled.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> v;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::end(it); it.increment(ec)) {
    const std::string name = fs::relative(it->path(), dir).string();
    if (name.find(".part") != std::string::npos) v.push_back(name);
  }
  return v;
}

class outputs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testshell::fresh_folder("outputs");
    logs = testshell::fresh_folder("outputs-logs");
    module = (dir / "timed.xm").string();
    ASSERT_TRUE(xm::save(testmodules::build(demotest::standard_plan()), module));
    // Scene 1 waits for a row this module never reaches: 30 virtual minutes, some seconds.
    waiting = (dir / "one.xm").string();
    ASSERT_TRUE(xm::save(testmodules::build(demotest::timed_plan({16})), waiting));
  }
  void TearDown() override {
    for (const fs::path& m : mounts) ::umount2(m.c_str(), MNT_DETACH);
    fs::remove_all(dir);
    fs::remove_all(logs);
  }

  // Starts the program in the folder at, stdout and stderr into tag.out and tag.err in
  // the logs' folder, no core files.
  pid_t start(const std::vector<std::string>& args, const std::string& tag, const fs::path& at) {
    const std::string out = (logs / (tag + ".out")).string(),
                      err = (logs / (tag + ".err")).string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      if (::chdir(at.c_str()) != 0) ::_exit(126);
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0), ::dup2(o, 1), ::dup2(e, 2);
      std::vector<char*> argv{const_cast<char*>(MORV_DEMOTEXT)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(MORV_DEMOTEXT, argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // The raw wait status.
  static int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  struct result {
    int status;  // the exit status, or -1 when a signal ended it
    std::string err;
  };
  result run(const std::vector<std::string>& args, const fs::path& at = {}) {
    const int w = wait_for(start(args, "run", at.empty() ? dir : at));
    return {WIFEXITED(w) ? WEXITSTATUS(w) : -1, slurp(logs / "run.err")};
  }

  // The arguments of a run of o into name, with the module and a stop.
  std::vector<std::string> args(const output& o, const std::string& name,
                                const std::string& with_module, const char* stop_ms = "4000") {
    std::vector<std::string> a = {o.option, name, "--module", with_module};
    if (stop_ms) a.insert(a.end(), {"--stop-ms", stop_ms});
    return a;
  }

  // A small file system of our own at dir/name (root only); false where none can be made.
  bool mount_tmpfs(const std::string& name, const std::string& options) {
    const fs::path m = dir / name;
    fs::create_directories(m);
    if (::mount("tmpfs", m.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts.push_back(m);
    return true;
  }

  fs::path dir, logs;
  std::string module, waiting;
  std::vector<fs::path> mounts;
};

// One line, "demotext: " first; a capture adds that the folder holds what it held.
void expect_one_line(const output& o, const std::string& err) {
  EXPECT_EQ(err.rfind("demotext: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), o.folder() ? 2 : 1) << err;
}

// A run that fails, without music or stopped short by a scene that waits for ever, leaves
// what was under the name as it was: a file of the user's, or an earlier capture.
TEST_F(outputs, a_failed_run_keeps_what_was_under_the_name) {
  const std::string stuck = (dir / "16.xm").string();
  ASSERT_TRUE(xm::save(testmodules::build(demotest::timed_plan(std::vector<int>(21, 16))), stuck));
  for (const output& o : OUTPUTS) {
    SCOPED_TRACE(o.kind);
    if (o.folder()) {
      ASSERT_EQ(run(args(o, o.name, module, "500")).status, 0);
    } else {
      std::ofstream(dir / o.name) << "precious";
    }
    const auto before = tree(dir / (o.folder() ? o.name : ""));
    for (const std::string& m : {std::string("absent.xm"), stuck}) {
      SCOPED_TRACE(m);
      const result r = run(args(o, o.name, m, nullptr));
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(m == stuck ? "waited at scene" : "no music"), std::string::npos)
          << r.err;
      EXPECT_TRUE(tree(dir / (o.folder() ? o.name : "")) == before) << "the output changed";
      EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    }
  }
}

// A final name that is no regular file is refused before anything is written, with one
// line and status 1, and stays as it was; so is "-", which would be standard output.
TEST_F(outputs, a_name_that_is_no_regular_file_is_refused) {
  std::ofstream(dir / "target") << "not to be written through";
  struct odd {
    const char* what;
    const char* says;
    bool (*make)(const fs::path& at, const fs::path& dir);
  } odds[] = {
      {"a link to a file", "symbolic link",
       [](const fs::path& at, const fs::path& d) {
         fs::create_symlink(d / "target", at);
         return true;
       }},
      {"a dangling link", "symbolic link",
       [](const fs::path& at, const fs::path& d) {
         fs::create_symlink(d / "nowhere", at);
         return true;
       }},
      {"a folder", "folder",
       [](const fs::path& at, const fs::path&) { return fs::create_directory(at); }},
      {"a FIFO", "FIFO",
       [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0644) == 0; }},
      {"a device", "device",
       [](const fs::path& at, const fs::path&) {
         return ::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // /dev/null's
       }},
  };
  for (const output& o : OUTPUTS) {
    for (const odd& x : odds) {
      SCOPED_TRACE(std::string(o.kind) + ", " + x.what);
      const fs::path at = o.folder() ? dir / o.name / "music.wav" : dir / o.name;
      fs::create_directories(at.parent_path());
      if (!x.make(at, dir)) {
        ADD_FAILURE() << "cannot make " << x.what << " (mknod needs root)";
        continue;
      }
      const auto before = tree(dir);
      const result r = run(args(o, o.name, module));
      EXPECT_EQ(r.status, 1);
      expect_one_line(o, r.err);
      EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(x.says), std::string::npos) << r.err;
      EXPECT_TRUE(tree(dir) == before) << "something was written";
      fs::remove_all(o.folder() ? dir / o.name : at);
    }
    SCOPED_TRACE(std::string(o.kind) + ", -");
    const result r = run(args(o, "-", module));
    EXPECT_EQ(r.status, 1);
    expect_one_line(o, r.err);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "-")));
  }
  EXPECT_EQ(slurp(dir / "target"), "not to be written through");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// A folder nobody may write in (read-only: root writes anywhere else) fails every output
// with the system's reason and leaves it empty.
TEST_F(outputs, an_unwritable_folder_fails_with_its_reason) {
  const fs::path ro = dir / "ro";
  std::string reason = "Permission denied";
  if (::geteuid() == 0) {
    if (!mount_tmpfs("ro", "size=64k,mode=0755") ||
        ::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here";
    reason = "Read-only file system";
  } else {
    fs::create_directories(ro);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  }
  for (const output& o : OUTPUTS) {
    SCOPED_TRACE(o.kind);
    const result r = run(args(o, (ro / o.name).string(), module));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(ro));
  }
  if (::geteuid() != 0) fs::permissions(ro, fs::perms::owner_all);
}

// A full disk (a small tmpfs, filled but for a page) fails every output with its reason,
// in the middle of writing; an earlier file under the name stays, nothing else is left.
TEST_F(outputs, a_full_disk_fails_with_its_reason_and_keeps_the_earlier_file) {
  if (::geteuid() != 0 || !mount_tmpfs("small", "size=512k"))
    GTEST_SKIP() << "no tmpfs can be mounted here (root only)";
  const fs::path small = dir / "small";
  for (const output& o : OUTPUTS) {
    SCOPED_TRACE(o.kind);
    const fs::path name = small / o.name;
    if (o.folder()) {
      ASSERT_EQ(run(args(o, name.string(), module, "500")).status, 0);
    } else {
      std::ofstream(name) << "precious";
    }
    // Filled to the last byte, then a page given back: room to begin, none to finish.
    const std::string fill = (small / "fill").string();
    testshell::sh("dd if=/dev/zero of=" + fill + " bs=4k 2>/dev/null; truncate -s -4096 " + fill);
    const auto before = tree(small);
    const result r = run(args(o, name.string(), module, "20000"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(tree(small) == before) << "the disk's files changed";
    fs::remove_all(name);
    fs::remove(fill);
  }
}

// Two runs writing one name at once: each that succeeds puts a whole file there, so what
// is left is the file a run alone writes (these formats are the same bytes on every run),
// and no temporary file.
TEST_F(outputs, two_runs_writing_one_name_at_once_leave_it_whole) {
  for (const output& o : OUTPUTS) {
    if (std::string(o.kind) != "mkv" && std::string(o.kind) != "asciicast" && !o.folder())
      continue;  // their encoders' bytes differ from run to run
    SCOPED_TRACE(o.kind);
    const std::string ref = std::string("ref-") + o.name;
    ASSERT_EQ(run(args(o, ref, module, "6000")).status, 0);
    const pid_t a = start(args(o, o.name, module, "6000"), "a", dir);
    const pid_t b = start(args(o, o.name, module, "6000"), "b", dir);
    const int wa = wait_for(a), wb = wait_for(b);
    EXPECT_TRUE(WIFEXITED(wa) && WIFEXITED(wb));
    EXPECT_TRUE(WEXITSTATUS(wa) == 0 || WEXITSTATUS(wb) == 0)
        << slurp(logs / "a.err") << slurp(logs / "b.err");
    if (o.folder()) {
      EXPECT_TRUE(tree(dir / o.name) == tree(dir / ref));
    } else {
      EXPECT_TRUE(slurp(dir / o.name) == slurp(dir / ref)) << "not the whole file";
    }
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  }
}

// A capture into folders that are not there makes them, and removes them again when it
// fails or a signal ends it; a folder that was there stays.
TEST_F(outputs, a_failed_capture_removes_the_folders_it_made) {
  fs::create_directories(dir / "was");
  const result r = run({"--capture", "was/new/sub", "--module", "absent.xm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_directory(dir / "was"));
  EXPECT_FALSE(fs::exists(dir / "was" / "new"));

  const pid_t pid = start({"--capture", "was/new/sub", "--module", waiting}, "sig", dir);
  ASSERT_TRUE(testshell::wait_for([&] { return !leftovers(dir).empty(); }, 20));
  ::kill(pid, SIGTERM);
  const int w = wait_for(pid);
  EXPECT_TRUE(WIFSIGNALED(w) && WTERMSIG(w) == SIGTERM) << "status " << w;
  EXPECT_TRUE(fs::is_directory(dir / "was"));
  EXPECT_FALSE(fs::exists(dir / "was" / "new"));
}

// Every signal whose default action ends the process, sent to every output in the middle
// of its work (once its temporary file exists): the process ends of that signal, with no
// temporary file, no output and no folder of its own left. The outputs of one signal run
// side by side.
TEST_F(outputs, every_fatal_signal_ends_every_output_without_leftovers) {
  std::vector<int> signals(platform::FATAL_SIGNALS,
                           platform::FATAL_SIGNALS + platform::FATAL_SIGNAL_COUNT);
  signals.insert(signals.end(), {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX});
  for (const int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    std::vector<pid_t> pids;
    for (const output& o : OUTPUTS) {
      const fs::path at = dir / (std::string("sig-") + o.kind);
      fs::create_directories(at);
      pids.push_back(start(args(o, o.name, waiting, nullptr), o.kind, at));
    }
    for (size_t i = 0; i < pids.size(); ++i) {
      const output& o = OUTPUTS[i];
      SCOPED_TRACE(o.kind);
      const fs::path at = dir / (std::string("sig-") + o.kind);
      const bool busy = testshell::wait_for([&] { return !leftovers(at).empty(); }, 30);
      EXPECT_TRUE(busy) << "no temporary file: " << slurp(logs / (std::string(o.kind) + ".err"));
      ::kill(pids[i], sig);
      const int w = wait_for(pids[i]);
      EXPECT_TRUE(WIFSIGNALED(w)) << "status " << w;
      if (WIFSIGNALED(w)) {
        EXPECT_EQ(WTERMSIG(w), sig);
      }
      EXPECT_TRUE(tree(at).empty()) << tree(at).begin()->first;
      fs::remove_all(at);
    }
  }
}

}  // namespace
