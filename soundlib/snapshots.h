// snapshots: what the renderer publishes and the queries read.
//
// After each slice of rendered audio the rendering thread publishes a Snapshot (frames of
// the song rendered so far, order, row, every channel's level) into a ring. Queries never
// touch the module: they pick the snapshot of the sound heard now, which lies the output's
// latency behind the newest one.
//
// The ring is a single-writer sequence lock over atomic fields, so a reader on another
// thread never blocks the audio thread and no access is a data race: a reader copies a
// slot, and retries when the writer touched that slot meanwhile.
//
// Invariants:
//   - One writer (the renderer), any number of readers.
//   - Published snapshots have non-decreasing `frames`.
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
  int64_t clock_ns = 0;  // steady-clock time of the render call that published it
  int64_t call_end = 0;  // frames rendered by the end of that render call
  int32_t order = 0;
  int32_t row = 0;
  std::array<float, SOUNDSYS_MAX_CHANNELS> level{};  // 0..1 per pattern channel
};

// Where the sound heard now lies, in song frames, given the newest snapshot's render call
// (it ended at call_end frames at clock_ns), the time now, the latency (frames queued
// between the renderer and the ear just after a render call) and the buffer size (frames
// consumed between two render calls). Between render calls the estimate moves on in real
// time, but never more than one buffer past the call's start of hearing, and never below 0.
int64_t heard_frame(int64_t call_end, int64_t clock_ns, int64_t now_ns, int64_t latency,
                    int64_t buffer, int rate);

class SnapshotRing {
 public:
  static constexpr int SLOTS = 256;

  // Forgets every snapshot (writer side; no reader may rely on older ones).
  void reset();
  void publish(const Snapshot& s);
  // The newest snapshot; false when none is published.
  bool newest(Snapshot& out) const;
  // The newest snapshot with frames <= at, or the oldest one still kept when all are later;
  // false when none is published.
  bool at_or_before(int64_t at, Snapshot& out) const;

 private:
  struct Slot {
    std::atomic<uint32_t> seq{0};  // odd while being written
    std::atomic<int64_t> frames{0}, clock_ns{0}, call_end{0};
    std::atomic<int32_t> order{0}, row{0};
    std::array<std::atomic<float>, SOUNDSYS_MAX_CHANNELS> level{};
  };
  bool read(uint64_t index, Snapshot& out) const;

  std::array<Slot, SLOTS> slots_;
  std::atomic<uint64_t> count_{0};  // snapshots published since reset
  std::atomic<uint64_t> epoch_{0};  // bumped by reset, so readers can tell
};

}  // namespace soundsys
