// The one way the program ends on a signal, in every mode (terminal, window, capture,
// exports).
//
// catch_fatal_signals() installs one handler for every signal whose default action ends
// the process: the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) and
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1/2, SIGALRM, the CPU and file size
// limits, the timers, SIGIO, SIGSTKFLT, SIGPWR and the real-time signals. The handler runs
// the cleanups registered with on_fatal_signal (each async-signal-safe: the terminal given
// back, the unfinished files removed), puts the signal's default action back and raises it
// again, so the process ends with the status that signal gives (and its core, if any).
// A signal that was ignored when the program started stays ignored (nohup, trap '' XFSZ);
// the faults are caught always, since the program's own instructions raise them.
//
// hold_fatal_signals keeps them back (the faults excepted) for as long as it lives (renames
// that must happen all or none), in every thread; one that comes meanwhile is handled
// when the hold ends.
#pragma once

namespace platform {

// The signals caught (SIGKILL and SIGSTOP cannot be), the real-time ones excluded: those
// are SIGRTMIN to SIGRTMAX, which the C library fixes only at run time.
extern const int FATAL_SIGNALS[];
extern const int FATAL_SIGNAL_COUNT;

void catch_fatal_signals();  // once is enough; later calls do nothing

// Registers fn to run, in the handler, before the signal ends the process; each function
// once (registering it again does nothing). At most 8.
void on_fatal_signal(void (*fn)());

// From now on a write over the file size limit (ulimit -f) fails with its reason (EFBIG)
// instead of ending the process; a SIGXFSZ sent by another process still ends it.
void fail_writes_over_the_size_limit();

class hold_fatal_signals {
 public:
  hold_fatal_signals();
  ~hold_fatal_signals();
  hold_fatal_signals(const hold_fatal_signals&) = delete;
  hold_fatal_signals& operator=(const hold_fatal_signals&) = delete;
};

}  // namespace platform
