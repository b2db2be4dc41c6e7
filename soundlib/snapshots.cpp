#include "soundlib/snapshots.h"

#include <algorithm>
#include <thread>

namespace soundsys {

int64_t heard_frame(int64_t call_end, int64_t clock_ns, int64_t now_ns, int64_t latency,
                    int64_t buffer, int rate) {
  const int64_t since = std::max<int64_t>(0, now_ns - clock_ns);
  const int64_t moved = std::min<int64_t>(buffer, since * rate / 1000000000);
  return std::max<int64_t>(0, call_end - latency + moved);
}

void SnapshotRing::reset() {
  epoch_.fetch_add(1, std::memory_order_relaxed);
  count_.store(0, std::memory_order_release);
}

void SnapshotRing::publish(const Snapshot& s) {
  const uint64_t n = count_.load(std::memory_order_relaxed);
  Slot& slot = slots_[n % SLOTS];
  const uint32_t seq = slot.seq.load(std::memory_order_relaxed);
  slot.seq.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot.frames.store(s.frames, std::memory_order_relaxed);
  slot.clock_ns.store(s.clock_ns, std::memory_order_relaxed);
  slot.call_end.store(s.call_end, std::memory_order_relaxed);
  slot.order.store(s.order, std::memory_order_relaxed);
  slot.row.store(s.row, std::memory_order_relaxed);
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
    out.clock_ns = slot.clock_ns.load(std::memory_order_relaxed);
    out.call_end = slot.call_end.load(std::memory_order_relaxed);
    out.order = slot.order.load(std::memory_order_relaxed);
    out.row = slot.row.load(std::memory_order_relaxed);
    for (int c = 0; c < SOUNDSYS_MAX_CHANNELS; ++c)
      out.level[c] = slot.level[c].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.seq.load(std::memory_order_relaxed) == before) return true;
  }
}

bool SnapshotRing::newest(Snapshot& out) const {
  for (;;) {
    const uint64_t epoch = epoch_.load(std::memory_order_acquire);
    const uint64_t n = count_.load(std::memory_order_acquire);
    if (n == 0) return false;
    read(n - 1, out);
    if (epoch_.load(std::memory_order_acquire) == epoch) return true;
  }
}

bool SnapshotRing::at_or_before(int64_t at, Snapshot& out) const {
  for (;;) {
    const uint64_t epoch = epoch_.load(std::memory_order_acquire);
    const uint64_t n = count_.load(std::memory_order_acquire);
    if (n == 0) return false;
    // Walk back from the newest; keep a margin of slots the writer may be refilling.
    const uint64_t oldest = n > SLOTS / 2 ? n - SLOTS / 2 : 0;
    // The search reads only the frame counts; the slot found is then copied whole.
    uint64_t i = n - 1;
    while (i > oldest && slots_[i % SLOTS].frames.load(std::memory_order_relaxed) > at) --i;
    read(i, out);
    if (epoch_.load(std::memory_order_acquire) == epoch) return true;
  }
}

}  // namespace soundsys
