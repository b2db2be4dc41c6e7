// The command line and the environment of demotext, described once: the tables below
// drive the parser, --help and the tests that hold the manual page and the README to them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "demotext/capture.h"
#include "export/asciicast.h"
#include "export/video.h"
#include "platform/env.h"
#include "platform/screen_choice.h"

namespace app {

enum class opt {
  window,
  terminal,
  capture,
  video,
  asciicast,
  module,
  stop_frame,
  stop_scene,
  stop_ms,
  scale,
  look,
  from_scene,
  cast_layout,
  help,
  version
};

// What an option asks of the others beside it.
enum class needs {
  nothing,
  an_output,  // --capture, --video or --asciicast
  video,
  asciicast,
  alone,  // no other argument at all
};

struct option_spec {
  opt id;
  const char* names;  // as --help shows them: "-h, --help"
  const char* value;  // the value's name in --help; null: it takes none
  needs need;
  const char* help;  // its text in --help, broken into lines there
};
extern const std::span<const option_spec> OPTIONS;

struct variable_spec {
  const char* name;
  const char* shape;  // the values as --help shows them: "16|256|truecolor"
  // What it takes: one of `words`; without words, a count up to `max`, or any value
  // where max is 0.
  std::span<const platform::EnvWord> words;
  long max;
  const char* help;
};
extern const std::span<const variable_spec> VARIABLES;

std::string help_text();

enum class mode { play, capture, video, asciicast, help, version };

// What the command line asks for.
struct command {
  app::mode mode = mode::play;
  std::string file;  // the capture's folder, the video's or the asciicast's file
  bool module_named = false;
  platform::ScreenKind screen = platform::ScreenKind::automatic;
  demotext::capture_options capture;
  exporter::video_options video;
  exporter::asciicast_options cast;
};

// The command that argv asks for; false, with one line for stderr in `error`, for a
// command it does not take.
bool parse(int argc, char** argv, command& cmd, std::string& error);

// A line for each variable set to a value it does not take (its reader ignores it).
std::vector<std::string> unknown_values(const char* (*get)(const char*));

}  // namespace app
