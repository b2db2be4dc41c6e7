// snapshots: what the renderer publishes and the queries read.
//
// After each slice of rendered audio the rendering thread publishes a Snapshot (frames of
// the song rendered so far, order, row, every channel's level, and the steady-clock time
// at which the slice's last frame reaches the ear) into a ring. Queries never touch the
// module: they pick the newest snapshot already heard, which lies the output's latency
// behind the newest one published.
//
// The ring is a single-writer sequence lock over atomic fields, so a reader on another
// thread never blocks the audio thread and no access is a data race: a reader copies a
// slot, and retries when the writer touched that slot meanwhile.
//
// Invariants:
//   - One writer (the renderer), any number of readers.
//   - Published snapshots have non-decreasing `frames`. Their `heard_ns` normally rises
//     too, but may step back when the output's latency shrinks; HeardPosition keeps the
//     answer from moving back then.
//   - A reader gets a consistent copy of one published snapshot, or nothing when none has
//     been published since reset().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "soundlib/soundsys.h"

namespace soundsys {

struct Snapshot {
  int64_t frames = 0;    // frames of the song rendered when this was taken
  int64_t heard_ns = 0;  // steady-clock time at which frame `frames` is heard
  int32_t order = 0;
  int32_t row = 0;
  // The earliest frame of the song at which this row can end, as the row's speed and
  // tempo say (a row lasts speed ticks; a pattern delay only makes it longer).
  int64_t row_ends = 0;
  std::array<float, SOUNDSYS_MAX_CHANNELS> level{};  // 0..1 per pattern channel
};

// When the first frame of a block of `frames` frames, handed over at call_ns, is heard
// when `latency` frames lie between the end of that block and the ear.
int64_t block_heard_ns(int64_t call_ns, int64_t latency, int64_t frames, int rate);

class SnapshotRing {
 public:
  // Kept history: SLOTS / 2 snapshots, one a millisecond of the song while a device
  // plays: 4.1 s, more than any output's latency (2 s at most).
  static constexpr int SLOTS = 8192;

  // Forgets every snapshot (writer side; no reader may rely on older ones).
  void reset();
  void publish(const Snapshot& s);
  // The newest snapshot; false when none is published.
  bool newest(Snapshot& out) const;
  // The newest snapshot with frames <= at, or the oldest one still kept when all are later;
  // false when none is published.
  bool at_or_before(int64_t at, Snapshot& out) const;
  // The newest snapshot with heard_ns <= now_ns, or the oldest one still kept when none is
  // heard yet; false when none is published.
  bool heard_by(int64_t now_ns, Snapshot& out) const;
  // The first snapshot after frame `after` whose order or row differs from the given
  // ones; false when none is published yet.
  bool first_change_after(int64_t after, int32_t order, int32_t row, Snapshot& out) const;

 private:
  struct Slot {
    std::atomic<uint32_t> seq{0};  // odd while being written
    std::atomic<int64_t> frames{0}, heard_ns{0}, row_ends{0};
    std::atomic<int32_t> order{0}, row{0};
    std::array<std::atomic<float>, SOUNDSYS_MAX_CHANNELS> level{};
  };
  bool read(uint64_t index, Snapshot& out) const;
  // Walks back from the newest while `later` holds for the slot's frames and heard time.
  template <typename Later>
  bool find(Later later, Snapshot& out) const;

  std::array<Slot, SLOTS> slots_;
  std::atomic<uint64_t> count_{0};  // snapshots published since reset
  std::atomic<uint64_t> epoch_{0};  // bumped by reset, so readers can tell
};

// The position heard now, never moving back: the newest snapshot heard by now, or, when
// the output's latency has grown so that it lies before an answer already given, the
// snapshot of that earlier answer (the picture then holds until the sound catches up).
class HeardPosition {
 public:
  void reset() { latest_.store(0, std::memory_order_relaxed); }
  bool at(const SnapshotRing& ring, int64_t now_ns, Snapshot& out);
  // The same for the song's frame `frame` heard now: the newest snapshot at or before it,
  // or before the latest frame already answered for when that is later.
  bool at_frame(const SnapshotRing& ring, int64_t frame, Snapshot& out);

 private:
  std::atomic<int64_t> latest_{0};  // frames of the latest answer
};

}  // namespace soundsys
