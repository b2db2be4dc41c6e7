// The asciicast exporter: an asciicast v2 recording of what a terminal is sent when the
// presentation plays in it, each write at its virtual time, so that a web player shows
// exactly what a terminal shows.
//
// The recording is of a 160x50 terminal in the wide layout (each cell two terminal cells
// keeping its shape, so that a player's cells, about twice as high as wide, show the
// picture in its true shape), or of an 80x50 one in the narrow layout: the header names
// the size, the screen's title and TERM (xterm in 16 colours, else xterm-256color); then
// one output event per write of the terminal screen: taking the alternate screen and
// clearing it, the start-up lines, the screen's opening with its title, every frame as the
// frame encoder writes it (a frame that changes nothing writes nothing), and the bytes
// that give the terminal back at the end. 16 colours, the cheapest, unless the colours
// asked for (MORV_COLORS's words) are 256 or 24-bit colour; REP only where it is asked
// for (MORV_REP's words), since players differ in it.
//
// Invariants: the same module and options give the same bytes on every run; the file is
// written under a temporary name and takes its own only when the run went well (the music
// played, nothing stopped it short), never before (platform/output_file.h).
#pragma once

#include <cstdint>
#include <string>

#include "demotext/capture.h"
#include "platform/frame_encoder.h"

namespace exporter {

struct asciicast_result {
  long events = 0;
  double seconds = 0;  // the time of the last event
  uint64_t bytes = 0;
  demotext::capture_summary capture;
};

struct asciicast_options {
  platform::Width layout = platform::Width::wide;
  const char* colours = nullptr;  // as MORV_COLORS says them; null: 16 colours
  const char* repeat = nullptr;   // as MORV_REP says it; null: no REP
};

bool write_asciicast(const demotext::capture_options& cap, const std::string& path,
                     asciicast_result& result, std::string& error,
                     const asciicast_options& opt = {});

}  // namespace exporter
