// The asciicast exporter (see asciicast.h).
#include "export/asciicast.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/frame_encoder.h"
#include "platform/output_file.h"
#include "platform/terminal_screen.h"
#include "platform/textmode.h"

namespace exporter {

namespace {

// A JSON string's contents: quotes, backslashes and control bytes escaped, the rest (the
// encoder's UTF-8) as it is.
void json_escape(const std::string& s, std::string& out) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
}

// The recording's own theme: the 16 colours' VGA hues at the ANSI indices the 16-colour
// codes name, light grey on black. asciinema-player paints 16-colour recordings in it
// (its default theme has no bright colours: magenta and light magenta were the same);
// a player in a terminal (asciinema play) keeps the terminal's palette.
std::string theme() {
  std::string palette;
  for (int ansi = 0; ansi < 16; ++ansi) {
    const platform::Rgb v = platform::VGA_PALETTE[platform::ansi_colour(ansi)];
    char hex[16];
    std::snprintf(hex, sizeof hex, "%s#%02x%02x%02x", ansi ? ":" : "", v.r, v.g, v.b);
    palette += hex;
  }
  return "{\"fg\": \"#aaaaaa\", \"bg\": \"#000000\", \"palette\": \"" + palette + "\"}";
}

class cast_writer {
 public:
  explicit cast_writer(std::FILE* f) : f_(f) {}

  // Events before the header (whose title comes with the screen's opening) wait here.
  void event(uint32_t ms, const std::string& bytes) {
    if (bytes.empty()) return;
    // Formatted at once: GCC 12 takes "[" + std::to_string(...) for a copy of up to 2^63
    // bytes (a false -Wrestrict in std::string's insert at -O3).
    char head[32];
    std::snprintf(head, sizeof head, "[%u.%03u, \"o\", \"", ms / 1000, ms % 1000);
    std::string line = head;
    json_escape(bytes, line);
    line += "\"]\n";
    ++events;
    last_ms = ms;
    if (header_done_)
      std::fwrite(line.data(), 1, line.size(), f_);
    else
      held_ += line;
  }

  void header(const std::string& title, platform::ColourMode mode, int width) {
    std::string h =
        "{\"version\": 2, \"width\": " + std::to_string(width) + ", \"height\": 50, \"title\": \"";
    json_escape(title, h);
    h += "\", \"env\": {\"TERM\": \"";
    h += mode == platform::ColourMode::ansi16 ? "xterm" : "xterm-256color";
    if (mode == platform::ColourMode::direct24) h += "\", \"COLORTERM\": \"truecolor";
    h += "\"}, \"theme\": " + theme() + "}\n";
    std::fwrite(h.data(), 1, h.size(), f_);
    std::fwrite(held_.data(), 1, held_.size(), f_);
    held_.clear();
    header_done_ = true;
  }

  bool header_done() const { return header_done_; }
  long events = 0;
  uint32_t last_ms = 0;

 private:
  std::FILE* f_;
  std::string held_;
  bool header_done_ = false;
};

struct file_closer {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// The stream's bytes written, the stream closed; false with a line in error otherwise.
bool close_stream(std::unique_ptr<std::FILE, file_closer>& f, const std::string& path,
                  std::string& error) {
  const bool write_failed = std::fflush(f.get()) != 0 || std::ferror(f.get()) != 0;
  const int saved = errno;
  if (std::fclose(f.release()) != 0 || write_failed) {
    error = "writing " + path + " failed: " + std::strerror(write_failed ? saved : errno);
    return false;
  }
  return true;
}

}  // namespace

bool write_asciicast(const demotext::capture_options& cap, const std::string& path,
                     asciicast_result& result, std::string& error, const asciicast_options& opt) {
  const platform::Width width = opt.layout;
  platform::output_file file;  // outlives the stream, so that it is closed before removed
  if (!file.create(path, error)) return false;
  // A stream of its own on a copy of the descriptor: closing it leaves the file's own for
  // the sync.
  const int fd = ::dup(file.fd());
  std::unique_ptr<std::FILE, file_closer> f(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
  if (!f) {
    if (fd >= 0) ::close(fd);
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // The terminal recorded: xterm's capabilities in 16 colours, unless more are asked for.
  platform::TermEntry xterm;
  xterm.found = xterm.alt_screen = xterm.title = xterm.title_stack = xterm.sync = true;
  xterm.colours = 16;
  const platform::TermCaps caps =
      platform::choose_caps(opt.colours, nullptr, "xterm", nullptr, xterm);
  const platform::ColourMode mode = caps.mode;
  const platform::Repeat repeat = platform::choose_repeat(platform::TermEnv{
      opt.repeat, "xterm", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
  const int cols = platform::COLS * (width == platform::Width::wide ? 2 : 1);
  const platform::Layout layout = platform::layout_for(cols, platform::ROWS, width);

  cast_writer cast(f.get());
  platform::EncoderState enc;
  std::string out;
  bool entered = false, opened = false;
  uint32_t open_ms = 0;
  demotext::capture_sink sink;
  sink.console = [&](demotext::console_event what, const char* text, uint32_t ms) {
    std::string bytes;
    if (!entered) bytes = platform::enter_sequence(caps);
    entered = true;
    switch (what) {
      case demotext::console_event::clear:
        bytes += platform::clear_sequence();
        break;
      case demotext::console_event::line:
        bytes += platform::line_sequence(text);
        break;
      case demotext::console_event::open:
        bytes += platform::open_sequence(caps, text, true);
        opened = true;
        open_ms = ms;
        cast.header(text, mode, cols);
        break;
    }
    enc.forget();
    cast.event(ms, bytes);
  };
  sink.frame = [&](const platform::Cell* cells, const demotext::frame_record& r) {
    out.clear();
    if (platform::encode_frame(cells, layout, mode, enc, out, repeat))
      cast.event(open_ms + r.ms, out);
  };
  result.capture = demotext::run_capture(cap, sink);
  const uint32_t end_ms = opened ? open_ms + result.capture.end_ms : cast.last_ms;
  if (entered) cast.event(end_ms, platform::restore_sequence(caps, opened));
  if (!cast.header_done()) cast.header("", mode, cols);

  if (!result.capture.failure.empty()) {
    error = result.capture.failure;
    return false;
  }
  if (result.capture.music_failed) {  // a recording of the start-up's error is no export
    error = "no music, so it stopped at scene 1";
    return false;
  }
  if (!close_stream(f, path, error)) return false;
  if (!file.finish(error) || !platform::commit_together({&file}, error)) return false;
  std::error_code ec;
  result.events = cast.events;
  result.seconds = end_ms / 1000.0;
  result.bytes = std::filesystem::file_size(path, ec);
  return true;
}

}  // namespace exporter
