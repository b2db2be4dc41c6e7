// The video exporter, judged by FFmpeg's own tools: the streams each format holds, its
// rate and length against the capture's music, the lossless video decoded back frame for
// frame and sample for sample against the rasteriser and the capture, the GIF's delays
// and colours, sameness run to run, and the failures that must leave no file behind.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "fixture.h"
#include "platform/raster.h"
#include "platform/textmode.h"

namespace {

using exporttest::capture;
using exporttest::outcome;
using exporttest::quote;
using exporttest::tool_output;
namespace fs = std::filesystem;

constexpr int FRAME_MS = 24;

// ffprobe's key=value lines for the streams and the container.
std::multimap<std::string, std::string> probe(const fs::path& file) {
  const std::string out = tool_output(
      "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,"
      "r_frame_rate:format=duration -of default=nw=1 " +
      quote(file.string()));
  std::multimap<std::string, std::string> kv;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos)
      kv.emplace(line.substr(0, eq), line.substr(eq + 1));
  return kv;
}

std::vector<std::string> values(const std::multimap<std::string, std::string>& kv,
                                const std::string& key) {
  std::vector<std::string> v;
  for (auto [a, b] = kv.equal_range(key); a != b; ++a) v.push_back(a->second);
  return v;
}

// The rasteriser's picture of a frame, each pixel scale x scale.
std::string raster(const std::vector<platform::Cell>& cells, int cell_h, int scale) {
  std::string base(size_t(platform::RASTER_W) * platform::ROWS * cell_h * 3, '\0');
  platform::rasterise(cells.data(), reinterpret_cast<uint8_t*>(base.data()), cell_h);
  if (scale == 1) return base;
  const int w = platform::RASTER_W, h = platform::ROWS * cell_h;
  std::string out(base.size() * scale * scale, '\0');
  for (int y = 0; y < h * scale; ++y)
    for (int x = 0; x < w * scale; ++x)
      for (int k = 0; k < 3; ++k)
        out[(size_t(y) * w * scale + x) * 3 + k] =
            base[(size_t(y / scale) * w + x / scale) * 3 + k];
  return out;
}

// Decoded frames of a video as RGB, read one at a time from ffmpeg.
class decoder {
 public:
  decoder(const fs::path& file, size_t frame_bytes, const char* extra = "") : bytes_(frame_bytes) {
    const std::string cmd = "ffmpeg -v error -i " + quote(file.string()) + " " + extra +
                            " -map 0:v -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    pipe_ = ::popen(cmd.c_str(), "r");
  }
  ~decoder() {
    if (pipe_) ::pclose(pipe_);
  }
  bool next(std::string& frame) {
    frame.resize(bytes_);
    return pipe_ && std::fread(frame.data(), 1, bytes_, pipe_) == bytes_;
  }

 private:
  size_t bytes_;
  std::FILE* pipe_ = nullptr;
};

class video : public exporttest::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    if (!exporttest::have_tool("ffprobe") || !exporttest::have_tool("ffmpeg")) {
      if (std::getenv("CI"))
        FAIL() << "ffmpeg and ffprobe are needed (tools/debian-packages-tests.txt)";
      GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    }
  }
};

// A short clip in every format: the streams and codecs of its extension, its size, 125/3
// frames per second and the length of the capture's music to within a frame.
TEST_F(video, each_format_holds_its_streams_at_the_music_length) {
  const std::vector<std::string> clip = {"--stop-ms", "2600"};
  const capture cap = capture_of(clip);
  const double music_s = double(cap.pcm.size()) / 4 / 44100;
  struct format {
    const char* name;
    std::vector<std::string> args;
    const char *video, *audio;
    int width, height;
  } formats[] = {
      // The default scales: 2 for .mp4 and .webm, 1 for .mkv and .gif and the terminal look.
      {"clip.mp4", {}, "h264", "aac", 1280, 800},
      {"clip.webm", {"--scale", "1"}, "vp9", "opus", 640, 400},
      {"clip.mkv", {}, "ffv1", "flac", 640, 400},
      {"terminal.mkv", {"--look", "terminal"}, "ffv1", "flac", 640, 800},
      {"clip.gif", {}, "gif", nullptr, 640, 400},
  };
  for (const format& f : formats) {
    SCOPED_TRACE(f.name);
    std::vector<std::string> args = {"--video", f.name};
    args.insert(args.end(), f.args.begin(), f.args.end());
    args.insert(args.end(), clip.begin(), clip.end());
    const outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(" frames, "), std::string::npos) << o.out;
    EXPECT_FALSE(fs::exists(dir / (std::string(f.name) + ".part")));
    const auto kv = probe(dir / f.name);
    const std::vector<std::string> want_types =
        f.audio ? std::vector<std::string>{"video", "audio"} : std::vector<std::string>{"video"};
    EXPECT_EQ(values(kv, "codec_type"), want_types);
    EXPECT_EQ(values(kv, "codec_name")[0], f.video);
    if (f.audio) {
      EXPECT_EQ(values(kv, "codec_name").at(1), f.audio);
    }
    EXPECT_EQ(values(kv, "width")[0], std::to_string(f.width));
    EXPECT_EQ(values(kv, "height")[0], std::to_string(f.height));
    // A GIF has delays, not a rate: its timing is checked frame by frame below.
    if (std::string(f.video) != "gif") {
      EXPECT_EQ(values(kv, "r_frame_rate")[0], "125/3");
    }
    const double duration = std::stod(values(kv, "duration").at(0));
    EXPECT_NEAR(duration, music_s, FRAME_MS / 1000.0);
  }
}

// The lossless video decoded back: video frame k is the rasteriser's picture of the frame
// the capture showed at 24k ms, and the sound is music.wav's samples, all of them. From a
// later scene on, both begin at that scene's first frame.
TEST_F(video, the_lossless_video_is_the_capture_frame_for_frame_and_sample_for_sample) {
  const std::vector<std::string> clip = {"--stop-ms", "6500"};
  const capture cap = capture_of(clip);
  for (const int from : {0, 6}) {
    SCOPED_TRACE(from);
    std::vector<std::string> args = {"--video", "clip.mkv", "--scale", "1"};
    if (from) args.insert(args.end(), {"--from-scene", std::to_string(from)});
    args.insert(args.end(), clip.begin(), clip.end());
    const outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;

    size_t first = 0;
    while (cap.rows[first].scene < from) ++first;
    const uint32_t base = cap.rows[first].ms;
    const long want_frames = long((cap.end_ms - base + FRAME_MS - 1) / FRAME_MS);
    decoder dec(dir / "clip.mkv", size_t(platform::RASTER_W) * 400 * 3);
    std::string got;
    long k = 0;
    for (; dec.next(got); ++k) {
      const size_t i = cap.shown_at(base + uint64_t(k) * FRAME_MS);
      ASSERT_TRUE(got == raster(cap.frames[i], 8, 1))
          << "video frame " << k << ", capture frame " << i;
    }
    EXPECT_EQ(k, want_frames);

    const std::string pcm = tool_output("ffmpeg -v error -i " + quote((dir / "clip.mkv").string()) +
                                        " -map 0:a -f s16le -");
    const size_t skip = size_t(uint64_t(base) * 44100 / 1000) * 4;
    ASSERT_GT(pcm.size(), 0u);
    EXPECT_TRUE(pcm == cap.pcm.substr(skip))
        << pcm.size() << " bytes, music " << cap.pcm.size() - skip;
  }
}

// The GIF: a frame for each change of picture, its delay running to the next change; the
// delays add up to the length, each frame is the capture's at its start, in the palette's
// colours only.
TEST_F(video, the_gif_keeps_the_length_and_the_palette) {
  const std::vector<std::string> clip = {"--stop-ms", "6500"};
  const capture cap = capture_of(clip);
  const outcome o = run({"--video", "clip.gif", "--scale", "1", "--stop-ms", "6500"});
  ASSERT_EQ(o.status, 0) << o.err;

  std::vector<long> starts;  // centiseconds
  long total = 0;
  std::istringstream packets(tool_output(
      "ffprobe -v error -select_streams v -show_entries packet=pts,duration -of csv=p=0 " +
      quote((dir / "clip.gif").string())));
  for (std::string line; std::getline(packets, line);) {
    long pts = 0, dur = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%ld,%ld", &pts, &dur), 2) << line;
    starts.push_back(pts);
    total += dur;
    EXPECT_GE(dur, 2) << "at " << pts;  // browsers stretch shorter delays
  }
  ASSERT_GT(starts.size(), 3u);
  // The delays end with the music, to the centisecond.
  const long music_samples = long(cap.pcm.size() / 4);
  EXPECT_EQ(total, (music_samples + 220) / 441);

  std::set<uint32_t> palette;
  for (const platform::Rgb& c : platform::VGA_PALETTE)
    palette.insert(uint32_t(c.r) << 16 | c.g << 8 | c.b);
  decoder dec(dir / "clip.gif", size_t(platform::RASTER_W) * 400 * 3, "-fps_mode passthrough");
  std::string got;
  size_t n = 0;
  for (; dec.next(got); ++n) {
    ASSERT_LT(n, starts.size());
    for (size_t p = 0; p < got.size(); p += 3) {
      const uint32_t rgb =
          uint32_t(uint8_t(got[p])) << 16 | uint8_t(got[p + 1]) << 8 | uint8_t(got[p + 2]);
      ASSERT_TRUE(palette.count(rgb))
          << "frame " << n << " pixel " << p / 3 << " colour " << std::hex << rgb;
    }
    // The video frame that this one starts at: the first whose time rounds to its start.
    long k = 0;
    while (std::lround(k * 2.4) < starts[n]) ++k;
    const size_t i = cap.shown_at(uint64_t(k) * FRAME_MS);
    ASSERT_TRUE(got == raster(cap.frames[i], 8, 1)) << "gif frame " << n << ", capture frame " << i;
  }
  EXPECT_EQ(n, starts.size());
}

// The first value of each line that ffprobe prints for one stream (a: the sound, V: the
// picture), reading the first packets only.
std::vector<std::string> first_values(const fs::path& file, const char* stream,
                                      const char* entries) {
  std::istringstream in(tool_output("ffprobe -v error -read_intervals %+#4 -select_streams " +
                                    std::string(stream) + " " + entries + " -of csv=p=0 " +
                                    quote(file.string())));
  std::vector<std::string> v;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) v.push_back(line.substr(0, line.find(',')));
  return v;
}

// The lengths as players read them back: the .webm's first picture and its first sound
// (after the Opus encoder's pre-skip) both at 0 and the sound as long as the music; the
// .mp4's sound starting at 0 with the AAC encoder's priming cut, and its edit list saying
// music.wav's length to the sample. The clip ends at no whole centisecond of sound.
TEST_F(video, the_sound_starts_with_the_picture_and_lasts_as_the_music) {
  const std::vector<std::string> clip = {"--stop-ms", "3007"};
  const capture cap = capture_of(clip);
  const long samples = long(cap.pcm.size() / 4);
  ASSERT_NE(samples % 441, 0) << "the clip should end between two centiseconds";
  for (const char* name : {"clip.webm", "clip.mp4"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"--video", name, "--scale", "1"};
    args.insert(args.end(), clip.begin(), clip.end());
    const outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    const fs::path file = dir / name;
    EXPECT_EQ(first_values(file, "V", "-show_entries packet=pts").at(0), "0");
    EXPECT_EQ(first_values(file, "a", "-show_frames -show_entries frame=pts").at(0), "0");
    if (std::string(name) == "clip.mp4") {
      EXPECT_EQ(tool_output("ffprobe -v error -select_streams a -show_entries "
                            "stream=duration_ts -of csv=p=0 " +
                            quote(file.string())),
                std::to_string(samples) + "\n");
    } else {
      // Opus is 48 kHz: the resampled music, whole, and nothing after it.
      const std::string pcm =
          tool_output("ffmpeg -v error -i " + quote(file.string()) + " -map 0:a -f s16le -");
      EXPECT_NEAR(double(pcm.size() / 4), double(samples) * 48000 / 44100, 1.0);
    }
  }
}

// The .mp4 and the .webm are encoded in stretches of 250 frames, each by an encoder of its
// own: decoded back, a clip of two stretches has every frame, each near the capture's
// picture at its time (the codecs are lossy) and nearer to it than to the picture a frame
// before or after where those differ, so no stretch is out of place or lost at its seam.
TEST_F(video, lossy_videos_in_stretches_have_every_picture_in_its_place) {
  const std::vector<std::string> clip = {"--stop-ms", "6500"};
  const capture cap = capture_of(clip);
  const long want_frames = long((cap.end_ms + FRAME_MS - 1) / FRAME_MS);
  ASSERT_GT(want_frames, 250);
  auto distance = [](const std::string& a, const std::string& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
    return d / double(a.size());
  };
  auto shown = [&](long k) {
    return raster(cap.frames[cap.shown_at(uint64_t(std::max(k, 0L)) * FRAME_MS)], 8, 1);
  };
  for (const char* name : {"clip.webm", "clip.mp4"}) {
    SCOPED_TRACE(name);
    const outcome o = run({"--video", name, "--scale", "1", "--stop-ms", "6500"});
    ASSERT_EQ(o.status, 0) << o.err;
    decoder dec(dir / name, size_t(platform::RASTER_W) * 400 * 3);
    std::string got;
    long k = 0;
    for (; dec.next(got); ++k) {
      const std::string want = shown(k), before = shown(k - 1), after = shown(k + 1);
      const double d = distance(got, want);
      EXPECT_LT(d, 8.0) << "video frame " << k;
      if (before != want) {
        EXPECT_LT(d, distance(got, before)) << "video frame " << k;
      }
      if (after != want) {
        EXPECT_LT(d, distance(got, after)) << "video frame " << k;
      }
    }
    EXPECT_EQ(k, want_frames);
  }
}

// Every kind is the same bytes on every run; the lossy ones since each stretch has a
// single-threaded encoder of its own and the muxer orders the packets by their times.
TEST_F(video, every_kind_is_the_same_bytes_on_every_run) {
  for (const char* name : {"a.mkv", "a.gif", "a.mp4", "a.webm"}) {
    std::string first;
    for (int pass = 0; pass < 2; ++pass) {
      const outcome o = run({"--video", name, "--scale", "1", "--stop-ms", "3000"});
      ASSERT_EQ(o.status, 0) << o.err;
      const std::string bytes = exporttest::slurp(dir / name);
      ASSERT_GT(bytes.size(), 1000u);
      if (pass == 0)
        first = bytes;
      else
        EXPECT_TRUE(bytes == first) << name << " differs between two runs";
    }
  }
}

// A failure says so in one line, ends with status 1, and leaves no file that looks
// complete, nor the one it was writing. A full disk is a file size limit here.
TEST_F(video, failures_say_why_and_leave_no_file) {
  std::ofstream(dir / "plain") << "a file, not a folder";
  struct failure {
    const char* what;
    std::string file, prefix;
    const char* says;
    std::vector<std::string> more;
  } failures[] = {
      {"no music", "clip.gif", "", "no music", {"--module", "absent.xm"}},
      {"no music, asciicast", "clip.cast", "", "no music", {"--module", "absent.xm"}},
      {"an unknown extension", "clip.avi", "", "unknown video format"},
      {"a missing folder", "missing/clip.mp4", "", "cannot write"},
      {"a file where the folder should be", "plain/clip.webm", "", "cannot write"},
      {"a full disk", "clip.mkv", "trap '' XFSZ; ulimit -f 256;", "File too large"},
      // After frames were written: the muxer's held packet is freed too (LeakSanitizer).
      {"a full disk, gif", "clip.gif", "trap '' XFSZ; ulimit -f 4;", "File too large"},
      {"a full disk, asciicast", "clip.cast", "trap '' XFSZ; ulimit -f 64;", "File too large"},
      {"a missing folder, asciicast", "missing/clip.cast", "", "cannot write"},
  };
  for (const failure& f : failures) {
    SCOPED_TRACE(f.what);
    const bool cast = f.file.size() > 5 && f.file.substr(f.file.size() - 5) == ".cast";
    std::vector<std::string> args = {cast ? "--asciicast" : "--video", f.file};
    if (f.more.empty()) args.insert(args.end(), {"--stop-ms", "4000"});
    args.insert(args.end(), f.more.begin(), f.more.end());
    const outcome o = run(args, f.prefix);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("demotext: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(f.says), std::string::npos) << o.err;
    // One line; a missing module has the start-up's report of it before that line.
    if (f.more.empty()) {
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    EXPECT_FALSE(fs::exists(dir / f.file));
    EXPECT_FALSE(fs::exists(dir / (f.file + ".part")));
  }
}

// Ended by a signal halfway (this module keeps scene 1 waiting for 30 virtual minutes,
// a few seconds), an export takes its unfinished file with it.
TEST_F(video, a_signal_takes_the_unfinished_file_with_it) {
  const std::string one = (dir / "one.xm").string();
  ASSERT_TRUE(xm::save(testmodules::build(demotest::timed_plan({16})), one));
  for (const char* sig : {"INT", "TERM"})
    for (const std::string file : {"clip.mkv", "clip.cast"}) {
      SCOPED_TRACE(std::string(sig) + " " + file);
      const outcome o =
          run({file == "clip.cast" ? "--asciicast" : "--video", file, "--module", one},
              std::string("timeout -s ") + sig + " 0.5");
      EXPECT_EQ(o.status, 124) << "the export was not running when the signal came";
      EXPECT_FALSE(fs::exists(dir / file));
      EXPECT_FALSE(fs::exists(dir / (file + ".part")));
    }
}

}  // namespace
