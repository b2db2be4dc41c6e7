// The terminal screen (see terminal_screen.h).
//
// Owns the terminal while the program runs: the saved terminal modes, raw keyboard input,
// the alternate screen, the hidden cursor, autowrap off, the title pushed on xterm's title
// stack, and the encoder state of what the terminal shows. One screen per process.
//
// Invariants:
//   - Every way out gives the terminal back: close() (also from the destructor and at
//     exit), every signal whose default action ends the process (the program's one
//     fatal-signal path, platform/fatal_signal.h, whose handler writes the prepared
//     restore bytes and the saved modes with async-signal-safe calls only before the
//     process dies of the same signal); and
//     a terminal that went away (a write fails): the process then ends at once with
//     status 1. A signal that was ignored when the program started stays ignored (nohup).
//   - The keyboard is raw but for the interrupt and quit characters (Ctrl+C, Ctrl+\ or
//     whatever stty set): they raise their signals, so they end the program at any
//     moment, also where no key is tested. The suspend character is a key like others.
//   - SIGTSTP gives the terminal back and stops; continued, the program takes the
//     terminal again and repaints. Where the stop cannot take effect (an orphaned process
//     group: a tmux pane command, a script, ssh host demotext) the kernel drops it and the
//     terminal is taken again at once.
//   - A frame is one write() of only what changed (the frame encoder); a resize (SIGWINCH)
//     is noticed at the next frame or key test and repaints everything.
//   - Key tests never block: the keyboard is read with VMIN = 0, VTIME = 0, after poll().
//   - All the start-up text lives on the alternate screen as well, so the shell's screen
//     and scrollback are never written to.
#include "platform/terminal_screen.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fatal_signal.h"
#include "platform/frame_thread.h"
#include "platform/music_wait.h"

namespace platform {

TermCaps choose_caps(const char* override_value, const char* colorterm, const char* term,
                     const char* tmux, const TermEntry& entry) {
  auto is = [](const char* v, const char* w) { return v && std::strcmp(v, w) == 0; };
  auto has = [](const char* v, const char* w) { return v && std::strstr(v, w) != nullptr; };
  TermCaps c;
  const bool in_tmux = tmux && *tmux;
  if (entry.found && !in_tmux) {
    c.alt_screen = entry.alt_screen;
    c.title = entry.title;
    c.title_stack = c.window_ops = entry.title_stack;
    // Terminals with xterm's alternate screen ignore the private modes they do not know,
    // and many synchronize output without their entry saying so.
    c.sync = entry.sync || entry.alt_screen;
    c.reverse = entry.reverse;
    // An entry of xterm's family (XT) with 8 colours is plain xterm's: every terminal that
    // takes it shows the bright colours too.
    c.colours = entry.colours >= 16 || (entry.colours >= 8 && entry.title_stack) ? 16
                : entry.colours >= 8                                             ? 8
                                                                                 : 2;
  }
  if (const int forced = env_word(override_value, COLOUR_WORDS, -1); forced >= 0) {
    c.colours = 16;
    c.mode = ColourMode(forced);
    return c;
  }
  if (is(colorterm, "truecolor") || is(colorterm, "24bit")) {
    c.colours = 16;  // the terminal itself says so
    c.mode = ColourMode::direct24;
  } else if (in_tmux ||
             (entry.found ? entry.colours >= 256 : has(term, "256color") || has(term, "direct"))) {
    c.mode = ColourMode::cube256;
  }
  return c;
}

Repeat choose_repeat(const TermEnv& e) {
  auto is = [](const char* v, const char* w) { return v && std::strcmp(v, w) == 0; };
  auto starts = [](const char* v, const char* w) {
    return v && std::strncmp(v, w, std::strlen(w)) == 0;
  };
  if (const int forced = env_word(e.override_value, REPEAT_WORDS, -1); forced >= 0)
    return Repeat(forced);
  if (e.tmux && *e.tmux) return Repeat::ascii;
  if ((e.sty && *e.sty) || starts(e.term, "screen") || starts(e.term, "linux")) return Repeat::none;
  const bool known = (e.xterm_version && *e.xterm_version) ||
                     (e.vte_version && std::atoi(e.vte_version) >= 6000) || (e.kitty && *e.kitty) ||
                     (e.wt_session && *e.wt_session) || starts(e.term, "xterm-kitty") ||
                     starts(e.term, "foot") || starts(e.term, "alacritty") ||
                     starts(e.term, "wezterm") || starts(e.term, "mintty") ||
                     is(e.term_program, "WezTerm") || is(e.term_program, "iTerm.app");
  return known ? Repeat::any : Repeat::none;
}

bool choose_palette(const char* override_value, const TermEnv& e) {
  auto is = [](const char* v, const char* w) { return v && std::strcmp(v, w) == 0; };
  auto starts = [](const char* v, const char* w) {
    return v && std::strncmp(v, w, std::strlen(w)) == 0;
  };
  if (const int forced = env_word(override_value, PALETTE_WORDS, -1); forced >= 0)
    return forced == 1;
  if ((e.tmux && *e.tmux) || (e.sty && *e.sty) || starts(e.term, "screen")) return false;
  return (e.xterm_version && *e.xterm_version) ||
         (e.vte_version && std::atoi(e.vte_version) >= 3600) || (e.kitty && *e.kitty) ||
         starts(e.term, "xterm-kitty") || starts(e.term, "foot") || starts(e.term, "alacritty") ||
         starts(e.term, "wezterm") || is(e.term_program, "WezTerm");
}

Glyphs choose_glyphs(const char* override_value, const char* codeset) {
  if (const int forced = env_word(override_value, GLYPH_WORDS, -1); forced >= 0)
    return Glyphs(forced);
  auto is = [](const char* v, const char* w) { return v && strcasecmp(v, w) == 0; };
  return is(codeset, "UTF-8") || is(codeset, "utf8") ? Glyphs::utf8 : Glyphs::ascii;
}

Width choose_width(const char* override_value, int term_cols, int term_rows) {
  if (const int forced = env_word(override_value, LAYOUT_WORDS, -1); forced >= 0)
    return Width(forced);
  return term_cols >= 2 * COLS && term_rows >= ROWS ? Width::wide : Width::narrow;
}

std::string glyphs_notice(Glyphs glyphs, const char* override_value, const char* codeset) {
  if (glyphs == Glyphs::utf8) return "";
  if (choose_glyphs(override_value, "UTF-8") == Glyphs::ascii)
    return "MORV_GLYPHS=ascii: the picture was drawn with spaces and colours only.";
  return "The terminal's character set (" + std::string(codeset && *codeset ? codeset : "unknown") +
         ") is not UTF-8, so the picture was drawn with spaces and colours only; "
         "MORV_GLYPHS=utf8 draws the block glyphs.";
}

namespace {

// The character set of the locale the environment names, leaving the process's own
// locale as it was.
std::string locale_codeset() {
  const char* now = setlocale(LC_CTYPE, nullptr);
  const std::string saved = now ? now : "C";
  if (!setlocale(LC_CTYPE, "")) return "";
  const std::string codeset = nl_langinfo(CODESET);
  setlocale(LC_CTYPE, saved.c_str());
  return codeset;
}

}  // namespace

std::string enter_sequence(const TermCaps& caps) {
  return caps.alt_screen ? "\x1b[?1049h\x1b[?25l" : "\x1b[?25l";
}

std::string clear_sequence() {
  return "\x1b[0m\x1b[H\x1b[2J";
}

std::string line_sequence(const char* text) {
  return std::string(text) + "\r\n";
}

std::string open_sequence(const TermCaps& caps, const char* title, bool push_title) {
  std::string s;
  if (caps.title) {
    if (push_title) s += "\x1b[22;0t";
    s += "\x1b]0;";
    s += title;
    s += "\x07";
  }
  s += "\x1b[?25l\x1b[?7l";
  if (caps.palette) s += palette_sequence();
  return s;
}

// Each ANSI index, 0 to 15, set to the VGA colour its 16-colour code stands for, in one
// OSC 4.
std::string palette_sequence() {
  std::string s = "\x1b]4";
  for (int ansi = 0; ansi < 16; ++ansi) {
    const Rgb v = VGA_PALETTE[ansi_colour(ansi)];
    char entry[32];
    std::snprintf(entry, sizeof entry, ";%d;rgb:%02x/%02x/%02x", ansi, v.r, v.g, v.b);
    s += entry;
  }
  return s + "\x07";
}

std::string restore_sequence(const TermCaps& caps, bool title_pushed) {
  std::string s = "\x18";
  if (caps.sync) s += "\x1b[?2026l";
  s += "\x1b[0m\x1b[H\x1b[2J";
  if (caps.palette) s += "\x1b]104\x07";
  s += "\x1b[?7h\x1b[?25h";
  if (caps.alt_screen) s += "\x1b[?1049l";
  if (title_pushed) s += "\x1b[23;0t";
  return s;
}

namespace {

// ---------------------------------------------------------------- process-wide state
// Read by the signal handlers; written before they are installed or with signals blocked.

int g_in = -1;  // the keyboard (stdin, or /dev/tty when stdin is redirected)
int g_out = 1;  // the terminal output
termios g_saved, g_raw;
TermCaps g_caps;
volatile sig_atomic_t g_modes_set = 0;  // raw modes in force
volatile sig_atomic_t g_screen_on = 0;  // alternate screen entered
volatile sig_atomic_t g_title_on = 0;   // title pushed
volatile sig_atomic_t g_resized = 0;    // SIGWINCH or SIGCONT since the last look
char g_restore[128];
size_t g_restore_len = 0;
char g_enter[512];  // with the palette's 16 entries
size_t g_enter_len = 0;

void raw_write(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(g_out, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void set_restore_bytes() {
  const std::string s = restore_sequence(g_caps, g_title_on);
  g_restore_len = std::min(s.size(), sizeof g_restore);
  std::memcpy(g_restore, s.data(), g_restore_len);
}

// Async-signal-safe.
void give_back() {
  if (g_screen_on) raw_write(g_restore, g_restore_len);
  if (g_modes_set) tcsetattr(g_in, TCSAFLUSH, &g_saved);
}

void take_again() {
  if (g_modes_set) tcsetattr(g_in, TCSANOW, &g_raw);
  if (g_screen_on) raw_write(g_enter, g_enter_len);
  g_resized = 1;
}

// The terminal's part of the fatal-signal path (platform/fatal_signal.h).
void give_back_for_good() {
  give_back();
  g_screen_on = 0;
  g_modes_set = 0;
}

void on_winch(int) {
  g_resized = 1;
}

void install(int sig, void (*fn)(int), int flags, int also_blocked = 0) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  if (also_blocked != 0) sigaddset(&sa.sa_mask, also_blocked);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

// Stops inside the handler: the default action of a SIGTSTP raised with the signal
// unblocked takes effect before raise() returns, and raise() returns either once the
// process is continued or at once when the kernel drops the stop (an orphaned process
// group). Either way the terminal is taken again here. SIGCONT is held meanwhile, so its
// handler (a repaint) runs after this one.
void on_tstp(int) {
  const int saved_errno = errno;
  give_back();
  install(SIGTSTP, SIG_DFL, 0);
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, &old);
  ::raise(SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  install(SIGTSTP, on_tstp, SA_RESTART, SIGCONT);
  take_again();
  errno = saved_errno;
}

// Continued after a stop this program did not see (SIGSTOP): the shell may have changed
// the modes and drawn over the screen meanwhile.
void on_cont(int) {
  const int saved_errno = errno;
  take_again();
  errno = saved_errno;
}

void catch_signals() {
  on_fatal_signal(give_back_for_good);
  catch_fatal_signals();
  install(SIGWINCH, on_winch, SA_RESTART);
  install(SIGTSTP, on_tstp, SA_RESTART, SIGCONT);
  install(SIGCONT, on_cont, SA_RESTART);
}

void at_exit() {
  give_back();
  g_screen_on = 0;
  g_modes_set = 0;
}

uint32_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000u +
                               static_cast<uint64_t>(t.tv_nsec) / 1000000u);
}

// ---------------------------------------------------------------- what a frame sends

// Each of the 16 text colours as a terminal with fewer shows it: with 8, a bright colour
// as its dark one (dark grey as black); with 2, black or light grey by its brightness.
constexpr uint8_t FOLD8[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr uint8_t FOLD2[16] = {0, 0, 7, 7, 0, 0, 7, 7, 0, 7, 7, 7, 7, 7, 7, 7};

void fold_colours(const Cell* in, int colours, Cell* out) {
  const uint8_t* fold = colours >= 8 ? FOLD8 : FOLD2;
  for (int i = 0; i < CELLS; ++i) {
    const int a = in[i].attr;
    out[i] = Cell{in[i].ch, static_cast<uint16_t>(fold[a >> 4 & 15] << 4 | fold[a & 15])};
  }
}

// A terminal without synchronized output gets the frame without its begin and end marks.
void drop_sync_marks(std::string& out) {
  static const std::string BEGIN = "\x1b[?2026h", END = "\x1b[?2026l";
  if (out.compare(0, BEGIN.size(), BEGIN) == 0) out.erase(0, BEGIN.size());
  if (out.size() >= END.size() && out.compare(out.size() - END.size(), END.size(), END) == 0)
    out.resize(out.size() - END.size());
}

// Sleeps until the monotonic clock reaches the start of millisecond `ms` (the unit of
// ticks(), taken modulo 2^32 from now); the wake-up comes tens of microseconds after it.
void sleep_to_ms(uint32_t ms) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const int64_t now = static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  const uint32_t ahead = ms - static_cast<uint32_t>(now);
  const int64_t at = (now + ahead) * 1000000;
  t.tv_sec = static_cast<time_t>(at / 1000000000);
  t.tv_nsec = static_cast<long>(at % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

// The time left until millisecond `ms` begins, for poll.
timespec to_ms(uint32_t ms) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const uint32_t ahead = ms - static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000u +
                                                    static_cast<uint64_t>(t.tv_nsec) / 1000000u);
  const int64_t left = static_cast<int64_t>(ahead) * 1000000 - t.tv_nsec % 1000000;
  return timespec{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

// ---------------------------------------------------------------- the screen

class TerminalScreen final : public Screen {
 public:
  TerminalScreen(ColourMode mode, Repeat repeat, Glyphs glyphs, const char* layout_override)
      : mode_(mode), repeat_(repeat), glyphs_(glyphs), layout_override_(layout_override) {
    out_.reserve(64 * 1024);
    last_.fill(Cell{32, 7});
    read_size();
  }
  ~TerminalScreen() override { close(); }

  void clear_console() override {
    enter();
    send(clear_sequence());
    enc_.forget();
  }

  void write_line(const char* text) override {
    send(line_sequence(text));
    enc_.forget();
  }

  void open_screen(const char* title) override {
    enter();
    const bool push = g_caps.title && g_caps.title_stack && !g_title_on;
    const std::string s = open_sequence(g_caps, title, push);
    if (push) {
      g_title_on = 1;
      set_restore_bytes();
    }
    send(s);
    // Taken again after a stop: the title pushed again too, since the give-back popped it,
    // so that every push has its pop however often the program is stopped; the palette set
    // again, since the give-back reset it.
    set_enter_bytes(enter_bytes() + open_sequence(g_caps, title, g_title_on));
    opened_ = true;
    read_size();
    // Too small: ask for the size needed (80x50, 160x50 wide); SIGWINCH tells the rest.
    if (layout_.too_small && g_caps.window_ops)
      send("\x1b[8;50;" + std::to_string(COLS * layout_.scale) + "t");
    enc_.forget();
    favour_frame_thread();
  }

  void write_frame(const Cell* cells) override {
    for (int i = 0; i < CELLS; ++i) last_[i] = cells[i];
    draw();
    last_key_test_ = NO_KEY_TEST;  // the key test after a frame never waits
    music_wait_.reset();
  }

  // A scene that waits for the music tests the keyboard again and again: a test in the
  // same millisecond as the one before waits for a key until the music can next change
  // (as the music module last said), or else until the next millisecond begins, so such a
  // loop looks when something can have changed instead of keeping a core busy. A test a
  // frame after the last one never waits.
  bool key_waiting() override {
    check_resize();
    const uint32_t now = now_ms();
    if (pending_ == 0 && now == last_key_test_) {
      const uint32_t until = now + music_wait_.ahead(now).value_or(1);
      if (g_in < 0) {
        sleep_to_ms(until);
      } else {
        const timespec t = to_ms(until);
        pump(&t);
      }
    } else {
      pump(0);
    }
    last_key_test_ = now_ms();
    music_wait_.reset();
    return pending_ > 0;
  }

  // A loop that polls the music without testing keys or drawing sleeps until the music
  // can change (platform/music_wait.h). It tests no key, so it does not wake for one; the
  // next key test finds it.
  void music_unchanged_until(uint32_t tick) override {
    const uint32_t now = now_ms();
    if (const std::optional<uint32_t> ahead = music_wait_.polled(tick, now))
      sleep_to_ms(now + *ahead);
  }

  // Without a keyboard (no terminal to read from) there is no key to wait for.
  void wait_key() override {
    if (g_in < 0) return;
    while (pending_ == 0) {
      check_resize();
      pump(100);
    }
    pending_ = 0;
  }

  uint32_t ticks() override { return now_ms(); }

  // One step of the frame clock's wait: the rest of this millisecond asleep, so that the
  // clock sees each millisecond begin as it would spinning, without a busy core.
  void spin() override { sleep_to_ms(now_ms() + 1); }
  // The whole wait at once: asleep until the deadline's millisecond begins, so the clock
  // sees that millisecond begin as it would spinning, and wakes once a frame.
  void spin_until(uint32_t deadline) override {
    const uint32_t ahead = deadline - now_ms();
    sleep_to_ms(ahead >= 1 && ahead <= 25 ? deadline : now_ms() + 1);
  }

  void close() override {
    if (g_screen_on || g_modes_set) at_exit();
  }

 private:
  // The alternate screen, where there is one, and the cursor hidden from the first line of
  // the start-up text on.
  static std::string enter_bytes() { return enter_sequence(g_caps); }
  void enter() {
    if (g_screen_on) return;
    set_enter_bytes(enter_bytes());
    send(enter_bytes());
    g_screen_on = 1;
  }

  // What SIGCONT sends to take the terminal again.
  static void set_enter_bytes(const std::string& s) {
    g_enter_len = std::min(s.size(), sizeof g_enter);
    std::memcpy(g_enter, s.data(), g_enter_len);
  }

  void read_size() {
    winsize ws;
    int cols = COLS, rows = ROWS;
    if (ioctl(g_out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      cols = ws.ws_col;
      rows = ws.ws_row;
    }
    layout_ = layout_for(cols, rows, choose_width(layout_override_, cols, rows));
  }

  // A resize repaints the last frame at once, so that a waiting screen follows it too.
  void check_resize() {
    if (!g_resized) return;
    if (opened_) {
      draw();
    } else {
      g_resized = 0;
      read_size();
    }
  }

  void draw() {
    if (g_resized) {
      g_resized = 0;
      read_size();
      enc_.forget();
    }
    out_.clear();
    const Cell* cells = last_.data();
    if (g_caps.colours < 16) {
      fold_colours(cells, g_caps.colours, folded_.data());
      cells = folded_.data();
    }
    if (!encode_frame(cells, layout_, mode_, enc_, out_, repeat_, glyphs_,
                      g_caps.reverse ? Video::reverse : Video::plain))
      return;
    if (!g_caps.sync) drop_sync_marks(out_);
    send(out_);
  }

  // Reads whatever the keyboard has sent, waiting at most timeout_ms (or *timeout) for the
  // first byte.
  void pump(int timeout_ms) {
    const timespec t{timeout_ms / 1000, timeout_ms % 1000 * 1000000L};
    pump(&t);
  }
  void pump(const timespec* timeout) {
    if (g_in < 0) return;
    pollfd p{g_in, POLLIN, 0};
    const int r = ppoll(&p, 1, timeout, nullptr);
    if (r <= 0) return;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost();
    char buf[256];
    const ssize_t n = ::read(g_in, buf, sizeof buf);
    if (n > 0) pending_ += static_cast<int>(n);
  }

  void send(const std::string& s) {
    const char* p = s.data();
    size_t n = s.size();
    while (n > 0) {
      const ssize_t w = ::write(g_out, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          pollfd q{g_out, POLLOUT, 0};
          poll(&q, 1, 100);
          continue;
        }
        lost();
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

  // The terminal went away: give back what can be given back and end.
  [[noreturn]] void lost() {
    at_exit();
    _exit(1);
  }

  ColourMode mode_;
  Repeat repeat_;
  Glyphs glyphs_;
  const char* layout_override_;  // MORV_LAYOUT, or null
  Layout layout_;
  EncoderState enc_;
  std::string out_;
  std::array<Cell, CELLS> last_;
  std::array<Cell, CELLS> folded_;  // last_ in the colours the terminal has
  static constexpr uint32_t NO_KEY_TEST = 0xFFFFFFFFu;
  uint32_t last_key_test_ = NO_KEY_TEST;
  MusicWait music_wait_;  // the music module's word on when what it answered can change
  bool opened_ = false;
  int pending_ = 0;
};

}  // namespace

TerminalScreenResult make_terminal_screen() {
  TerminalScreenResult r;
  const char* term = std::getenv("TERM");
  if (!isatty(STDOUT_FILENO)) {
    r.error = "standard output is not a terminal: run the demo in a terminal of 80x50 or more";
    return r;
  }
  if (!term || !*term || std::strcmp(term, "dumb") == 0) {
    r.error = "this terminal (TERM=" + std::string(term ? term : "") +
              ") has no cursor control or colours: run the demo in a terminal emulator";
    return r;
  }
  g_caps = choose_caps(std::getenv("MORV_COLORS"), std::getenv("COLORTERM"), term,
                       std::getenv("TMUX"), read_terminfo(term));
  g_out = STDOUT_FILENO;
  g_in = isatty(STDIN_FILENO) ? STDIN_FILENO : ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
  const int modes_fd = g_in >= 0 ? g_in : g_out;
  if (tcgetattr(modes_fd, &g_saved) == 0) {
    g_raw = g_saved;
    g_raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    g_raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // ISIG stays: the interrupt and quit characters raise their signals, and only the
    // suspend character is turned into a plain key.
    g_raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    g_raw.c_lflag |= ISIG;
    g_raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    g_raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    g_raw.c_cflag |= CS8;
    g_raw.c_cc[VMIN] = 0;
    g_raw.c_cc[VTIME] = 0;
    if (g_in < 0) g_in = modes_fd;
    if (tcsetattr(modes_fd, TCSANOW, &g_raw) == 0) g_modes_set = 1;
  }
  const TermEnv env{std::getenv("MORV_REP"),
                    term,
                    std::getenv("TMUX"),
                    std::getenv("STY"),
                    std::getenv("XTERM_VERSION"),
                    std::getenv("VTE_VERSION"),
                    std::getenv("KITTY_WINDOW_ID"),
                    std::getenv("TERM_PROGRAM"),
                    std::getenv("WT_SESSION")};
  g_caps.palette =
      g_caps.mode == ColourMode::direct24 && choose_palette(std::getenv("MORV_PALETTE"), env);
  set_restore_bytes();
  catch_signals();
  static bool registered = false;
  if (!registered) {
    std::atexit(at_exit);
    registered = true;
  }
  const std::string codeset = locale_codeset();
  const char* glyphs_override = std::getenv("MORV_GLYPHS");
  const Glyphs glyphs = choose_glyphs(glyphs_override, codeset.c_str());
  r.notice = glyphs_notice(glyphs, glyphs_override, codeset.c_str());
  const ColourMode codes = g_caps.palette ? ColourMode::ansi16 : g_caps.mode;
  r.screen = std::make_unique<TerminalScreen>(codes, choose_repeat(env), glyphs,
                                              std::getenv("MORV_LAYOUT"));
  return r;
}

}  // namespace platform
