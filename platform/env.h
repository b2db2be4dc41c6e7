// The one reading of the program's variables (MORV_COLORS, MORV_REP, ...): a value is one
// of a few words, in any case, or a count; anything else is unknown and leaves the choice
// to the program. Every reader of a variable matches its value here, so they all take the
// same spellings; the program checks every variable once at start (app/options.h) and
// says on stderr which values it does not know, before a screen that stderr would spoil.
#pragma once

#include <strings.h>

#include <span>

namespace platform {

// A word a variable takes and what it stands for (the reader's enum, as an int).
struct EnvWord {
  const char* word;
  int value;
};

// The value of the word that `value` spells, in any case; `otherwise` where it is unset,
// empty or no word of the list.
inline int env_word(const char* value, std::span<const EnvWord> words, int otherwise) {
  if (value == nullptr || *value == '\0') return otherwise;
  for (const EnvWord& w : words)
    if (strcasecmp(value, w.word) == 0) return w.value;
  return otherwise;
}

// Whether `value` is set and one of the words.
inline bool env_known(const char* value, std::span<const EnvWord> words) {
  return env_word(value, words, -1) != -1;
}

// A count: digits only (no sign, no spaces), at most `max`; -1 otherwise.
inline long env_count(const char* value, long max) {
  if (value == nullptr || *value == '\0') return -1;
  long v = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
    if (v > max) return -1;
  }
  return v;
}

}  // namespace platform
