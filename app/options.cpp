// The options and variables, their help and their parsing. An option or variable added
// here also goes into the manual page (demotext/demotext.6.scd) and the README's table,
// which tests/install/manual_test.cpp holds to these tables.
#include "app/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/terminal_screen.h"
#include "platform/textmode.h"
#include "platform/window_screen.h"
#include "soundlib/output.h"

namespace app {

namespace {

// Turns argv into one command that main.cpp carries out, and prints --help from the same rows the
// parser reads. Control runs from parse, which splits each argument and looks it up with find, to
// take, which checks one value and stores it in the command, and last to fits_together, which
// judges the options against each other. help_text walks both tables through entry and heading,
// while unknown_values tests the environment against the variable rows. The tables are constant,
// so the calls share no changing state, and errors travel back as one line of text beside a false
// result.
const char* const INTRO =
    "Usage: demotext [OPTION]...\n"
    "Plays the Varnolith text-mode demo in this terminal, with varnolith.xm from the\n"
    "working directory, beside the program or the installed data folder. Any key\n"
    "ends it. The terminal needs 80 columns and 50 rows. Where standard output is no\n"
    "terminal but there is a display, it plays in a window (F11 or Alt+Enter:\n"
    "fullscreen).\n";

// In the order --help shows them: each group of what an option needs under a heading.
const option_spec OPTION_TABLE[] = {
    {opt::window, "--window", nullptr, needs::nothing,
     "play it in a window of its own (640x400 pictures, scaled)"},
    {opt::terminal, "--terminal", nullptr, needs::nothing, "play it in this terminal"},
    {opt::capture, "--capture", "DIR", needs::nothing,
     "play it on a virtual clock, without terminal or sound device, and write DIR/frames.tbf, "
     "DIR/timeline.tsv and DIR/music.wav"},
    {opt::video, "--video", "FILE", needs::nothing,
     "play it on the virtual clock into a video with its music: FILE.mp4 (H.264, AAC), .webm (VP9, "
     "Opus), .mkv (FFV1, FLAC, lossless) or .gif (16 colours, no sound)"},
    {opt::asciicast, "--asciicast", "FILE", needs::nothing,
     "play it on the virtual clock into an asciicast v2 recording of the bytes a 160x50 terminal "
     "is sent (the wide layout), in 16 colours or those of MORV_COLORS"},
    {opt::module, "--module", "FILE", needs::nothing, "the module to play instead of varnolith.xm"},
    {opt::stop_frame, "--stop-frame", "N", needs::an_output,
     "press a key once frame N has been written"},
    {opt::stop_scene, "--stop-scene", "N", needs::an_output, "press a key once scene N has ended"},
    {opt::stop_ms, "--stop-ms", "N", needs::an_output, "press a key from virtual millisecond N on"},
    {opt::scale, "--scale", "N", needs::video,
     "each pixel N x N (1 to 6; default 2 for .mp4 and .webm, 1 for the lossless .mkv and the .gif "
     "and in the terminal look)"},
    {opt::look, "--look", "LOOK", needs::video,
     "console (8x8 cells: 640x400 before scaling) or terminal (8x16 cells: 640x800)"},
    {opt::from_scene, "--from-scene", "N", needs::video,
     "start the video at the first frame of scene N or later"},
    {opt::cast_layout, "--cast-layout", "L", needs::asciicast,
     "wide (160x50, each cell two terminal cells: the picture in its true shape; the default) or "
     "narrow (80x50)"},
    {opt::help, "-h, --help", nullptr, needs::alone, "show this help and exit"},
    {opt::version, "-V, --version", nullptr, needs::alone, "show the version and exit"},
};

// help_text prints this text as it stands, without the wrapping of entry, so its line breaks are
// set by hand and must stay within 80 columns.
const char* const AFTER_OPTIONS =
    "A capture stopped by a key ends as the demo does when a viewer presses one.\n"
    "Without a module that plays, or when a scene waits while the music comes round\n"
    "twice without reaching its sync point, a capture stops and fails with status 1\n"
    "and writes nothing; so do a video and an asciicast. A video shows a progress bar\n"
    "on stderr when that is a terminal.\n";

// The shape is text for the reader, while the words or the max are what unknown_values tests, so a
// change to one must be made to the other. A row with neither words nor a max, such as
// MORV_NO_SOUND, accepts any value.
const variable_spec VARIABLE_TABLE[] = {
    {"MORV_COLORS", "16|256|truecolor", platform::COLOUR_WORDS, 0, "the terminal's colour mode"},
    {"MORV_PALETTE", "set|keep", platform::PALETTE_WORDS, 0,
     "24-bit colour by the palette set to the VGA hues, or by 24-bit codes (default: set where the "
     "terminal is known to give it back)"},
    {"MORV_REP", "none|ascii|any", platform::REPEAT_WORDS, 0,
     "whether frames may repeat characters (REP)"},
    {"MORV_GLYPHS", "utf8|ascii", platform::GLYPH_WORDS, 0,
     "block glyphs, or spaces only (default: the locale's)"},
    {"MORV_LAYOUT", "narrow|wide", platform::LAYOUT_WORDS, 0,
     "a cell as one terminal cell or two (default: wide from 160x50 on)"},
    {"MORV_NO_SOUND", "1", {}, 0, "play silently even where there is a sound device"},
    {"MORV_SOUND_LATENCY_MS",
     "N",
     {},
     soundsys::MAX_FIXED_LATENCY_MS,
     "a fixed output latency, in ms (default: measured)"},
    {"MORV_WINDOW_DRAW", "software|gpu", platform::WINDOW_DRAW_WORDS, 0,
     "how the window draws (default: gpu where SDL's renderer runs on a graphics card)"},
};

// An entry of --help: its head in a column of `width`, its help beside it, broken
// between words to fit 80 columns.
void entry(std::string& out, const std::string& head, const std::string& help, size_t width) {
  constexpr size_t COLUMNS = 80;
  std::string line = "  " + head;
  // Pads the head to the column. A head as wide as the column or wider still gets one space, so it
  // never runs into its help.
  line.append(head.size() < width ? width - head.size() : 1, ' ');
  // Broken lines start under the help text: the two leading spaces plus the column, so 21 for a
  // width of 19.
  const size_t indent = width + 2;
  size_t words = 0;
  for (size_t at = 0; at < help.size();) {
    const size_t end = std::min(help.find(' ', at), help.size());
    const std::string word = help.substr(at, end - at);
    // A line may fill all 80 columns. A word too long for the rest of the line stays there when it
    // is the first one, since breaking before it would only leave an empty line.
    if (words > 0 && line.size() + 1 + word.size() > COLUMNS) {
      out += line + "\n";
      line.assign(indent, ' ');
      words = 0;
    }
    // The first word on a line follows the padding or the indent directly; only later words bring
    // their own space.
    line += (words++ > 0 ? " " : "") + word;
    at = end + 1;
  }
  out += line + "\n";
}

// The text printed before a group in --help. The options that go alone get just a blank line, and
// the first group, which needs nothing, gets no heading.
const char* heading(needs n) {
  switch (n) {
    case needs::an_output:
      return "With --capture, --video or --asciicast:\n";
    case needs::video:
      return "With --video:\n";
    case needs::asciicast:
      return "With --asciicast:\n";
    case needs::alone:
      return "\n";
    case needs::nothing:
      break;
  }
  return "";
}

// The option of that name ("--help" or "-h"), or null.
const option_spec* find(const std::string& name) {
  // Walks the comma-separated names of each row: for "-h, --help" it compares "-h", skips the
  // comma and the space, then compares "--help". Names must match in full, so "--hel" finds
  // nothing.
  for (const option_spec& o : OPTION_TABLE) {
    for (const char* n = o.names; *n;) {
      const char* end = std::strchr(n, ',');
      const size_t len = end ? size_t(end - n) : std::strlen(n);
      // The length is compared first, because the comparison after it looks only at the first len
      // characters: without it "--scales" would pass for "--scale".
      if (name.size() == len && name.compare(0, len, n, len) == 0) return &o;
      n += len;
      while (*n == ',' || *n == ' ') ++n;
    }
  }
  return nullptr;
}

// A count is digits only: no sign, no spaces (strtol would take both).
bool parse_count(const char* s, long& out) {
  if (!s || *s < '0' || *s > '9') return false;
  // strtol reports overflow only through errno and does not clear it on success, so an old error
  // left there would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  // Anything after the digits refuses the whole value, as in "12x". out is written only on
  // success, so a caller's number survives a refusal.
  if (errno != 0 || *end != '\0' || v < 0) return false;
  out = v;
  return true;
}

const std::string SCENE_RANGE = "a scene, 1 to " + std::to_string(platform::SCENES);

// Takes one option's value into cmd; false with the reason where it is not one it takes.
bool take(const option_spec& o, const std::string& name, const char* value, command& cmd,
          std::string& error) {
  // value is null for an option that takes none. An empty value does get here, from "--capture="
  // for example, and the cases below decide what it means.
  const std::string v = value ? value : "";
  long n = 0;
  switch (o.id) {
    case opt::help:
      cmd.mode = mode::help;
      return true;
    case opt::version:
      cmd.mode = mode::version;
      return true;
    case opt::window:
    case opt::terminal: {
      const auto kind =
          o.id == opt::window ? platform::ScreenKind::window : platform::ScreenKind::terminal;
      // Repeating the same option is harmless; only the other one after it is refused. The returns
      // of this form store the message first and then yield false, by the comma operator.
      if (cmd.screen != platform::ScreenKind::automatic && cmd.screen != kind)
        return (error = "give --window or --terminal, not both"), false;
      cmd.screen = kind;
      return true;
    }
    case opt::capture:
    case opt::video:
    case opt::asciicast:
      if (v.empty())
        return (error = name + (o.id == opt::capture ? " needs a folder" : " needs a file name")),
               false;
      // A second output option overwrites the mode and the file here; fits_together counts them
      // afterwards and refuses the command.
      cmd.mode = o.id == opt::capture ? mode::capture
                 : o.id == opt::video ? mode::video
                                      : mode::asciicast;
      cmd.file = v;
      return true;
    case opt::module:
      // Kept apart from the name because main.cpp chooses by this flag between looking up the
      // named module and searching for one.
      cmd.module_named = true;
      cmd.capture.module = v;
      return true;
    case opt::cast_layout:
      if (v != "narrow" && v != "wide")
        return (error = "--cast-layout takes narrow or wide"), false;
      cmd.cast.layout = v == "narrow" ? platform::Width::narrow : platform::Width::wide;
      return true;
    case opt::look:
      if (v != "console" && v != "terminal")
        return (error = "--look takes console or terminal"), false;
      cmd.video.picture_look = v == "terminal" ? exporter::look::terminal : exporter::look::console;
      return true;
    case opt::scale:
      if (!parse_count(value, n) || n < 1 || n > 6) return (error = "--scale takes 1 to 6"), false;
      cmd.video.scale = int(n);
      return true;
    case opt::from_scene:
      if (!parse_count(value, n) || n < 1 || n > platform::SCENES)
        return (error = "--from-scene takes " + SCENE_RANGE), false;
      cmd.video.from_scene = int(n);
      return true;
    case opt::stop_frame:
    case opt::stop_scene:
    case opt::stop_ms:
      // Zero is a valid count for a frame or a millisecond, but scenes start at 1 and have their
      // own check below. That check also comes before the cast to int, so the number cannot be cut
      // short.
      if (!parse_count(value, n)) return (error = "option '" + name + "' needs a count"), false;
      if (o.id == opt::stop_frame) cmd.capture.stop_frame = n;
      if (o.id == opt::stop_ms) cmd.capture.stop_ms = n;
      if (o.id == opt::stop_scene) {
        if (n < 1 || n > platform::SCENES)
          return (error = "--stop-scene takes " + SCENE_RANGE), false;
        cmd.capture.stop_scene = int(n);
      }
      return true;
  }
  // Every option now has a case that returns. A new one added without a case would end here and be
  // accepted without any effect.
  return true;
}

// What the options given ask of each other, once all are read.
bool fits_together(const std::vector<const option_spec*>& given, const command& cmd,
                   std::string& error) {
  int outputs = 0, stops = 0;
  // Indexed by the value of needs, one place for each of its five enumerators; a sixth needs a
  // larger array, or the write below runs past the end.
  bool wants[5] = {};
  for (const option_spec* o : given) {
    // Counts uses, not different options, so "--video a.mp4 --video b.mp4" gives 2 and is refused
    // like a mix of outputs.
    outputs += o->id == opt::capture || o->id == opt::video || o->id == opt::asciicast;
    // Counts each option that needs an output as a stop option, which holds while the three
    // --stop-... rows are the only ones with that need.
    stops += o->need == needs::an_output;
    wants[int(o->need)] = true;
  }
  // The first test that fails gives the message. The count of outputs comes first, so the tests
  // after it can rely on cmd.mode naming the one output given: "--capture d --scale 2" then fails
  // for want of --video.
  if (outputs > 1)
    error = "give one of --capture, --video and --asciicast";
  else if (wants[int(needs::video)] && cmd.mode != mode::video)
    error = "that option needs --video FILE";
  else if (wants[int(needs::asciicast)] && cmd.mode != mode::asciicast)
    error = "that option needs --asciicast FILE";
  else if (wants[int(needs::an_output)] && outputs == 0)
    error = "that option needs --capture, --video or --asciicast";
  else if (stops > 1)
    error = "give at most one --stop-... option";
  else if (outputs > 0 && cmd.screen != platform::ScreenKind::automatic)
    error =
        "--capture, --video and --asciicast play on no screen: leave out --window and "
        "--terminal";
  // The result is read from the message itself, so the caller must pass in an empty string.
  return error.empty();
}

}  // namespace

// The tables are local to this file; these spans are how others read them. The extern declarations
// in the header give the constants external linkage.
const std::span<const option_spec> OPTIONS = OPTION_TABLE;
const std::span<const variable_spec> VARIABLES = VARIABLE_TABLE;

std::string help_text() {
  std::string out = std::string(INTRO) + "\n";
  needs group = needs::nothing;
  for (const option_spec& o : OPTION_TABLE) {
    // A heading appears wherever the need changes from one row to the next, so rows with the same
    // need must stay together in the table or their heading is printed twice.
    if (o.need != group) out += heading(group = o.need);
    entry(out, std::string(o.names) + (o.value ? std::string(" ") + o.value : ""), o.help, 19);
  }
  out += std::string("\n") + AFTER_OPTIONS + "\nEnvironment:\n";
  for (const variable_spec& v : VARIABLE_TABLE)
    entry(out, std::string(v.name) + "=" + v.shape, v.help, 31);
  return out + "\nThe manual page demotext(6) says more.\n";
}

// With no arguments the command keeps its defaults and plays the demo. After a failure cmd may be
// partly filled, since options are stored as they are read, so only the error is of use then.
bool parse(int argc, char** argv, command& cmd, std::string& error) {
  std::vector<const option_spec*> given;
  for (int i = 1; i < argc; ++i) {
    // Options with a value take it as the next argument or after '=' (--capture=DIR).
    std::string name = argv[i];
    const char* value = nullptr;
    bool inline_value = false;
    // Only long options are split, and at the first '=', so "--module=a=b" gives the value "a=b"
    // while "-h=x" stays whole and is not recognised.
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      // Points into argv rather than into name, which is shortened on the next line.
      value = argv[i] + eq + 1;
      name.resize(eq);
      inline_value = true;
    }
    const option_spec* o = find(name);
    if (!o) return (error = std::string("unrecognised argument '") + argv[i] + "'"), false;
    if (!o->value && inline_value) return (error = "option '" + name + "' takes no value"), false;
    if (o->value && !inline_value) {
      if (i + 1 >= argc) return (error = "option '" + name + "' needs a value"), false;
      // Moves i past the value, so the loop does not read it as an option. It is taken as it
      // stands, even when it begins with dashes.
      value = argv[++i];
    }
    // Tests the whole argument count, so it makes no difference whether the others come before or
    // after it.
    if (o->need == needs::alone && argc > 2)
      return (error = "'" + name + "' goes alone, without other arguments"), false;
    if (!take(*o, name, value, cmd, error)) return false;
    if (o->need == needs::alone) return true;
    given.push_back(o);
  }
  return fits_together(given, cmd, error);
}

std::vector<std::string> unknown_values(const char* (*get)(const char*)) {
  std::vector<std::string> lines;
  for (const variable_spec& v : VARIABLE_TABLE) {
    const char* value = get(v.name);
    // A variable set to nothing counts as unset and gets no line.
    if (value == nullptr || *value == '\0') continue;
    // Words come before the count, and a row with neither accepts anything. For the latency, a
    // negative result of env_count marks a value it refuses.
    const bool known = !v.words.empty() ? platform::env_known(value, v.words)
                       : v.max > 0      ? platform::env_count(value, v.max) >= 0
                                        : true;
    if (known) continue;
    // Chosen by max alone, which agrees with the test above because the rows with words have a max
    // of 0. MORV_REP=x is answered with "none|ascii|any, in any case".
    const std::string takes = v.max > 0 ? "a count of ms, 0 to " + std::to_string(v.max)
                                        : std::string(v.shape) + ", in any case";
    lines.push_back(std::string(v.name) + "=" + value + " is not a value it takes (" + takes +
                    "), so it is ignored");
  }
  return lines;
}

}  // namespace app
