// A stand-in for the sound library with the same entry points, for tests of musalib: it
// records every call it receives, and its answers are set by the test (fake_set).
// Built twice: complete, and without FMUSIC_GetRow (FAKE_WITHOUT_GETROW) to show how a
// library lacking an entry point is treated. The library's own header declares them, so
// a stand-in that drifts from it does not compile, and the complete one lists them all
// (at the end, linked with --no-undefined), so one left out does not link.
#include <cstddef>
#include <cstdint>
#include <string>

#include "soundlib/soundsys.h"

#define API extern "C" __attribute__((visibility("default")))

namespace {
std::string calls;
int init_ok = 1, load_ok = 1, error_code = 0;
float vu = 0;
int order = 0, row = 0;
int song_token;  // the address handed out as the song
soundsys_song* const SONG = reinterpret_cast<soundsys_song*>(&song_token);
int64_t now_ms = 0, origin_ms = -1, change_ms = -1;
void note(const std::string& c) {
  calls += c + ";";
}
}  // namespace

API const char* const FMOD_ErrorString[SOUNDSYS_ERROR_COUNT] = {
    "fake: no error", "fake: init refused", "fake: no such song"};
API const int soundsys_error_count = 3;

API void fake_set(int init, int load, int error, float level, int ord, int rw) {
  init_ok = init;
  load_ok = load;
  error_code = error;
  vu = level;
  order = ord;
  row = rw;
}
API void fake_set_clock(int64_t now, int64_t origin, int64_t change) {
  now_ms = now;
  origin_ms = origin;
  change_ms = change;
}
API const char* fake_calls() {
  return calls.c_str();
}
API void fake_clear_calls() {
  calls.clear();
}

API int FSOUND_Init(int rate, int channels, unsigned flags) {
  note("Init " + std::to_string(rate) + " " + std::to_string(channels) + " " +
       std::to_string(flags));
  return init_ok;
}
API void FSOUND_Close() {
  note("Close");
}
API int FSOUND_GetError() {
  note("GetError");
  return error_code;
}
API float FSOUND_GetCurrentVU(int channel) {
  note("VU " + std::to_string(channel));
  return vu;
}
API soundsys_song* FMUSIC_LoadSong(const char* name) {
  note(std::string("Load ") + name);
  return load_ok ? SONG : nullptr;
}
API int FMUSIC_PlaySong(soundsys_song* s) {
  note(s == SONG ? "Play song" : "Play null");
  return s != nullptr;
}
API int FMUSIC_FreeSong(soundsys_song* s) {
  note(s == SONG ? "Free song" : "Free null");
  return s != nullptr;
}
API int FMUSIC_GetOrder(soundsys_song* s) {
  return s == SONG ? order : -1;
}
#ifndef FAKE_WITHOUT_GETROW
API int FMUSIC_GetRow(soundsys_song* s) {
  return s == SONG ? row : -1;
}
#endif
API int soundsys_set_lockstep(int on) {
  note("Lockstep " + std::to_string(on));
  return 1;
}
API size_t soundsys_render(int16_t*, size_t frames) {
  return frames;
}
API const char* soundsys_silent_reason() {
  return "";
}
API const char* soundsys_output_name() {
  return "fake";
}
API int soundsys_latency_frames() {
  return 0;
}
API int64_t soundsys_now_ms() {
  return now_ms;
}
API int64_t soundsys_heard_origin_ms() {
  return origin_ms;
}
API int64_t soundsys_position_change_ms() {
  return change_ms;
}

#ifndef FAKE_WITHOUT_GETROW
namespace {
#define FAKE_ENTRY(name) reinterpret_cast<const void*>(&name),
// Kept in the library although nothing reads it: it is what makes the link look for each.
__attribute__((used)) const void* const every_entry_point[] = {SOUNDSYS_ENTRY_POINTS(FAKE_ENTRY)};
#undef FAKE_ENTRY
}  // namespace
#endif
