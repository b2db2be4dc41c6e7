// A painter on a thread of its own (see window_screen_draw.h): the frame clock's thread
// hands over the changed part of the picture and goes on, and this thread puts it on the
// window. Under X11 a present ends in a round trip to the server (SDL waits for it to
// have read the shared memory), which on a busy machine takes as long as the server
// takes to be scheduled: up to 40 ms measured, longer than a frame. Waited for on the
// frame clock's thread, that time made frames late, and a late frame's time is never
// made up; waited for here, it only delays what this thread shows next.
//
// What this thread has not yet drawn accumulates: the picture as last handed over and,
// for each cell row, the span of cells changed since this thread last took them. A
// present that falls behind therefore shows the newest picture, whole and exact, with
// the changes of all the frames it missed. This thread calls nothing of SDL but the
// present of the surface that the caller's thread made (see redraw); SDL's other calls,
// its events among them, stay on the caller's thread.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/raster.h"
#include "platform/window_screen_draw.h"

namespace platform {

namespace {

constexpr size_t ROW_BYTES = size_t(RASTER_W) * 4;
constexpr int CELL_H = PICTURE_H / ROWS;  // 8

// Copies the pixels under the cells [first, end) of cell row r from one picture to another.
void copy_span(uint8_t* to, const uint8_t* from, int r, RowSpan s) {
  const size_t at = size_t(s.first) * GLYPH_W * 4, n = size_t(s.end - s.first) * GLYPH_W * 4;
  for (int y = r * CELL_H; y < (r + 1) * CELL_H; ++y)
    std::memcpy(to + size_t(y) * ROW_BYTES + at, from + size_t(y) * ROW_BYTES + at, n);
}

class PresentingThread final : public Painter {
 public:
  explicit PresentingThread(std::unique_ptr<Painter> inner)
      : inner_(std::move(inner)),
        given_(ROW_BYTES * PICTURE_H),
        drawn_(ROW_BYTES * PICTURE_H),
        thread_([this] { run(); }) {}

  ~PresentingThread() override {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void update(const uint8_t* rgba, const Damage& damage) override {
    {
      std::lock_guard<std::mutex> l(m_);
      for (int i = 0; i < damage.count; ++i) {
        const CellRect& b = damage.bands[size_t(i)];
        for (int r = b.row; r < b.row + b.rows; ++r) {
          copy_span(given_.data(), rgba, r, RowSpan{b.col, b.col + b.cols});
          RowSpan& s = dirty_[size_t(r)];
          s = s.end <= s.first ? RowSpan{b.col, b.col + b.cols}
                               : RowSpan{std::min(s.first, b.col), std::max(s.end, b.col + b.cols)};
        }
      }
      work_ = true;
    }
    wake_.notify_one();
  }

  // On the caller's thread, once this thread's present is done: a redraw follows a resize
  // or a switch to fullscreen, after which SDL makes the window's surface anew, and that
  // must not happen beside a present into the old one.
  void redraw(const uint8_t* rgba) override {
    std::lock_guard<std::mutex> d(draw_m_);
    {
      std::lock_guard<std::mutex> l(m_);
      std::memcpy(given_.data(), rgba, given_.size());
      std::memcpy(drawn_.data(), rgba, drawn_.size());
      dirty_ = RowSpans{};
      work_ = false;
    }
    inner_->redraw(drawn_.data());
  }

 private:
  void run() {
    for (;;) {
      {
        std::unique_lock<std::mutex> l(m_);
        wake_.wait(l, [this] { return stop_ || work_; });
        if (stop_) return;
      }
      std::lock_guard<std::mutex> d(draw_m_);
      RowSpans rows;
      {
        std::lock_guard<std::mutex> l(m_);
        if (!work_) continue;  // a redraw took it
        rows = dirty_;
        for (int r = 0; r < ROWS; ++r)
          if (rows[size_t(r)].end > rows[size_t(r)].first)
            copy_span(drawn_.data(), given_.data(), r, rows[size_t(r)]);
        dirty_ = RowSpans{};
        work_ = false;
      }
      inner_->update(drawn_.data(), bands_of(rows));
    }
  }

  std::unique_ptr<Painter> inner_;
  std::mutex draw_m_;  // held while inner_ draws; taken before m_
  std::mutex m_;
  std::condition_variable wake_;
  std::vector<uint8_t> given_;  // the picture as last handed over (under m_)
  RowSpans dirty_{};            // what changed in it since it was last drawn (under m_)
  bool work_ = false;           // something to draw (under m_)
  bool stop_ = false;           // (under m_)
  std::vector<uint8_t> drawn_;  // the picture inner_ draws from (under draw_m_)
  std::thread thread_;          // last: it starts once all the rest is made
};

}  // namespace

std::unique_ptr<Painter> make_presenting_thread(std::unique_ptr<Painter> inner) {
  if (inner == nullptr) return nullptr;
  return std::make_unique<PresentingThread>(std::move(inner));
}

}  // namespace platform
