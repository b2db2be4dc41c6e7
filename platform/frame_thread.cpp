// The frame thread's place with the scheduler (see frame_thread.h).
#include "platform/frame_thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

int favour_frame_thread() {
  // On Linux the nice value is a thread's own: PRIO_PROCESS with a thread's id.
  const auto self = static_cast<id_t>(syscall(SYS_gettid));
  const int now = getpriority(PRIO_PROCESS, self);
  if (sched_getscheduler(0) == SCHED_OTHER && now == 0)
    setpriority(PRIO_PROCESS, self, FRAME_NICE);  // refused where not allowed: kept as it was
  return getpriority(PRIO_PROCESS, self);
}

}  // namespace platform
