// musalib: the music module over the project's sound library (libsoundsys.so).
//
// Owns: the module handle MDL and the error text of the last failure (ERRSTR), the names
// of the interface; the lines the program gives for a module that cannot be loaded; and
// in one binding object, reset as a whole when a library is loaded, the rest of what this
// project adds: the opened sound library and its entry points, why and where it was not
// found, the lockstep switch, the note after the end and the lines a failure reported.
//
// Where the sound library is looked for, unless a file is named: beside the running
// program (the build's run folder), then the installation's private library folder
// relative to the program (../lib/varnolith from bin/), then by plain name wherever the
// system's loader looks (the program's RUNPATH included).
//
// Invariants:
//   - No call reaches the sound library unless every entry point was resolved.
//   - After any failure (library missing, sound start-up failed, module not loaded) every
//     call is harmless; SYNCORDER and SYNCROW then return -1 (the library's answer for a
//     null module, or ours when there is no library).
//   - Failure lines go to the console seam, platform::screen(): the failure itself, the
//     library's text, our lines on where things were looked for, the key that goes on.
#include "musalib/musalib.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "platform/textmode.h"
#include "soundlib/soundsys.h"

#ifndef MORV_PRIVATE_LIB_FROM_BIN
#error "MORV_PRIVATE_LIB_FROM_BIN: the private library folder relative to the program's folder"
#endif

namespace musalib {

void* MDL = nullptr;
std::function<void()> poll_hook;
std::function<void(int32_t, int32_t)> level_hook;

namespace {

constexpr const char* LIBRARY_FILE = "libsoundsys.so";

// The library's entry points, each under its own name with the header's type: a function's
// address, or the address of the data (the error texts and their count).
struct EntryPoints {
#define MUSALIB_ENTRY_POINT(name) decltype(&::name) name;
  SOUNDSYS_ENTRY_POINTS(MUSALIB_ENTRY_POINT)
#undef MUSALIB_ENTRY_POINT
};

std::string ERRSTR;
std::vector<std::string> song_failure_lines;  // set by the program: where the module was

struct Answer {
  int32_t value = -1;
  int64_t query = -1;
};

// The state of one binding of the sound library, from load_sound_library on.
struct Binding {
  platform::Library* library = nullptr;
  EntryPoints fn{};
  std::string load_failure = "The sound library has not been loaded";
  std::vector<std::string> load_failure_lines;  // where the library was looked for
  std::string notice;
  bool lockstep = false;
  std::vector<std::string> report;  // the lines a failure wrote to the console
  // What the order and the row queries last answered, and at which query (counted); the
  // library's word on when the position could next change, the last such moment that
  // has come (and at which query), and when the position last changed: ms of the song as
  // heard (from the heard origin, which may move meanwhile by its millisecond; -1: not
  // known).
  Answer order, row;
  int64_t queries = 0;
  int64_t change_promised = -1, reached = -1, reached_query = -1, changed = -1;
};
Binding bound;
// Short names for the fields every call reads.
platform::Library*& library = bound.library;
EntryPoints& fn = bound.fn;
std::string& load_failure = bound.load_failure;
std::vector<std::string>& load_failure_lines = bound.load_failure_lines;
std::string& notice = bound.notice;

soundsys_song* song() {
  return static_cast<soundsys_song*>(MDL);
}

template <typename T>
bool resolve(T& slot, const char* name, const std::string& file) {
  slot = reinterpret_cast<T>(platform::dynlib_symbol(library, name));
  if (slot == nullptr) load_failure = "The sound library " + file + " has no entry point " + name;
  return slot != nullptr;
}

// Every entry point, in the header's order; the first one missing is the one named.
bool resolve_all(const std::string& file) {
#define MUSALIB_RESOLVE(name) \
  if (!resolve(fn.name, #name, file)) return false;
  SOUNDSYS_ENTRY_POINTS(MUSALIB_RESOLVE)
#undef MUSALIB_RESOLVE
  return true;
}

// The library's text for its last error.
std::string library_error_text() {
  const int code = fn.FSOUND_GetError();
  if (code >= 0 && code < *fn.soundsys_error_count && (*fn.FMOD_ErrorString)[code] != nullptr)
    return (*fn.FMOD_ErrorString)[code];
  return "Unknown sound error " + std::to_string(code);
}

// A failure: its lines on the console (kept: failure_report), the sound system closed, a
// key to go on.
void report(const char* line, const std::vector<std::string>& after) {
  platform::Screen& s = platform::screen();
  auto say = [&](const std::string& l) {
    s.write_line(l.c_str());
    bound.report.push_back(l);
  };
  say(line);
  say(ERRSTR);
  for (const std::string& l : after) say(l);
  say(GO_ON_LINE);
  if (library != nullptr) fn.FSOUND_Close();
  s.wait_key();
}

// Opens the library from the first of its places that gives one. The error kept is that
// of the first file that exists but will not load (it says what is wrong with it), else
// the plain name's, and the places are kept for the failure lines.
platform::Library* open_default(std::string& name) {
  namespace fs = std::filesystem;
  std::vector<std::string> places;
  platform::add_unique(places, platform::program_folder());
  platform::add_unique(places, platform::beside_program(MORV_PRIVATE_LIB_FROM_BIN));
  std::string first_error;
  for (const std::string& place : places) {
    name = (fs::path(place) / LIBRARY_FILE).string();
    std::error_code ec;
    if (!fs::exists(name, ec)) continue;
    if (platform::Library* lib = platform::dynlib_open(name.c_str())) return lib;
    if (first_error.empty()) first_error = platform::dynlib_error();
  }
  name = LIBRARY_FILE;
  if (platform::Library* lib = platform::dynlib_open(LIBRARY_FILE)) return lib;
  if (first_error.empty()) first_error = platform::dynlib_error();
  load_failure = std::string("Cannot load the sound library ") + LIBRARY_FILE + ": " + first_error;
  load_failure_lines = {std::string("Looked for ") + LIBRARY_FILE + " in:"};
  for (size_t i = 0; i < places.size(); ++i)
    load_failure_lines.push_back("  " + places[i] + (i == 0 ? " (beside the program)" : ""));
  load_failure_lines.push_back("  the system's library folders");
  return nullptr;
}

// The screen's tick at the sound library's steady millisecond ms. Both clocks count the
// same milliseconds; the screen's is read on both sides of the library's, so that the
// two readings are known to fall in the same millisecond.
bool to_tick(int64_t ms, uint32_t& tick) {
  platform::Screen& s = platform::screen();
  for (int tries = 0; tries < 4; ++tries) {
    const uint32_t before = s.ticks();
    const int64_t now = fn.soundsys_now_ms();
    if (s.ticks() != before) continue;
    tick = before + static_cast<uint32_t>(ms - now);
    return true;
  }
  return false;
}

// Tells the screen until when the position just answered stays, so that a scene waiting
// for the music sleeps until then.
void tell_unchanged_until() {
  uint32_t tick = 0;
  const int64_t ms = fn.soundsys_position_change_ms();
  const int64_t origin = fn.soundsys_heard_origin_ms();
  bound.change_promised = ms >= 0 && origin >= 0 ? ms - origin : -1;
  if (ms >= 0 && to_tick(ms, tick)) platform::screen().music_unchanged_until(tick);
}

// A song starts or ends: no position answered yet.
void forget_changes() {
  bound.order = bound.row = Answer{};
  bound.change_promised = bound.reached = bound.reached_query = bound.changed = -1;
}

// A query answered `answer` where it last answered `last`. The library says after each
// query when the position can next change (when the next row is heard); a change found
// once that moment has come, since this query last looked, came then, however late the
// query that found it (a wait woken late, or the order asked first). Otherwise when is
// not known.
void note_answer(Answer& last, int32_t answer) {
  const int64_t query = ++bound.queries;
  const int64_t promised = bound.change_promised;
  const int64_t origin = fn.soundsys_heard_origin_ms();
  if (promised >= 0 && origin >= 0 && fn.soundsys_now_ms() - origin >= promised) {
    bound.reached = promised;
    bound.reached_query = query;
  }
  if (answer != last.value) bound.changed = bound.reached_query > last.query ? bound.reached : -1;
  last = {answer, query};
}

}  // namespace

bool load_sound_library(const char* file) {
  free_sound_library();
  bound = Binding{};
  std::string name;
  if (file != nullptr) {
    name = file;
    library = platform::dynlib_open(file);
    if (library == nullptr)
      load_failure = "Cannot load the sound library " + name + ": " + platform::dynlib_error();
  } else {
    library = open_default(name);
  }
  if (library == nullptr) return false;
  if (!resolve_all(name)) {
    platform::dynlib_close(library);
    library = nullptr;
    fn = EntryPoints{};
    return false;
  }
  return true;
}

void free_sound_library() {
  if (library == nullptr) return;
  fn.FSOUND_Close();  // no audio thread may outlive the code it runs
  platform::dynlib_close(library);
  library = nullptr;
  fn = EntryPoints{};
  MDL = nullptr;
  load_failure = "The sound library has not been loaded";
  load_failure_lines.clear();
}

void set_song_failure_lines(std::vector<std::string> lines) {
  song_failure_lines = std::move(lines);
}

void set_lockstep(bool on) {
  bound.lockstep = on;
}

void INITMUSIC(const char* filename) {
  MDL = nullptr;
  notice.clear();
  bound.report.clear();
  if (library == nullptr) {
    ERRSTR = load_failure;
    notice = "No music: the sound library could not be loaded (" + ERRSTR + ").";
    report("Error: Failed Initializing...", load_failure_lines);
    return;
  }
  fn.soundsys_set_lockstep(bound.lockstep ? 1 : 0);
  if (!fn.FSOUND_Init(platform::SAMPLE_RATE, 32, 0)) {
    ERRSTR = library_error_text();
    notice = "No music: the sound system could not be started (" + ERRSTR + ").";
    report("Error: Failed Initializing...", {});
    return;
  }
  const std::string reason = fn.soundsys_silent_reason();
  if (!reason.empty())
    notice = "No sound device could be opened (" + reason + "), so the music played silently.";
  MDL = fn.FMUSIC_LoadSong(filename);
  if (MDL == nullptr) {
    ERRSTR = library_error_text();
    notice =
        "No music: the module " + std::string(filename) + " could not be loaded (" + ERRSTR + ").";
    report("Error: Failed Song Loading...", song_failure_lines);
  }
}

void STARTMUSIC() {
  forget_changes();
  if (library != nullptr) fn.FMUSIC_PlaySong(song());
}

void ENDMUSIC() {
  if (library == nullptr) return;
  fn.FMUSIC_FreeSong(song());
  fn.FSOUND_Close();
  MDL = nullptr;
  forget_changes();
}

int32_t SYNCORDER() {
  if (poll_hook != nullptr) poll_hook();
  if (library == nullptr) return -1;
  const int32_t order = fn.FMUSIC_GetOrder(song());
  note_answer(bound.order, order);
  tell_unchanged_until();
  return order;
}

int32_t SYNCROW() {
  if (poll_hook != nullptr) poll_hook();
  if (library == nullptr) return -1;
  const int32_t row = fn.FMUSIC_GetRow(song());
  note_answer(bound.row, row);
  tell_unchanged_until();
  return row;
}

bool heard_start_tick(uint32_t& tick) {
  if (library == nullptr) return false;
  const int64_t ms = fn.soundsys_heard_origin_ms();
  return ms >= 0 && to_tick(ms, tick);
}

bool heard_change_ms(int64_t& ms) {
  if (library == nullptr || bound.changed < 0) return false;
  ms = bound.changed;
  return true;
}

int32_t BOPBAR(int32_t channel) {
  // Levels are multiples of 1/128, so x16 gives exact halves: round them to even.
  const int32_t level = library == nullptr
                            ? 0
                            : static_cast<int32_t>(std::nearbyint(
                                  static_cast<double>(fn.FSOUND_GetCurrentVU(channel)) * 16.0));
  if (level_hook != nullptr) level_hook(channel, level);
  return level;
}

size_t advance_music(size_t frames, int16_t* out) {
  if (!bound.lockstep) return 0;
  const size_t done = library != nullptr ? fn.soundsys_render(out, frames) : 0;
  if (done == 0 && out != nullptr) std::memset(out, 0, frames * 4);  // nothing plays: silence
  return frames;
}

// A device that went away while playing says so only now, after the end.
const char* silent_output_notice() {
  if (notice.empty() && library != nullptr && fn.soundsys_silent_reason != nullptr) {
    const std::string lost = fn.soundsys_silent_reason();
    if (!lost.empty())
      notice = "The sound stopped while playing (" + lost +
               "), so the rest of the music played silently.";
  }
  return notice.c_str();
}

const std::vector<std::string>& failure_report() {
  return bound.report;
}

}  // namespace musalib
