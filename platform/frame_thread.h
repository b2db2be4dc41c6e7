// The frame thread's place with the scheduler: what both real screens (terminal_screen.cpp,
// window_screen.cpp) ask for the thread that draws, when their screen opens.
//
// That thread sleeps until each frame's deadline, then has about a millisecond of work.
// The frame clock never makes up lost time, so a frame whose work is held off a processor
// for a whole frame is lost for good. On a machine with more runnable threads than cores a
// normal thread waits its turn behind the others' slices; a thread that runs a short burst
// and sleeps again says so, as players and audio threads do:
//
//   - a short slice of its own (sched_setattr's sched_runtime for a normal thread, Linux
//     6.12 and later, EEVDF): the scheduler takes a thread with a shorter slice ahead of
//     one running a longer slice when it wakes, and lets it run its burst. Any user may
//     ask for it; it gives no thread more processor time than its fair share, only
//     sooner. An older kernel takes the call and ignores the slice.
//   - a higher weight (nice -10, what SDL gives a thread of high priority), where the
//     process may lower its nice value (root, or RLIMIT_NICE allowing it); elsewhere the
//     nice value stays as it was.
//
// Only a thread of the normal policy is touched (one that chrt or a launcher made real-time,
// batch or idle is left as it is), and only the calling thread: threads started before keep
// theirs (the music's). What was granted is read back from the kernel.
#pragma once

namespace platform {

// The slice asked for, in microseconds: a frame's burst of work, drawn in one or two.
inline constexpr unsigned FRAME_SLICE_US = 500;
inline constexpr int FRAME_NICE = -10;

struct FrameThread {
  unsigned slice_us = 0;  // the thread's slice as the kernel reports it (0 before 6.12)
  int nice = 0;           // its nice value now
};

FrameThread favour_frame_thread();

}  // namespace platform
