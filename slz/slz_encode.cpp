#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/work_queue.h"
#include "slz/slz.h"
#include "slz/match_finder.h"
#include "slz/match_tree.h"
#include "slz/split_finder.h"

namespace {

constexpr int kShortestMatch = 3;
constexpr int kShortestRun = 4;
constexpr size_t kLongestRun = 274;
constexpr int kLongestShortRun = 18;
constexpr uint16_t kRingMask = kSlzWindowSize - 1;

// One flag byte and up to eight tokens of at most 3 bytes, written whole.
struct TokenGroup {
  uint8_t bytes[1 + 8 * 3];
  size_t size = 1;
  unsigned count = 0;
};

// The token choice, which takes the match of each coding position from
// `match_at` (its input index in, its MatchResult out) and reads the input
// itself.
template <typename Matches>
std::optional<size_t> choose_tokens(std::span<const uint8_t> input, bool runs, size_t look_ahead,
                                    uint8_t* output, size_t capacity, Matches&& match_at) {
  const size_t length = input.size();
  const uint8_t* in = input.data();
  size_t coded = 0;    // input index of the byte at the coding position
  size_t run_end = 0;  // end of the last counted run
  size_t written = 0;
  TokenGroup group;
  group.bytes[0] = 0;
  auto flush = [&]() {
    if (capacity - written < group.size) return false;
    std::memcpy(output + written, group.bytes, group.size);
    written += group.size;
    group.size = 1;
    group.count = 0;
    group.bytes[0] = 0;
    return true;
  };

  while (coded < length) {
    const MatchResult match = match_at(coded);
    // What the window holds at this point: read = min(length, coded + F)
    // bytes, of which read - coded are not yet coded.
    const size_t read = std::min(length, coded + look_ahead);
    const size_t ahead = read - coded;
    // Signed: shortening a match of length 0 gives -1, coded as a literal.
    int m = static_cast<int>(std::min<size_t>(match.length, ahead));
    int run = 0;
    if (runs) {
      // Counted once per run, uncapped, so the distance to its end is what
      // counting afresh at every step would give.
      if (coded >= run_end) {
        const uint8_t c = in[coded];
        run_end = coded + 1;
        while (run_end < length && in[run_end] == c) ++run_end;
      }
      run = static_cast<int>(std::min(run_end - coded, kLongestRun));
    }

    // Near the end only the candidate token loses its last byte.
    // Capped: it is only compared with lengths up to 274.
    const int unread = static_cast<int>(std::min<size_t>(length - read, kSlzWindowSize));
    if (runs && run >= kShortestRun && run >= m) {
      if (run >= unread) --run;
    } else if (m >= unread) {
      --m;
    }

    uint8_t* token = group.bytes + group.size;
    size_t step;
    if (runs && run >= kShortestRun && run >= m) {
      if (run <= kLongestShortRun) {
        token[0] = in[coded];
        token[1] = static_cast<uint8_t>(((run - 3) << 4) | 0x0F);
        group.size += 2;
      } else {
        token[0] = static_cast<uint8_t>(run - 19);
        token[1] = 0x0F;
        token[2] = in[coded];
        group.size += 3;
      }
      step = static_cast<size_t>(run);
    } else if (m >= kShortestMatch) {
      token[0] = static_cast<uint8_t>(match.position & 0xFF);
      token[1] = static_cast<uint8_t>(((match.position >> 8) << 4) | (m - 3));
      group.size += 2;
      step = static_cast<size_t>(m);
    } else {
      group.bytes[0] |= static_cast<uint8_t>(1u << group.count);
      token[0] = in[coded];
      group.size += 1;
      step = 1;
    }
    if (++group.count == 8 && !flush()) return std::nullopt;
    coded += step;
  }
  if (group.count > 0 && !flush()) return std::nullopt;
  return written;
}

std::optional<size_t> compress_whole(std::span<const uint8_t> input, bool runs, size_t look_ahead,
                                     uint8_t* output, size_t capacity) {
  auto tree = std::make_unique<MatchTree>();
  auto finder = std::make_unique<MatchFinder>();
  MatchFinder& f = *finder;
  finder_start(f, *tree, input, look_ahead);
  const size_t length = input.size();
  return choose_tokens(input, runs, look_ahead, output, capacity, [&](size_t coded) {
    if (coded > f.index) finder_run(f, std::min(coded + kFinderChunk, length - 1));
    return finder_match(f, coded);
  });
}


// A split finder writes the matches of a block of input indices at a time
// into its ring of this many blocks, which the token choice reads one at a
// time; the rest are the most it may write ahead.
constexpr size_t kSplitRingBlocks = 4;

// A split finder's part of the finder (see slz_compress_split): only the
// steps whose insertions it owns cost anything. Its trees hold only the
// positions it inserted, so the removals of the others find nothing, and a
// step's write changes the strings only of the node going in and of nodes
// removed by then. The steps in between are put off until an owned
// insertion needs them: the removals of its own positions, taken in order
// from a queue, and the window bytes, copied from the input. What the
// window holds after step i, and which position step i removes, follow
// from i alone.
struct OwnedRemoval {
  size_t step;  // the input index whose step removes it
  uint16_t position;
  uint8_t first;  // its string's first byte, which names its tree
};

// An insertion stays in the tree for fewer steps than the ring has
// positions, so fewer removals than that are ever pending.
constexpr size_t kOwnedQueueSize = kSlzWindowSize;
// The most steps that one interleaved stretch spans: far below the window,
// so that its writes reach only strings of nodes it removes.
constexpr size_t kOwnedSpan = 256;

struct OwnedFinder {
  MatchTree* tree = nullptr;
  const uint8_t* in = nullptr;
  size_t length = 0;
  size_t look_ahead = 0;
  const uint8_t* owned = nullptr;  // 256 flags
  MatchResult* ring = nullptr;
  size_t ring_mask = 0;
  size_t next = 0;    // the input index to look at next
  size_t filled = 0;  // input bytes in the window
  // The node that the insertion at index next - 1 matched in all F bytes,
  // NIL when that insertion did not or was not this finder's.
  uint16_t equal = kMatchTreeNil;
  size_t pending_front = 0;  // removals taken from the queue, and put in
  size_t pending_back = 0;
  OwnedRemoval pending[kOwnedQueueSize];
};

// The ring position of input index i, which the prefill's last F positions
// precede. The node put in there leaves at step i + 4097 - F.
uint16_t owned_position(const OwnedFinder& f, size_t i) {
  return static_cast<uint16_t>((kSlzWindowSize - f.look_ahead + i) & kRingMask);
}

// Copies input bytes [filled, read) into the window.
SLZ_NEVER_INLINE void owned_copy(OwnedFinder& f, size_t read) {
  uint8_t* window = f.tree->window;
  while (f.filled < read) {
    const size_t at = owned_position(f, f.filled);
    const size_t piece = std::min(read - f.filled, kSlzWindowSize - at);
    std::memcpy(window + at, f.in + f.filled, piece);
    if (at < f.look_ahead - 1) {
      std::memcpy(window + kSlzWindowSize + at, f.in + f.filled, std::min(piece, f.look_ahead - 1 - at));
    }
    f.filled += piece;
  }
}

// The window as step `step` leaves it: the input read up to then. Most
// calls copy a few bytes away from the ring's ends, without a call to
// memcpy: two copies that may overlap cover them.
inline void owned_fill(OwnedFinder& f, size_t step) {
  const size_t read = std::min(f.length, step + f.look_ahead);
  if (f.filled >= read) return;
  const size_t at = owned_position(f, f.filled);
  const size_t n = read - f.filled;
  if (n < 4 || n > 16 || at + n > kSlzWindowSize || at < f.look_ahead - 1) {
    owned_copy(f, read);
    return;
  }
  uint8_t* to = f.tree->window + at;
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

// The removals of the steps up to `step`, in their order.
void owned_remove(OwnedFinder& f, size_t step) {
  while (f.pending_front != f.pending_back) {
    const OwnedRemoval& p = f.pending[f.pending_front % kOwnedQueueSize];
    if (p.step > step) return;
    match_tree_remove(*f.tree, p.position);
    ++f.pending_front;
  }
}

// Queues the removal of the node that input index offset_index - F put in
// (the prefill's are 0..F-1 here), whose first byte is c.
void owned_queue(OwnedFinder& f, size_t offset_index, uint8_t c) {
  const uint16_t position = static_cast<uint16_t>((kSlzWindowSize - 2 * f.look_ahead + offset_index) & kRingMask);
  f.pending[f.pending_back % kOwnedQueueSize] = {offset_index + kSlzWindowSize + 1 - 2 * f.look_ahead, position, c};
  ++f.pending_back;
}

// finder_start for a split finder: the same insertions, its own only.
void owned_start(OwnedFinder& f, MatchTree& tree, std::span<const uint8_t> input, size_t look_ahead) {
  match_tree_reset(tree, look_ahead);
  f.tree = &tree;
  f.in = input.data();
  f.length = input.size();
  f.look_ahead = look_ahead;
  owned_fill(f, 0);
  const uint16_t r = owned_position(f, 0);
  for (size_t i = 1; i <= look_ahead; ++i) {
    const uint16_t p = static_cast<uint16_t>(r - i);
    if (f.owned[tree.window[p]]) match_tree_insert(tree, p);
  }
  // Queued in the order they leave, the earliest position first.
  for (size_t i = 0; i < look_ahead; ++i) {
    const uint8_t c = tree.window[r - look_ahead + i];
    if (f.owned[c]) owned_queue(f, i, c);
  }
  f.next = 1;
  if (f.owned[f.in[0]]) {
    const MatchResult first = match_tree_insert(tree, r);
    f.ring[0] = first;
    owned_queue(f, look_ahead, f.in[0]);
    if (first.length == look_ahead) f.equal = first.position;
  }
}

// Inserts index i on its own; earlier steps are done.
void owned_insert_one(OwnedFinder& f, size_t i) {
  MatchTree& tree = *f.tree;
  const uint16_t r = owned_position(f, i);
  const uint16_t q = f.equal;
  MatchResult m;
  // finder_insert's shortcut, when index i - 1 was this finder's and step i
  // wrote a byte.
  if (q != kMatchTreeNil && i + f.look_ahead - 1 < f.length &&
      tree.parent[(q + 1) & kRingMask] != kMatchTreeNil &&
      tree.window[(q + f.look_ahead) & kRingMask] == f.in[i + f.look_ahead - 1]) {
    m = match_tree_replace(tree, static_cast<uint16_t>((q + 1) & kRingMask), r);
  } else {
    m = match_tree_insert(tree, r);
  }
  f.ring[i & f.ring_mask] = m;
  f.equal = m.length == f.look_ahead ? m.position : kMatchTreeNil;
}

// Owned indices gathered at a time: a branch per input byte would guess
// wrong at every owned one.
constexpr size_t kOwnedGather = 1024;

// Makes this finder's matches known up to input index `upto` (< length).
// Owned insertions in distinct trees go together (finder_interleave), as
// long as no node removed in between is in the tree of an earlier one:
// their removals and writes can then all come first.
void owned_run(OwnedFinder& f, size_t upto) {
  const uint8_t* in = f.in;
  const uint8_t* owned = f.owned;
  uint32_t found[kOwnedGather];
  while (f.next <= upto) {
    const size_t from = f.next;
    const size_t end = std::min(upto + 1, from + kOwnedGather);
    size_t n = 0;
    for (size_t i = from; i < end; ++i) {
      found[n] = static_cast<uint32_t>(i - from);
      n += owned[in[i]];
    }
    for (size_t k = 0; k < n;) {
      const size_t i = from + found[k];
      if (i != f.next) f.equal = kMatchTreeNil;
      owned_remove(f, i);
      Lanes lanes;
      uint8_t first[kLanes];
      lanes.position[0] = owned_position(f, i);
      lanes.result[0] = &f.ring[i & f.ring_mask];
      first[0] = in[i];
      lanes.count = 1;
      size_t last = i;
      if (f.equal == kMatchTreeNil) {
        // The removals still queued, in order, from pending_front on.
        size_t ahead = f.pending_front;
        while (k + lanes.count < n && lanes.count < kLanes) {
          const size_t j = from + found[k + lanes.count];
          if (j - i > kOwnedSpan) break;
          const uint8_t c = in[j];
          bool clash = false;
          for (size_t m = 0; m < lanes.count; ++m) clash |= first[m] == c;
          for (; ahead != f.pending_back && f.pending[ahead % kOwnedQueueSize].step <= j; ++ahead) {
            const OwnedRemoval& p = f.pending[ahead % kOwnedQueueSize];
            if (f.tree->parent[p.position] == kMatchTreeNil) continue;
            for (size_t m = 0; m < lanes.count; ++m) clash |= first[m] == p.first;
          }
          if (clash) break;
          lanes.position[lanes.count] = owned_position(f, j);
          lanes.result[lanes.count] = &f.ring[j & f.ring_mask];
          first[lanes.count] = c;
          ++lanes.count;
          last = j;
        }
      }
      if (lanes.count == 1) {
        owned_fill(f, i);
        owned_insert_one(f, i);
      } else {
        owned_remove(f, last);
        owned_fill(f, last);
        match_tree_insert_lanes(*f.tree, lanes);
        const MatchResult m = *lanes.result[lanes.count - 1];
        f.equal = m.length == f.look_ahead ? m.position : kMatchTreeNil;
      }
      for (size_t m = 0; m < lanes.count; ++m) {
        owned_queue(f, from + found[k + m] + f.look_ahead, first[m]);
      }
      f.next = last + 1;
      k += lanes.count;
    }
    if (f.next < end) {
      f.next = end;
      f.equal = kMatchTreeNil;
    }
  }
}

struct SplitFinder {
  MatchTree tree;
  OwnedFinder finder;
  uint8_t owned[256] = {};
  std::vector<MatchResult> ring;
  size_t done = 0;  // blocks whose matches are all in the ring (under the mutex)
};

struct SplitRun {
  std::span<const uint8_t> input;
  size_t look_ahead = 0;
  size_t block = 0;
  size_t blocks = 0;
  std::vector<std::unique_ptr<SplitFinder>> finders;
  uint8_t owner[256] = {};  // the finder of each first byte
  std::mutex mutex;
  std::condition_variable finished;  // a finder has finished a block
  std::condition_variable room;      // the token choice moved on, or stops
  size_t released = 0;               // blocks the token choice has done with
  bool stopping = false;
  std::vector<std::thread> threads;

  SplitRun() = default;
  SplitRun(const SplitRun&) = delete;
  SplitRun& operator=(const SplitRun&) = delete;
  // Also on an early return of the token choice: the finders see `stopping`
  // at their next block.
  ~SplitRun() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    room.notify_all();
    for (std::thread& t : threads) t.join();
  }
};

// Shares the 256 first bytes out among at most `threads` finders, weighed
// by how often each starts a string of the input: the heaviest first, each
// to the finder with the least so far. Bytes the input lacks still need an
// owner (the prefill's positions hold them). Returns the number of finders
// that got any of the input's bytes.
size_t share_bytes(std::span<const uint8_t> input, size_t threads, uint8_t* owner) {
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
  const size_t finders = std::min(threads, present);
  std::vector<uint64_t> load(std::max<size_t>(finders, 1), 0);
  for (uint8_t c : order) {
    const size_t least = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    owner[c] = static_cast<uint8_t>(least);
    load[least] += weight[c];
  }
  return finders;
}

void split_finder_main(SplitRun& run, SplitFinder& sf) {
  OwnedFinder& f = sf.finder;
  const size_t length = run.input.size();
  for (size_t b = 0; b < run.blocks; ++b) {
    if (b >= kSplitRingBlocks) {
      std::unique_lock<std::mutex> lock(run.mutex);
      run.room.wait(lock, [&] { return run.stopping || b < run.released + kSplitRingBlocks; });
      if (run.stopping) return;
    }
    const size_t upto = std::min((b + 1) * run.block, length) - 1;
    owned_run(f, upto);
    {
      std::lock_guard<std::mutex> lock(run.mutex);
      sf.done = b + 1;
    }
    run.finished.notify_one();
  }
}

std::optional<size_t> compress_split(std::span<const uint8_t> input, bool runs, size_t look_ahead,
                                     uint8_t* output, size_t capacity, const uint8_t* owner,
                                     size_t finders, size_t block) {
  SplitRun run;
  run.input = input;
  run.look_ahead = look_ahead;
  run.block = block;
  run.blocks = (input.size() + block - 1) / block;
  std::memcpy(run.owner, owner, sizeof run.owner);
  for (size_t k = 0; k < finders; ++k) {
    auto sf = std::make_unique<SplitFinder>();
    for (size_t c = 0; c < 256; ++c) sf->owned[c] = owner[c] == k ? 1 : 0;
    sf->ring.resize(kSplitRingBlocks * block);
    sf->finder.owned = sf->owned;
    sf->finder.ring = sf->ring.data();
    sf->finder.ring_mask = sf->ring.size() - 1;
    // Started here, so that each thread's first block is all finding.
    owned_start(sf->finder, sf->tree, input, look_ahead);
    run.finders.push_back(std::move(sf));
  }
  run.threads.reserve(finders);
  for (size_t k = 0; k < finders; ++k) {
    // Every finder needs its thread. A host out of threads makes std::thread
    // throw: the input is then encoded on this thread alone, and the
    // finders started stop at their next block (run's destructor).
    try {
      run.threads.emplace_back(split_finder_main, std::ref(run), std::ref(*run.finders[k]));
    } catch (const std::system_error&) {
      return compress_whole(input, runs, look_ahead, output, capacity);
    }
  }

  const uint8_t* in = input.data();
  const size_t mask = kSplitRingBlocks * block - 1;
  size_t ready_end = 0;  // the matches below this input index are in the rings
  return choose_tokens(input, runs, look_ahead, output, capacity, [&](size_t coded) {
    if (coded >= ready_end) {
      const size_t b = coded / block;
      std::unique_lock<std::mutex> lock(run.mutex);
      run.released = b;
      run.room.notify_all();
      run.finished.wait(lock, [&] {
        for (const auto& sf : run.finders) {
          if (sf->done <= b) return false;
        }
        return true;
      });
      ready_end = (b + 1) * block;
    }
    return run.finders[run.owner[in[coded]]]->ring[coded & mask];
  });
}

// Whether most bytes of the input repeat the one before: runs, which one
// thread already steps through fast (finder_run_on) and which every thread
// of a split must step through all the same.
bool mostly_runs(std::span<const uint8_t> input) {
  size_t repeats = 0;
  for (size_t i = 1; i < input.size(); ++i) repeats += input[i] == input[i - 1] ? 1 : 0;
  return repeats > input.size() / 2;
}

struct TokenFormat {
  bool runs;
  size_t look_ahead;
};

TokenFormat token_format(int type) {
  const bool runs = type == 3;
  return {runs, runs ? kSlzLookAheadRuns : kSlzLookAhead};
}

}  // namespace

std::optional<size_t> slz_compress_split(std::span<const uint8_t> input, int type, uint8_t* output,
                                         size_t capacity, unsigned threads, size_t block) {
  const TokenFormat format = token_format(type);
  if (input.empty()) return 0;
  uint8_t owner[256];
  const size_t finders = share_bytes(input, work_queue_threads(threads), owner);
  if (finders <= 1) return compress_whole(input, format.runs, format.look_ahead, output, capacity);
  return compress_split(input, format.runs, format.look_ahead, output, capacity, owner, finders, block);
}

std::optional<size_t> slz_compress(std::span<const uint8_t> input, int type, uint8_t* output,
                                   size_t capacity, unsigned threads) {
  const TokenFormat format = token_format(type);
  if (input.empty()) return 0;
  const unsigned split = std::min(work_queue_threads(threads), kSlzSplitMostThreads);
  if (split >= kSlzSplitLeastThreads && input.size() >= kSlzSplitThreshold && !mostly_runs(input)) {
    return slz_compress_split(input, type, output, capacity, split, kSlzSplitBlock);
  }
  return compress_whole(input, format.runs, format.look_ahead, output, capacity);
}

bool slz_build_stream(std::span<const uint8_t> input, int type, std::vector<uint8_t>& stream,
                      unsigned threads) {
  constexpr uint64_t kMaxSize = UINT32_MAX;
  if (input.size() > kMaxSize) return false;
  const uint8_t type_byte = static_cast<uint8_t>(type);
  size_t packed;
  if (type_byte == 0) {
    stream.resize(kSlzHeaderSize + input.size());
    if (!input.empty()) std::memcpy(stream.data() + kSlzHeaderSize, input.data(), input.size());
    packed = input.size();
  } else {
    const size_t capacity = slz_compress_bound(input.size());
    stream.resize(kSlzHeaderSize + capacity);
    // The byte the header carries decides the token format, so that a type
    // such as 259 is read back as the type 3 it is stored as.
    const std::optional<size_t> body =
        slz_compress(input, type_byte, stream.data() + kSlzHeaderSize, capacity, threads);
    if (!body || *body > kMaxSize) return false;
    packed = *body;
    stream.resize(kSlzHeaderSize + packed);
  }
  stream[0] = type_byte;
  store_u32le(stream.data() + 1, static_cast<uint32_t>(packed));
  store_u32le(stream.data() + 5, static_cast<uint32_t>(input.size()));
  return true;
}
