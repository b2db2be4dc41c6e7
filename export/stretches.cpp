// Stretch encoding (see stretches.h).
#include "export/stretches.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <utility>

namespace exporter {

packet_list::packet_list(packet_list&& o) noexcept : packets(std::move(o.packets)) {}
// The old packets go to the other list, whose destructor frees them.
packet_list& packet_list::operator=(packet_list&& o) noexcept {
  std::swap(packets, o.packets);
  return *this;
}
packet_list::~packet_list() {
  // av_packet_free passes over null entries, which collect_oldest() leaves behind.
  for (AVPacket*& p : packets) av_packet_free(&p);
}

namespace {

// Takes every packet the encoder has ready.
bool drain(AVCodecContext* c, packet_list& out, std::string& error) {
  for (;;) {
    // A new packet each round, since the list keeps the one before.
    AVPacket* p = av_packet_alloc();
    if (!p) return error = "out of memory", false;
    const int r = avcodec_receive_packet(c, p);
    // EAGAIN means the encoder wants another frame first, AVERROR_EOF that it is flushed; neither
    // is a failure.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
      av_packet_free(&p);
      return true;
    }
    if (r < 0) {
      av_packet_free(&p);
      return error = "encoding failed", false;
    }
    out.packets.push_back(p);
  }
}

// One stretch: its frames painted, converted and encoded from a key frame on, then the
// encoder flushed.
void encode_stretch(const stretch_encoder::open_fn& open, look l, int scale,
                    const std::vector<platform::Cell>& cells, int64_t first_pts, packet_list& out,
                    std::string& error) {
  AVCodecContext* c = open(error);
  if (!c) return;
  picture pic(l, scale);
  AVFrame* f = av_frame_alloc();
  if (f) {
    f->format = AV_PIX_FMT_YUV420P;
    f->width = c->width;
    f->height = c->height;
  }
  bool ok = f && av_frame_get_buffer(f, 0) >= 0;
  if (!ok) error = "out of memory";
  const size_t frames = cells.size() / platform::CELLS;
  for (size_t k = 0; ok && k < frames; ++k) {
    // When the cells repeat, the frame keeps its converted picture and is sent again under the
    // next pts.
    if (pic.paint(cells.data() + k * platform::CELLS)) {
      // The encoder may still hold a reference to the last buffer; this gives the frame its own
      // copy before it is overwritten.
      ok = av_frame_make_writable(f) >= 0;
      if (!ok) error = "out of memory";
      if (ok)
        pic.to_yuv420(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                      f->linesize[2]);
    }
    if (!ok) break;
    // Times are counted on from the stretch's first frame, so the pts given to add() must rise by
    // one each call.
    f->pts = first_pts + int64_t(k);
    ok = avcodec_send_frame(c, f) >= 0 || (error = "encoding failed", false);
    ok = ok && drain(c, out, error);
  }
  // The null frame ends the input, and the encoder gives out the packets it held back.
  if (ok && avcodec_send_frame(c, nullptr) >= 0) drain(c, out, error);
  av_frame_free(&f);
  avcodec_free_context(&c);
}

}  // namespace

// At least one worker: with 0, add() would collect from an empty queue.
stretch_encoder::stretch_encoder(open_fn open, look l, int scale, int frames_per_stretch,
                                 int workers)
    : open_(std::move(open)),
      look_(l),
      scale_(scale),
      length_(frames_per_stretch),
      workers_(std::max(1, workers)) {}

stretch_encoder::~stretch_encoder() {
  // The tasks read open_, look_ and scale_ through this, so they must end before the members go.
  for (auto& r : running_) r.wait();  // then each result frees its packets
}

void stretch_encoder::launch() {
  std::vector<platform::Cell> cells = std::move(cells_);
  // A moved-from vector's contents are unspecified, and add() knows a new stretch by cells_ being
  // empty.
  cells_.clear();
  const int64_t first = first_pts_;
  // The async policy forces a thread; the default one could put the work off until get(). Several
  // tasks may call open_ at once, so it must bear that.
  running_.push_back(std::async(std::launch::async, [this, cells = std::move(cells), first] {
    result r;
    encode_stretch(open_, look_, scale_, cells, first, r.out, r.error);
    return r;
  }));
}

bool stretch_encoder::collect_oldest(packet_list& ready, std::string& error) {
  // Blocks until the oldest stretch is done, even if later ones finished sooner, which keeps the
  // packets in order.
  result r = running_.front().get();
  running_.pop_front();
  if (!r.error.empty()) {
    error = r.error;
    return false;
  }
  // Nulling the entry passes ownership on, so that r does not free the packet as well.
  for (AVPacket*& p : r.out.packets) ready.packets.push_back(std::exchange(p, nullptr));
  return true;
}

bool stretch_encoder::add(const platform::Cell* cells, int64_t pts, packet_list& ready,
                          std::string& error) {
  if (cells_.empty()) first_pts_ = pts;
  cells_.insert(cells_.end(), cells, cells + platform::CELLS);
  if (cells_.size() < size_t(length_) * platform::CELLS) return true;
  // Makes room before launching. With one worker and 250 frames a stretch, the 500th call waits
  // for the first stretch.
  if (int(running_.size()) >= workers_ && !collect_oldest(ready, error)) return false;
  launch();
  return true;
}

bool stretch_encoder::finish(packet_list& ready, std::string& error) {
  // The last stretch may be short: 600 frames at 250 leave 100 for it.
  if (!cells_.empty()) launch();
  while (!running_.empty())
    if (!collect_oldest(ready, error)) return false;
  return true;
}

}  // namespace exporter
