// The heard position of a playing song as one number, order * rows + row, read whole.
// Order and row are two calls, and the song may pass a pattern's end between them (likely
// in a sanitizer build or on a loaded machine): a read whose order changed meanwhile is
// taken again, so a test never sees the new row in the old pattern as a step back.
#pragma once

#include "soundlib/soundsys.h"

namespace testmodules {

inline int song_position(soundsys_song* song, int rows_per_pattern) {
  for (;;) {
    const int order = FMUSIC_GetOrder(song);
    const int row = FMUSIC_GetRow(song);
    if (FMUSIC_GetOrder(song) == order) return order * rows_per_pattern + row;
  }
}

}  // namespace testmodules
