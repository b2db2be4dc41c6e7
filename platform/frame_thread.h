// The frame thread's place with the scheduler: what both real screens (terminal_screen.cpp,
// window_screen.cpp) ask for the thread that draws, when their screen opens.
//
// That thread sleeps until each frame's deadline, then has a millisecond or two of work.
// The frame clock never makes up lost time, so a frame whose work is held off a processor
// past its deadline is lost for good. On a machine with more runnable threads than cores
// a thread of the default weight waits behind the others' slices, and behind the X server
// it has just woken with its frame; a higher weight (nice -10, what SDL gives its threads
// of high priority) puts it first. The weight is a share: a thread that works 5 % of the
// time takes no more for it.
//
// Only where the process may lower its nice value (root, or an RLIMIT_NICE that allows
// it, as a desktop's audio group often has); elsewhere the thread keeps nice 0. Only a
// thread at the defaults, the normal policy and nice 0: one that chrt made real-time,
// batch or idle, or that nice or renice set either way (a build's tests run at nice 19
// beside the real-time ones), is left as someone chose. Only the calling thread: the
// threads started before it (the music's) keep theirs.
#pragma once

namespace platform {

inline constexpr int FRAME_NICE = -10;

// The calling thread's nice value afterwards.
int favour_frame_thread();

}  // namespace platform
