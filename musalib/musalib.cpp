// musalib: the music module over the project's sound library (libsoundsys.so).
//
// Owns: the opened sound library and its entry points, the module handle MDL, the error
// text of the last failure (ERRSTR), the lockstep switch and the silent-output notice.
//
// Invariants:
//   - No call reaches the sound library unless every entry point was resolved.
//   - After any failure (library missing, sound start-up failed, module not loaded) every
//     call is harmless; SYNCORDER and SYNCROW then return -1 (the library's answer for a
//     null module, or ours when there is no library).
//   - Failure lines go to the console seam, platform::screen().
#include "musalib/musalib.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/dynlib.h"
#include "platform/screen.h"
#include "soundlib/soundsys.h"

namespace musalib {

void* MDL = nullptr;
void (*poll_hook)() = nullptr;
void (*level_hook)(int32_t, int32_t) = nullptr;

namespace {

constexpr const char* LIBRARY_FILE = "libsoundsys.so";

struct EntryPoints {
  int (*FSOUND_Init)(int, int, unsigned int);
  void (*FSOUND_Close)();
  int (*FSOUND_GetError)();
  float (*FSOUND_GetCurrentVU)(int);
  soundsys_song* (*FMUSIC_LoadSong)(const char*);
  int (*FMUSIC_PlaySong)(soundsys_song*);
  int (*FMUSIC_FreeSong)(soundsys_song*);
  int (*FMUSIC_GetOrder)(soundsys_song*);
  int (*FMUSIC_GetRow)(soundsys_song*);
  const char* const* FMOD_ErrorString;
  const int* error_count;
  int (*set_lockstep)(int);
  size_t (*render)(int16_t*, size_t);
  const char* (*silent_reason)();
};

platform::Library* library = nullptr;
EntryPoints fn{};
std::string load_failure = "The sound library has not been loaded";
std::string ERRSTR;
std::string notice;
bool lockstep = false;

soundsys_song* song() {
  return static_cast<soundsys_song*>(MDL);
}

template <typename T>
bool resolve(T& slot, const char* name, const std::string& file) {
  slot = reinterpret_cast<T>(platform::dynlib_symbol(library, name));
  if (slot == nullptr) load_failure = "The sound library " + file + " has no entry point " + name;
  return slot != nullptr;
}

bool resolve_all(const std::string& file) {
  return resolve(fn.FSOUND_Init, "FSOUND_Init", file) &&
         resolve(fn.FSOUND_Close, "FSOUND_Close", file) &&
         resolve(fn.FSOUND_GetError, "FSOUND_GetError", file) &&
         resolve(fn.FSOUND_GetCurrentVU, "FSOUND_GetCurrentVU", file) &&
         resolve(fn.FMUSIC_LoadSong, "FMUSIC_LoadSong", file) &&
         resolve(fn.FMUSIC_PlaySong, "FMUSIC_PlaySong", file) &&
         resolve(fn.FMUSIC_FreeSong, "FMUSIC_FreeSong", file) &&
         resolve(fn.FMUSIC_GetOrder, "FMUSIC_GetOrder", file) &&
         resolve(fn.FMUSIC_GetRow, "FMUSIC_GetRow", file) &&
         resolve(fn.FMOD_ErrorString, "FMOD_ErrorString", file) &&
         resolve(fn.error_count, "soundsys_error_count", file) &&
         resolve(fn.set_lockstep, "soundsys_set_lockstep", file) &&
         resolve(fn.render, "soundsys_render", file) &&
         resolve(fn.silent_reason, "soundsys_silent_reason", file);
}

// The folder of the running program, with a trailing slash; empty when unknown.
std::string program_folder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? std::string()
                          : std::string(path, static_cast<size_t>(slash + 1 - path));
}

// The library's text for its last error.
std::string library_error_text() {
  const int code = fn.FSOUND_GetError();
  if (code >= 0 && code < *fn.error_count && fn.FMOD_ErrorString[code] != nullptr)
    return fn.FMOD_ErrorString[code];
  return "Unknown sound error " + std::to_string(code);
}

void report(const char* line) {
  platform::Screen& s = platform::screen();
  s.write_line(line);
  s.write_line(ERRSTR.c_str());
  if (library != nullptr) fn.FSOUND_Close();
  s.wait_key();
}

}  // namespace

bool load_sound_library(const char* file) {
  free_sound_library();
  std::string name;
  if (file != nullptr) {
    name = file;
    library = platform::dynlib_open(file);
  } else {
    // Beside the program first, then wherever the system's loader looks.
    name = program_folder() + LIBRARY_FILE;
    library = platform::dynlib_open(name.c_str());
    std::string first_error = platform::dynlib_error();
    if (library == nullptr) library = platform::dynlib_open(LIBRARY_FILE);
    if (library == nullptr) {
      load_failure = "Cannot load the sound library " + name + ": " + first_error;
      return false;
    }
  }
  if (library == nullptr) {
    load_failure = "Cannot load the sound library " + name + ": " + platform::dynlib_error();
    return false;
  }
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
}

void set_lockstep(bool on) {
  lockstep = on;
}

void INITMUSIC(const char* filename) {
  MDL = nullptr;
  notice.clear();
  if (library == nullptr) {
    ERRSTR = load_failure;
    report("Error: Failed Initializing...");
    return;
  }
  fn.set_lockstep(lockstep ? 1 : 0);
  if (!fn.FSOUND_Init(44100, 32, 0)) {
    ERRSTR = library_error_text();
    report("Error: Failed Initializing...");
    return;
  }
  const std::string reason = fn.silent_reason();
  if (!reason.empty())
    notice = "No sound device could be opened (" + reason + "), so the music played silently.";
  MDL = fn.FMUSIC_LoadSong(filename);
  if (MDL == nullptr) {
    ERRSTR = library_error_text();
    report("Error: Failed Song Loading...");
  }
}

void STARTMUSIC() {
  if (library != nullptr) fn.FMUSIC_PlaySong(song());
}

void ENDMUSIC() {
  if (library == nullptr) return;
  fn.FMUSIC_FreeSong(song());
  fn.FSOUND_Close();
  MDL = nullptr;
}

int32_t SYNCORDER() {
  if (poll_hook != nullptr) poll_hook();
  return library != nullptr ? fn.FMUSIC_GetOrder(song()) : -1;
}

int32_t SYNCROW() {
  if (poll_hook != nullptr) poll_hook();
  return library != nullptr ? fn.FMUSIC_GetRow(song()) : -1;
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
  if (!lockstep) return 0;
  const size_t done = library != nullptr ? fn.render(out, frames) : 0;
  if (done == 0 && out != nullptr) std::memset(out, 0, frames * 4);  // nothing plays: silence
  return frames;
}

const char* silent_output_notice() {
  return notice.c_str();
}

}  // namespace musalib
