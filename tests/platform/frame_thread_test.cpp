// The frame thread's place with the scheduler (platform/frame_thread.h), read back from the
// kernel: the short slice for anyone on a kernel that keeps one, the higher weight only where
// the process may have it (root here; a user, in a child that dropped to nobody, keeps its
// nice value and still gets the slice), only the calling thread, and a thread of another
// policy left as it is. Each case runs in a thread of its own, so the test's own threads
// keep theirs.
#include "platform/frame_thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <thread>

namespace {

using platform::FRAME_NICE;
using platform::FRAME_SLICE_US;
using platform::FrameThread;

// The kernel's struct sched_attr as its first version laid it out (48 bytes), read here on
// its own rather than through the code under test.
struct sched_attr {
  uint32_t size;
  uint32_t sched_policy;
  uint64_t sched_flags;
  int32_t sched_nice;
  uint32_t sched_priority;
  uint64_t sched_runtime, sched_deadline, sched_period;
};
static_assert(sizeof(sched_attr) == 48);

sched_attr attr_of(pid_t tid) {
  sched_attr a{};
  EXPECT_EQ(syscall(SYS_sched_getattr, tid, &a, sizeof a, 0), 0);
  return a;
}

pid_t this_thread() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// Normal threads have a slice of their own from Linux 6.12 on (EEVDF); before, the kernel
// takes the call and keeps none.
bool kernel_keeps_slices() {
  utsname u{};
  int major = 0, minor = 0;
  if (uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
  return major > 6 || (major == 6 && minor >= 12);
}

unsigned expected_slice() {
  return kernel_keeps_slices() ? FRAME_SLICE_US : 0;
}

template <typename F>
void in_a_thread(F f) {
  std::thread(f).join();
}

TEST(FrameThread, AShortSliceAndTheHigherWeightWhereAllowed) {
  in_a_thread([] {
    const int before = getpriority(PRIO_PROCESS, id_t(this_thread()));
    const FrameThread got = platform::favour_frame_thread();
    const sched_attr a = attr_of(0);
    EXPECT_EQ(a.sched_policy, unsigned(SCHED_OTHER));
    EXPECT_EQ(got.slice_us, expected_slice());
    EXPECT_EQ(a.sched_runtime / 1000, expected_slice());
    const int nice = geteuid() == 0 ? std::min(before, FRAME_NICE) : before;
    EXPECT_EQ(got.nice, nice);
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(this_thread())), nice);
  });
}

// What a user gets, asked for as root: a child that dropped to nobody (no RLIMIT_NICE).
TEST(FrameThread, AUserGetsTheSliceAndKeepsItsNiceValue) {
  if (geteuid() != 0) GTEST_SKIP() << "the test runs as a user already (the case above)";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NICE, &none) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const FrameThread got = platform::favour_frame_thread();
    const int reply[2] = {int(got.slice_us), got.nice};
    _exit(write(out[1], reply, sizeof reply) == sizeof reply ? 0 : 3);
  }
  close(out[1]);
  int reply[2] = {-1, -1};
  const ssize_t n = read(out[0], reply, sizeof reply);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(n, ssize_t(sizeof reply));
  EXPECT_EQ(unsigned(reply[0]), expected_slice());
  EXPECT_EQ(reply[1], getpriority(PRIO_PROCESS, 0)) << "a user cannot lower its nice value";
}

TEST(FrameThread, OnlyTheCallingThread) {
  in_a_thread([] {
    const pid_t other_tid = this_thread();
    const sched_attr before = attr_of(other_tid);
    in_a_thread([] { platform::favour_frame_thread(); });
    const sched_attr after = attr_of(other_tid);
    EXPECT_EQ(after.sched_nice, before.sched_nice);
    EXPECT_EQ(after.sched_runtime, before.sched_runtime);
  });
}

TEST(FrameThread, AThreadOfAnotherPolicyIsLeftAlone) {
  in_a_thread([] {
    sched_attr batch{};
    batch.size = sizeof batch;
    batch.sched_policy = SCHED_BATCH;
    batch.sched_nice = 5;
    ASSERT_EQ(syscall(SYS_sched_setattr, 0, &batch, 0), 0);
    const uint64_t slice = attr_of(0).sched_runtime;
    const FrameThread got = platform::favour_frame_thread();
    const sched_attr a = attr_of(0);
    EXPECT_EQ(a.sched_policy, unsigned(SCHED_BATCH));
    EXPECT_EQ(a.sched_nice, 5);
    EXPECT_EQ(got.nice, 5);
    EXPECT_EQ(a.sched_runtime, slice);
    EXPECT_EQ(got.slice_us, slice / 1000);
  });
}

}  // namespace
