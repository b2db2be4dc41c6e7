/*
 * Passes snapshots from the rendering thread to querying threads without a lock. publish() fills
 * the next ring slot under a sequence number, then raises count_; a query walks back from the
 * newest index, copies the slot it settles on, and starts over if reset() changed the epoch
 * meanwhile. HeardPosition remembers the furthest frame answered for, so it must be reset with the
 * ring when frames restart from 0.
 */
#include "soundlib/snapshots.h"

#include <algorithm>
#include <thread>

namespace soundsys {

// The block's last frame is heard `latency` frames after the call, its first `frames` earlier:
// 4410 and 441 at 44100 Hz give call_ns + 90 ms. A block longer than the latency gives a time
// before call_ns.
int64_t block_heard_ns(int64_t call_ns, int64_t latency, int64_t frames, int rate) {
  return call_ns + (latency - frames) * 1000000000 / rate;
}

// Slots keep their contents; the zero count puts them out of reach. The epoch rises first, so a
// reader that sees this zero also sees the new epoch.
void SnapshotRing::reset() {
  epoch_.fetch_add(1, std::memory_order_relaxed);
  count_.store(0, std::memory_order_release);
}

void SnapshotRing::publish(const Snapshot& s) {
  const uint64_t n = count_.load(std::memory_order_relaxed);
  Slot& slot = slots_[n % SLOTS];
  const uint32_t seq = slot.seq.load(std::memory_order_relaxed);
  slot.seq.store(seq + 1, std::memory_order_relaxed);
  // Keeps the field stores from becoming visible ahead of the odd number; pairs with the acquire
  // fence in read().
  std::atomic_thread_fence(std::memory_order_release);
  slot.frames.store(s.frames, std::memory_order_relaxed);
  slot.heard_ns.store(s.heard_ns, std::memory_order_relaxed);
  slot.order.store(s.order, std::memory_order_relaxed);
  slot.row.store(s.row, std::memory_order_relaxed);
  slot.row_ends.store(s.row_ends, std::memory_order_relaxed);
  for (int c = 0; c < SOUNDSYS_MAX_CHANNELS; ++c)
    slot.level[c].store(s.level[c], std::memory_order_relaxed);
  slot.seq.store(seq + 2, std::memory_order_release);
  count_.store(n + 1, std::memory_order_release);
}

bool SnapshotRing::read(uint64_t index, Snapshot& out) const {
  const Slot& slot = slots_[index % SLOTS];
  for (;;) {
    const uint32_t before = slot.seq.load(std::memory_order_acquire);
    if (before & 1) {  // the writer is in this slot; it leaves within a microsecond unless
      std::this_thread::yield();  // preempted, so let it run
      continue;
    }
    out.frames = slot.frames.load(std::memory_order_relaxed);
    out.heard_ns = slot.heard_ns.load(std::memory_order_relaxed);
    out.order = slot.order.load(std::memory_order_relaxed);
    out.row = slot.row.load(std::memory_order_relaxed);
    out.row_ends = slot.row_ends.load(std::memory_order_relaxed);
    for (int c = 0; c < SOUNDSYS_MAX_CHANNELS; ++c)
      out.level[c] = slot.level[c].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.seq.load(std::memory_order_relaxed) == before) return true;
  }
}

template <typename Later>
bool SnapshotRing::find(Later later, Snapshot& out) const {
  for (;;) {
    const uint64_t epoch = epoch_.load(std::memory_order_acquire);
    const uint64_t n = count_.load(std::memory_order_acquire);
    if (n == 0) return false;
    // Walk back from the newest; keep a margin of slots the writer may be refilling. The
    // search reads single fields; the slot found is then copied whole.
    const uint64_t oldest = n > SLOTS / 2 ? n - SLOTS / 2 : 0;
    // With n = 10000 the walk runs from 9999 down to 5904 at most, and that last one is taken
    // untested: hence the oldest kept as fallback.
    uint64_t i = n - 1;
    while (i > oldest && later(slots_[i % SLOTS])) --i;
    read(i, out);
    if (epoch_.load(std::memory_order_acquire) == epoch) return true;
  }
}

bool SnapshotRing::newest(Snapshot& out) const {
  return find([](const Slot&) { return false; }, out);
}

bool SnapshotRing::at_or_before(int64_t at, Snapshot& out) const {
  return find([at](const Slot& s) { return s.frames.load(std::memory_order_relaxed) > at; }, out);
}

bool SnapshotRing::heard_by(int64_t now_ns, Snapshot& out) const {
  return find(
      [now_ns](const Slot& s) { return s.heard_ns.load(std::memory_order_relaxed) > now_ns; }, out);
}

bool SnapshotRing::first_change_after(int64_t after, int32_t order, int32_t row,
                                      Snapshot& out) const {
  for (;;) {
    const uint64_t epoch = epoch_.load(std::memory_order_acquire);
    const uint64_t n = count_.load(std::memory_order_acquire);
    if (n == 0) return false;
    // Walk back over the snapshots after `after`; the last one that differs is the first.
    const uint64_t oldest = n > SLOTS / 2 ? n - SLOTS / 2 : 0;
    // n means none found. Rows 4, 4, 5, 5 after `after`, asked with row 4: found moves from the
    // last snapshot to the third and stays there.
    uint64_t found = n;
    for (uint64_t i = n - 1;; --i) {
      const Slot& s = slots_[i % SLOTS];
      if (s.frames.load(std::memory_order_relaxed) <= after) break;
      if (s.order.load(std::memory_order_relaxed) != order ||
          s.row.load(std::memory_order_relaxed) != row)
        found = i;
      // Checked before --i, which would wrap around at index 0.
      if (i == oldest) break;
    }
    if (found == n) return false;
    read(found, out);
    if (epoch_.load(std::memory_order_acquire) == epoch) return true;
  }
}

bool HeardPosition::at_frame(const SnapshotRing& ring, int64_t frame, Snapshot& out) {
  int64_t before = latest_.load(std::memory_order_relaxed);
  // A failed exchange reloads `before`, so the loop ends once this frame is stored or a later or
  // equal one already is.
  while (frame > before && !latest_.compare_exchange_weak(before, frame)) {
  }
  return ring.at_or_before(std::max(frame, before), out);
}

bool HeardPosition::at(const SnapshotRing& ring, int64_t now_ns, Snapshot& out) {
  if (!ring.heard_by(now_ns, out)) return false;
  int64_t before = latest_.load(std::memory_order_relaxed);
  while (out.frames > before && !latest_.compare_exchange_weak(before, out.frames)) {
  }
  // When the snapshot found lies behind an earlier answer, the second lookup overwrites it with
  // the one for that answer's frame.
  return out.frames >= before || ring.at_or_before(before, out);
}

}  // namespace soundsys
