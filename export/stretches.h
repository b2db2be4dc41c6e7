// Stretch encoding: a video cut into stretches of a fixed number of frames, each encoded
// from its key frame on by an encoder of its own on a thread of its own, the packets
// handed back stretch by stretch in the video's order. For an encoder whose own threads
// cannot use many cores (libvpx's VP9 does much of each frame on its caller's thread),
// this is what makes a long video on many cores fast.
//
// The main thread only queues each video frame's cells (8 KB); the stretch's thread
// paints them (export/picture.h), converts them to YUV 4:2:0 and encodes them. At most
// `workers` stretches are in flight; add() waits for the oldest when one more would be.
//
// Invariants: packets come back in the order of their frames, a stretch's after the whole
// of the one before it; every stretch starts with a key frame (a new encoder); the first
// failure of any stretch is the one reported.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "export/picture.h"
#include "platform/screen.h"

struct AVCodecContext;
struct AVPacket;

namespace exporter {

// A packet the caller owns (freed with av_packet_free by packet_list's destructor).
struct packet_list {
  std::vector<AVPacket*> packets;
  packet_list() = default;
  packet_list(packet_list&&) noexcept;
  packet_list& operator=(packet_list&&) noexcept;
  ~packet_list();
};

class stretch_encoder {
 public:
  // open: a new encoder opened as the stream's (null and a line of error on failure).
  using open_fn = std::function<AVCodecContext*(std::string& error)>;
  stretch_encoder(open_fn open, look l, int scale, int frames_per_stretch, int workers);
  ~stretch_encoder();

  // Queues video frame pts (in frames) showing these cells. Finished stretches' packets
  // are appended to ready.
  bool add(const platform::Cell* cells, int64_t pts, packet_list& ready, std::string& error);
  // Encodes what is queued and waits for every stretch.
  bool finish(packet_list& ready, std::string& error);

 private:
  struct result {
    packet_list out;
    std::string error;
  };
  void launch();
  bool collect_oldest(packet_list& ready, std::string& error);

  open_fn open_;
  look look_;
  int scale_, length_, workers_;
  std::vector<platform::Cell> cells_;  // the stretch being queued, frame after frame
  int64_t first_pts_ = 0;
  std::deque<std::future<result>> running_;
};

}  // namespace exporter
