// The frame thread's place with the scheduler (platform/frame_thread.h), read back from the
// kernel: nice -10 where the process may have it (root here), a user's nice value kept (a
// child that dropped to nobody), only the calling thread, and a thread of another policy
// or already niced either way left as it is. Each case runs in a thread of its own, so the test's
// own threads keep theirs.
#include "platform/frame_thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

using platform::FRAME_NICE;

id_t this_thread() {
  return static_cast<id_t>(syscall(SYS_gettid));
}

int nice_of(id_t tid) {
  return getpriority(PRIO_PROCESS, tid);
}

template <typename F>
void in_a_thread(F f) {
  std::thread(f).join();
}

TEST(FrameThread, TheHigherWeightWhereTheProcessMayHaveIt) {
  in_a_thread([] {
    // A run of the tests at nice 19 (beside the real-time ones) starts this thread there;
    // root puts it back at the default, a user cannot, and then it is to stay.
    if (geteuid() == 0) {
      ASSERT_EQ(setpriority(PRIO_PROCESS, this_thread(), 0), 0);
    }
    const int before = nice_of(this_thread());
    const int expected = before == 0 && geteuid() == 0 ? FRAME_NICE : before;
    EXPECT_EQ(platform::favour_frame_thread(), expected);
    EXPECT_EQ(nice_of(this_thread()), expected);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
  });
}

// What a user gets, asked for as root: a child that dropped to nobody, with no RLIMIT_NICE.
TEST(FrameThread, AUserKeepsItsNiceValue) {
  if (geteuid() != 0) GTEST_SKIP() << "the test runs as a user already (the case above)";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NICE, &none) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int before = nice_of(this_thread());
    _exit(platform::favour_frame_thread() == before && nice_of(this_thread()) == before ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not drop to nobody; 3: the nice value moved";
}

TEST(FrameThread, OnlyTheCallingThread) {
  in_a_thread([] {
    const id_t other = this_thread();
    const int before = nice_of(other);
    in_a_thread([] { platform::favour_frame_thread(); });
    EXPECT_EQ(nice_of(other), before);
  });
}

TEST(FrameThread, AThreadOfAnotherPolicyOrNicedEitherWayIsLeftAlone) {
  in_a_thread([] {
    const sched_param none{};
    ASSERT_EQ(sched_setscheduler(0, SCHED_BATCH, &none), 0);
    const int before = nice_of(this_thread());
    EXPECT_EQ(platform::favour_frame_thread(), before);
    EXPECT_EQ(sched_getscheduler(0), SCHED_BATCH);
  });
  in_a_thread([] {
    ASSERT_EQ(setpriority(PRIO_PROCESS, this_thread(), 19), 0);
    EXPECT_EQ(platform::favour_frame_thread(), 19);
  });
  if (geteuid() != 0) return;  // a user cannot go below 0 to begin with
  in_a_thread([] {
    ASSERT_EQ(setpriority(PRIO_PROCESS, this_thread(), -5), 0);
    EXPECT_EQ(platform::favour_frame_thread(), -5);
  });
}

}  // namespace
