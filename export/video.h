// The video exporter: the presentation on the capture's virtual clock, encoded with its
// music into one file by FFmpeg's libraries, in-process.
//
// The container and codecs come from the file's extension:
//   .mp4   H.264 (libx264) + AAC           .webm  VP9 (libvpx) + Opus (48 kHz)
//          (both in stretches of 250 frames, one encoder each on a thread of its own)
//   .mkv   FFV1 + FLAC, lossless            .gif   the 16 colours as palette, no sound
// The picture is the rasteriser's, each pixel a scale x scale block: 640x400 x scale in the
// console's look, 640x800 x scale in the terminal's. Frames come at a constant 125/3 per
// second (one per 24 virtual ms from the first frame); video frame k shows the capture's
// last frame at or before 24k ms, so a wait holds its picture. There are as many frames as
// cover the music the capture plays (the last one may reach past it by less than a frame).
// A .gif merges a run of equal frames into one with the run's delay; delays are centiseconds
// taken from each frame's start rounded to the nearest (24 ms frames: 2, 3, 2, 3, 2 ...),
// so they add up to the music's length rounded to a centisecond (the last frame runs
// to its end). The sound starts with the first picture, and lasts as the music does.
//
// Invariants: the .mkv and the .gif are the same bytes on every run (bitexact flags, no
// dates or random ids, single-threaded encoders); nothing but the finished file is left
// under its name: the file is written under a temporary name and takes its own only when
// the run went well (the music played, nothing stopped it short); a failure leaves the
// name as it was (platform/output_file.h).
#pragma once

#include <cstdint>
#include <string>

#include "demotext/capture.h"
#include "export/picture.h"

namespace exporter {

struct video_options {
  look picture_look = look::console;
  int scale = 0;          // 0: the format's own (console look: 2 for .mp4 and .webm, else 1)
  int from_scene = 0;     // > 0: the video starts at the first frame of this scene or later
  bool progress = false;  // a progress bar on stderr
};

struct video_result {
  long frames = 0;     // video frames (a .gif's merged runs count as their frames)
  double seconds = 0;  // the video's length
  uint64_t bytes = 0;  // the file's size
  demotext::capture_summary capture;
};

// Plays the presentation into path. Returns false with one line in error when the format
// is unknown, an encoder is missing, the file cannot be written, the music did not play
// (result.capture.music_failed) or the capture stopped short.
bool write_video(const demotext::capture_options& cap, const std::string& path,
                 const video_options& opt, video_result& result, std::string& error);

}  // namespace exporter
