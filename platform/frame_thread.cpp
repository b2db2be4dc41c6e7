// The frame thread's place with the scheduler (see frame_thread.h).
#include "platform/frame_thread.h"

#include <linux/sched.h>
#include <linux/sched/types.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace platform {

namespace {

// glibc 2.36 has no wrappers for these; 0 is the calling thread.
bool get_attr(sched_attr& a) {
  a = sched_attr{};
  return syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) == 0;
}

bool set_attr(const sched_attr& a) {
  return syscall(SYS_sched_setattr, 0, &a, 0) == 0;
}

FrameThread granted() {
  sched_attr a;
  if (!get_attr(a)) return FrameThread{};
  return FrameThread{static_cast<unsigned>(a.sched_runtime / 1000), a.sched_nice};
}

}  // namespace

FrameThread favour_frame_thread() {
  sched_attr now;
  if (!get_attr(now) || now.sched_policy != SCHED_NORMAL) return granted();
  sched_attr want{};
  want.size = sizeof want;
  want.sched_policy = SCHED_NORMAL;
  want.sched_runtime = uint64_t{FRAME_SLICE_US} * 1000;
  // The higher weight where the process may have it; else the slice with the nice value
  // the thread had (the call fails whole when a part of it is not allowed).
  want.sched_nice = std::min(now.sched_nice, FRAME_NICE);
  if (!set_attr(want) && want.sched_nice != now.sched_nice) {
    want.sched_nice = now.sched_nice;
    set_attr(want);
  }
  return granted();
}

}  // namespace platform
