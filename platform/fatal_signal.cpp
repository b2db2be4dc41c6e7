// The fatal-signal path (see fatal_signal.h).
#include "platform/fatal_signal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

// The faults first: raised by the program's own instructions, never held or left ignored.
constexpr int FAULTS = 7;
const int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGABRT, SIGTRAP,
                             SIGSYS,  SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE,
                             SIGUSR1, SIGUSR2, SIGALRM,   SIGXCPU, SIGXFSZ, SIGVTALRM,
                             SIGPROF, SIGIO,   SIGSTKFLT, SIGPWR};
const int FATAL_SIGNAL_COUNT = int(sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0]);

namespace {

constexpr int MAX_CLEANUPS = 8;
void (*volatile g_cleanups[MAX_CLEANUPS])();
volatile sig_atomic_t g_cleanup_count = 0;
// A hold in force, and the signal that came meanwhile (0: none). A flag rather than the
// signal mask: the encoders' threads, which no mask of this thread covers, may be the one
// that receives it.
volatile sig_atomic_t g_holding = 0;
volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_limit_fails_writes = 0;

bool is_fault(int sig) {
  for (int i = 0; i < FAULTS; ++i)
    if (FATAL_SIGNALS[i] == sig) return true;
  return false;
}

void end_by(int sig) {
  const int saved_errno = errno;
  for (int i = 0; i < g_cleanup_count; ++i) g_cleanups[i]();
  errno = saved_errno;
  ::signal(sig, SIG_DFL);
  // Raised again with nothing holding it, so its default action takes effect here.
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
}

void on_fatal(int sig, siginfo_t* info, void*) {
  // The kernel's own SIGXFSZ comes from the process itself (a write over the size limit,
  // which then fails with EFBIG); another process's kill is one like the others.
  if (sig == SIGXFSZ && g_limit_fails_writes && info && info->si_code == SI_USER &&
      info->si_pid == ::getpid())
    return;
  if (g_holding && !is_fault(sig)) {
    g_pending = sig;
    return;
  }
  end_by(sig);
}

// Every signal but the faults.
sigset_t holdable() {
  sigset_t set;
  sigemptyset(&set);
  for (int i = FAULTS; i < FATAL_SIGNAL_COUNT; ++i) sigaddset(&set, FATAL_SIGNALS[i]);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

void install(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_fatal;
  sa.sa_flags = SA_SIGINFO;
  sa.sa_mask = holdable();  // no other of them breaks into the cleanups
  sigaction(sig, &sa, nullptr);
}

// Catches sig unless it was ignored when the program started.
void install_unless_ignored(int sig) {
  struct sigaction was;
  if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) return;
  install(sig);
}

}  // namespace

void catch_fatal_signals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (int i = 0; i < FAULTS; ++i) install(FATAL_SIGNALS[i]);
  for (int i = FAULTS; i < FATAL_SIGNAL_COUNT; ++i) install_unless_ignored(FATAL_SIGNALS[i]);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_unless_ignored(sig);
}

void on_fatal_signal(void (*fn)()) {
  for (int i = 0; i < g_cleanup_count; ++i)
    if (g_cleanups[i] == fn) return;
  if (g_cleanup_count >= MAX_CLEANUPS) return;
  g_cleanups[g_cleanup_count] = fn;
  g_cleanup_count = g_cleanup_count + 1;  // after the slot is written: the handler reads it
}

hold_fatal_signals::hold_fatal_signals() {
  g_pending = 0;
  g_holding = 1;
}

// Cleared before the look at what came: a signal after the clearing is handled as it
// comes, one before it here.
hold_fatal_signals::~hold_fatal_signals() {
  g_holding = 0;
  if (const int sig = g_pending) {
    g_pending = 0;
    end_by(sig);
  }
}

void fail_writes_over_the_size_limit() {
  g_limit_fails_writes = 1;
}

}  // namespace platform
