#include "slz/split_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <system_error>

#include "slz/slz_format.h"

namespace {

constexpr uint16_t kRingMask = kSlzWindowMask;

// A worker's part of the finder (see slz_compress_split): only the steps
// whose insertions it owns cost anything. Its trees hold only the
// positions it inserted, so the removals of the others find nothing, and a
// step's write changes the strings only of the node going in and of nodes
// removed by then. The steps in between are put off until an owned
// insertion needs them: the removals of its own positions, taken in order
// from a queue, and the window bytes, copied from the input. What the
// window holds after step i, and which position step i removes, follow
// from i alone.
struct SplitRemoval {
  size_t step;  // the input index whose step removes it
  uint16_t position;
  uint8_t first;  // its string's first byte, which names its tree
};

// An insertion stays in the tree for fewer steps than the ring has
// positions, so fewer removals than that are ever pending.
constexpr size_t kSplitQueueSize = kSlzWindowSize;
// The most steps that one interleaved stretch spans: far below the window,
// so that its writes reach only strings of nodes it removes.
constexpr size_t kSplitSpan = 256;

}  // namespace

struct SplitWorker {
  MatchTree tree;
  const uint8_t* in = nullptr;
  size_t length = 0;
  size_t look_ahead = 0;
  uint8_t owned[256] = {};  // the first bytes whose trees it keeps
  // The matches of its own indices, kSplitRingBlocks blocks of them: those
  // of a block in the order of its indices, from the block's slot on, so
  // that the token choice reads them densely (see split_finder_match).
  std::vector<MatchResult> found;
  size_t done = 0;  // blocks whose matches are all found (under the mutex)
  // The owned input indices of each block in the ring, less the block's
  // first: kSplitRingBlocks lists of up to a block each, and their lengths.
  std::unique_ptr<uint32_t[]> list;
  size_t listed[kSplitRingBlocks] = {};
  size_t next = 0;    // the input index to look at next
  size_t filled = 0;  // input bytes in the window
  // The node that the worker's last insertion, at index next - 1, matched in
  // all F bytes; NIL when it did not.
  uint16_t equal = kMatchTreeNil;
  DescentDepth depth;
  size_t pending_front = 0;  // removals taken from the queue, and put in
  size_t pending_back = 0;
  SplitRemoval pending[kSplitQueueSize];
};

namespace {

// The ring position of input index i, which the prefill's last F positions
// precede. The node put in there leaves at step i + 4097 - F.
uint16_t worker_position(const SplitWorker& f, size_t i) {
  return static_cast<uint16_t>((kSlzWindowSize - f.look_ahead + i) & kRingMask);
}

// Copies input bytes [filled, read) into the window.
SLZ_NEVER_INLINE void worker_copy(SplitWorker& f, size_t read) {
  match_tree_write_copy(f.tree, worker_position(f, f.filled), f.in + f.filled, read - f.filled);
  f.filled = read;
}

// The window as step `step` leaves it: the input read up to then. Most
// calls copy a few bytes away from the ring's ends, without a call to
// memcpy: two copies that may overlap cover them.
inline void worker_fill(SplitWorker& f, size_t step) {
  const size_t read = std::min(f.length, step + f.look_ahead);
  if (f.filled >= read) return;
  const size_t at = worker_position(f, f.filled);
  const size_t n = read - f.filled;
  if (n < 4 || n > 16 || at + n > kSlzWindowSize || at < f.look_ahead - 1) {
    worker_copy(f, read);
    return;
  }
  uint8_t* to = f.tree.window + at;
  const uint8_t* from = f.in + f.filled;
  if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  }
  f.filled = read;
}

// The removals of the steps up to `step`, in their order. Inline: most
// calls find none due, and a call costs more than the test.
SLZ_ALWAYS_INLINE void worker_remove(SplitWorker& f, size_t step) {
  size_t front = f.pending_front;
  const size_t back = f.pending_back;
  for (; front != back; ++front) {
    const SplitRemoval& p = f.pending[front % kSplitQueueSize];
    if (p.step > step) break;
    match_tree_remove(f.tree, p.position);
  }
  f.pending_front = front;
}

// Queues the removal of the node that input index offset_index - F put in
// (the prefill's are 0..F-1 here), whose first byte is c.
void worker_queue(SplitWorker& f, size_t offset_index, uint8_t c) {
  const uint16_t position =
      static_cast<uint16_t>((kSlzWindowSize - 2 * f.look_ahead + offset_index) & kRingMask);
  f.pending[f.pending_back % kSplitQueueSize] = {
      offset_index + kSlzWindowSize + 1 - 2 * f.look_ahead, position, c};
  ++f.pending_back;
}

// finder_start for a split finder: the same insertions, its own only.
void worker_start(SplitWorker& f, std::span<const uint8_t> input, size_t look_ahead) {
  MatchTree& tree = f.tree;
  match_tree_reset(tree, look_ahead);
  f.in = input.data();
  f.length = input.size();
  f.look_ahead = look_ahead;
  worker_fill(f, 0);
  const uint16_t r = worker_position(f, 0);
  for (size_t i = 1; i <= look_ahead; ++i) {
    const uint16_t p = static_cast<uint16_t>(r - i);
    if (f.owned[tree.window[p]]) match_tree_insert(tree, p);
  }
  // Queued in the order they leave, the earliest position first.
  for (size_t i = 0; i < look_ahead; ++i) {
    const uint8_t c = tree.window[r - look_ahead + i];
    if (f.owned[c]) worker_queue(f, i, c);
  }
  f.next = 1;
  if (f.owned[f.in[0]]) {
    const MatchResult first = match_tree_insert(tree, r);
    f.found[0] = first;
    worker_queue(f, look_ahead, f.in[0]);
    if (first.length == look_ahead) f.equal = first.position;
  }
}

// Inserts index i on its own, its match into `found`; earlier steps are
// done, and no full match before it is followed.
void worker_insert_one(SplitWorker& f, size_t i, MatchResult& found) {
  const uint16_t r = worker_position(f, i);
  uint32_t levels = 0;
  const MatchResult m = descents_deep(f.depth) ? match_tree_insert_deep(f.tree, r, levels)
                                               : match_tree_insert(f.tree, r, &levels);
  descents_note(f.depth, levels, 1);
  found = m;
  f.equal = m.length == f.look_ahead ? m.position : kMatchTreeNil;
}

// After the worker's insertion d indices before i matched `equal` in all F
// bytes, the string at i's position r may equal the one at equal + d (a
// repeat that goes on, also across indices other workers own). A string in
// the tree that equals r's in all F bytes is met on the way down, after
// nodes that are all shorter matches, so r takes its place then without a
// descent. Earlier steps are done and the window holds r's string. True
// when it did, the match in `found`; `equal` is NIL otherwise.
bool worker_follow(SplitWorker& f, size_t i, MatchResult& found) {
  const uint16_t r = worker_position(f, i);
  const auto p = static_cast<uint16_t>((f.equal + (i - (f.next - 1))) & kRingMask);
  const uint8_t* w = f.tree.window;
  if (f.tree.parent[p] == kMatchTreeNil ||
      common_prefix(w + p, w + r, 0, f.look_ahead) != f.look_ahead) {
    f.equal = kMatchTreeNil;
    return false;
  }
  found = match_tree_replace(f.tree, p, r);
  f.equal = p;
  worker_queue(f, i + f.look_ahead, f.in[i]);
  f.next = i + 1;
  return true;
}

// Makes this worker's matches known for the `n` owned input indices base +
// list[k], each into found[k]. Owned insertions go together as in
// finder_interleave, as long as no node removed in between is in the tree
// of an earlier one: their removals and writes can then all come first. One in the tree of an
// earlier one trails it, so that a worker whose first bytes are few (the
// blank of text, the zero of tables: the busiest one) still has its lanes.
void worker_run(SplitWorker& f, const uint32_t* list, size_t n, size_t base, MatchResult* found) {
  const uint8_t* in = f.in;
  for (size_t k = 0; k < n;) {
    const size_t i = base + list[k];
    worker_remove(f, i);
    if (f.equal != kMatchTreeNil) {
      worker_fill(f, i);
      if (worker_follow(f, i, found[k])) {
        ++k;
        continue;
      }
    }
    Lanes lanes;
    uint8_t first[kLanes];
    lanes.position[0] = worker_position(f, i);
    lanes.result[0] = &found[k];
    first[0] = in[i];
    lanes.count = 1;
    size_t last = i;
    // The deepest trees go one descent at a time, by match_tree_insert_deep.
    if (!descents_deep(f.depth)) {
      // The removals still queued, in order, from pending_front on.
      size_t ahead = f.pending_front;
      while (k + lanes.count < n && lanes.count < kLanes) {
        const size_t j = base + list[k + lanes.count];
        if (j - i > kSplitSpan) break;
        const uint8_t c = in[j];
        const bool trails = lanes_use_tree(first, lanes.count, c);
        bool clash = false;
        for (; ahead != f.pending_back && f.pending[ahead % kSplitQueueSize].step <= j; ++ahead) {
          const SplitRemoval& p = f.pending[ahead % kSplitQueueSize];
          if (f.tree.parent[p.position] == kMatchTreeNil) continue;
          clash |= lanes_use_tree(first, lanes.count, p.first);
        }
        if (clash) break;
        if (trails) lanes.trails |= 1u << lanes.count;
        lanes.position[lanes.count] = worker_position(f, j);
        lanes.result[lanes.count] = &found[k + lanes.count];
        first[lanes.count] = c;
        ++lanes.count;
        last = j;
      }
    }
    if (lanes.count == 1) {
      worker_fill(f, i);
      worker_insert_one(f, i, found[k]);
    } else {
      worker_remove(f, last);
      worker_fill(f, last);
      descents_note(f.depth, match_tree_insert_lanes(f.tree, lanes),
                    static_cast<uint32_t>(lanes.count));
      const MatchResult m = *lanes.result[lanes.count - 1];
      f.equal = m.length == f.look_ahead ? m.position : kMatchTreeNil;
    }
    for (size_t m = 0; m < lanes.count; ++m) {
      worker_queue(f, base + list[k + m] + f.look_ahead, first[m]);
    }
    f.next = last + 1;
    k += lanes.count;
  }
}

void worker_main(SplitFinder& run, SplitWorker& f) {
  for (size_t b = 0; b < run.blocks; ++b) {
    {
      std::unique_lock<std::mutex> lock(run.mutex);
      run.room.wait(lock, [&] {
        return run.stopping || (b < run.released + kSplitRingBlocks && b < run.listed);
      });
      if (run.stopping) return;
    }
    const size_t slot = (b % kSplitRingBlocks) * run.block;
    size_t n = f.listed[b % kSplitRingBlocks];
    const uint32_t* list = f.list.get() + slot;
    MatchResult* found = f.found.data() + slot;
    // Index 0 went in at the start.
    if (b == 0 && n > 0 && list[0] == 0) {
      ++list;
      ++found;
      --n;
    }
    worker_run(f, list, n, b * run.block, found);
    {
      std::lock_guard<std::mutex> lock(run.mutex);
      f.done = b + 1;
    }
    run.finished.notify_one();
  }
}

// Lists block b's input indices in the lists of their workers, once for
// all of them, so that no worker steps through the indices of the others,
// and notes where in its worker's list each one is.
void list_block(SplitFinder& run, size_t b) {
  const size_t slot = (b % kSplitRingBlocks) * run.block;
  const size_t base = b * run.block;
  const size_t end = std::min(base + run.block, run.input.size());
  const size_t workers = run.workers.size();
  uint32_t* list_of[256];
  uint32_t count[256];
  for (size_t k = 0; k < workers; ++k) {
    list_of[k] = run.workers[k]->list.get() + slot;
    count[k] = 0;
  }
  const uint8_t* in = run.input.data();
  const uint8_t* owner = run.owner;
  uint16_t* rank = run.rank.get() + slot;
  for (size_t i = base; i < end; ++i) {
    const size_t k = owner[in[i]];
    const uint32_t n = count[k];
    rank[i - base] = static_cast<uint16_t>(n);
    list_of[k][n] = static_cast<uint32_t>(i - base);
    count[k] = n + 1;
  }
  for (size_t k = 0; k < workers; ++k) run.workers[k]->listed[b % kSplitRingBlocks] = count[k];
}

}  // namespace

namespace {

// A split pays from a bound of 1.25 (total over busiest, 5 / 4) on. Fewer
// workers may leave the busiest 5% more than the most workers would, and
// the next busiest at most 90% of that (or 5% more than it has with the
// most): the weights are estimates, and a worker near the busiest one's
// load holds the split up as much.
constexpr uint64_t kSplitLeastGain = 5;
constexpr uint64_t kSplitGainUnit = 4;
constexpr uint64_t kSplitLoadSlack = 105;
constexpr uint64_t kSplitNextLoad = 90;
constexpr uint64_t kSplitLoadUnit = 100;

struct SplitLoads {
  uint64_t busiest = 0;
  uint64_t next = 0;  // of the worker next to the busiest
};

// Gives each first byte, in `order` (the heaviest first), to the one of
// `workers` with the least weight so far.
SplitLoads share_heaviest_first(const uint64_t* weight, const uint8_t* order, size_t workers,
                                uint8_t* owner) {
  std::vector<uint64_t> load(workers, 0);
  for (size_t k = 0; k < 256; ++k) {
    const uint8_t c = order[k];
    const size_t least =
        static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    owner[c] = static_cast<uint8_t>(least);
    load[least] += weight[c];
  }
  std::partial_sort(load.begin(), load.begin() + 2, load.end(), std::greater<>());
  return {load[0], load[1]};
}

}  // namespace

size_t split_share_bytes(std::span<const uint8_t> input, size_t threads, uint8_t* owner) {
  // Four counts a byte, so that equal bytes in a row do not wait on one
  // another's increments.
  uint64_t counts[4][256] = {};
  const size_t length = input.size();
  const uint8_t* in = input.data();
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    ++counts[0][in[i]];
    ++counts[1][in[i + 1]];
    ++counts[2][in[i + 2]];
    ++counts[3][in[i + 3]];
  }
  for (; i < length; ++i) ++counts[0][in[i]];
  uint64_t weight[256];
  uint8_t order[256];
  size_t present = 0;
  for (size_t c = 0; c < 256; ++c) {
    const uint64_t n = counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c];
    // A descent costs about the depth of its tree, which grows with the
    // share of the window's strings that start with c.
    const uint64_t in_window = n * kSlzWindowSize / std::max<size_t>(length, 1);
    weight[c] = n * static_cast<uint64_t>(1 + std::bit_width(in_window));
    order[c] = static_cast<uint8_t>(c);
    present += n > 0 ? 1 : 0;
  }
  std::stable_sort(order, order + 256, [&](uint8_t a, uint8_t b) { return weight[a] > weight[b]; });
  const size_t most = std::min(threads, present);
  if (most <= 1) {
    std::memset(owner, 0, 256);
    return most;
  }
  const SplitLoads all = share_heaviest_first(weight, order, most, owner);
  const uint64_t busiest = all.busiest;
  // The next busiest may also keep what it has with all workers, where
  // two bytes dominate.
  const uint64_t next_most = std::max(busiest * kSplitNextLoad, all.next * kSplitLoadSlack);
  uint64_t total = 0;
  for (size_t c = 0; c < 256; ++c) total += weight[c];
  // A split whose busiest worker keeps most of the work gains little beside
  // the CPU time every worker costs.
  if (busiest * kSplitLeastGain > total * kSplitGainUnit) {
    std::memset(owner, 0, 256);
    return 1;
  }
  // The fewest workers that leave the busiest one about as much work as all
  // of them would: where one byte's tree dominates, more workers only share
  // out the rest thinner and cost CPU time. The busiest load falls with the
  // count (near enough for this), so the count is found by halving.
  size_t low = 2;
  size_t high = most;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    uint8_t trial[256];
    const SplitLoads loads = share_heaviest_first(weight, order, mid, trial);
    if (loads.busiest * kSplitLoadUnit <= busiest * kSplitLoadSlack &&
        loads.next * kSplitLoadUnit <= next_most) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  if (low < most) share_heaviest_first(weight, order, low, owner);
  return low;
}

SplitFinder::SplitFinder() = default;

// Also on an early return of the token choice: the workers see `stopping`
// at their next block.
SplitFinder::~SplitFinder() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  room.notify_all();
  for (std::thread& t : threads) t.join();
}

bool split_finder_start(SplitFinder& run, std::span<const uint8_t> input, size_t look_ahead,
                        const uint8_t* owner, size_t workers, size_t block) {
  run.input = input;
  block = std::min(block, kSlzSplitMostBlock);
  run.block = block;
  run.blocks = (input.size() + block - 1) / block;
  run.ring_mask = kSplitRingBlocks * block - 1;
  run.rank = std::make_unique_for_overwrite<uint16_t[]>(kSplitRingBlocks * block);
  std::memcpy(run.owner, owner, sizeof run.owner);
  for (size_t k = 0; k < workers; ++k) {
    auto w = std::make_unique<SplitWorker>();
    for (size_t c = 0; c < 256; ++c) w->owned[c] = owner[c] == k ? 1 : 0;
    w->found.resize(kSplitRingBlocks * block);
    w->list = std::make_unique_for_overwrite<uint32_t[]>(kSplitRingBlocks * block);
    // Started here, so that each thread's first block is all finding.
    worker_start(*w, input, look_ahead);
    run.workers.push_back(std::move(w));
  }
  for (size_t c = 0; c < 256; ++c) run.found_of[c] = run.workers[owner[c]]->found.data();
  run.threads.reserve(workers);
  for (size_t k = 0; k < workers; ++k) {
    // Every worker needs its thread. A host out of threads makes std::thread
    // throw; the workers started stop at their next block (the destructor).
    try {
      run.threads.emplace_back(worker_main, std::ref(run), std::ref(*run.workers[k]));
    } catch (const std::system_error&) {
      return false;
    }
  }
  return true;
}

void split_finder_wait(SplitFinder& run, size_t coded) {
  // Block by block, so that a slot is taken over only from a block that
  // every worker has done with.
  for (size_t b = run.ready_end / run.block; b <= coded / run.block; ++b) {
    {
      std::lock_guard<std::mutex> lock(run.mutex);
      run.released = b;
    }
    run.room.notify_all();
    const size_t list_end = std::min(run.blocks, b + kSplitRingBlocks);
    for (size_t next = run.listed; next < list_end; ++next) {
      list_block(run, next);
      {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.listed = next + 1;
      }
      run.room.notify_all();
    }
    std::unique_lock<std::mutex> lock(run.mutex);
    run.finished.wait(lock, [&] {
      for (const auto& w : run.workers) {
        if (w->done <= b) return false;
      }
      return true;
    });
    run.ready_end = (b + 1) * run.block;
  }
  const size_t slot = (coded / run.block % kSplitRingBlocks) * run.block;
  for (size_t c = 0; c < 256; ++c) run.found_at[c] = run.found_of[c] + slot;
}

bool split_finder_pays(std::span<const uint8_t> input) {
  size_t repeats = 0;
  for (size_t i = 1; i < input.size(); ++i) repeats += input[i] == input[i - 1] ? 1 : 0;
  return repeats <= input.size() / 2;
}
