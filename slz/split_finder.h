// The split finder: the tree work of one encoding shared out over threads
// by first byte. Each worker thread keeps the trees of the first bytes it
// was given, inserts only the positions that start with them and removes
// only those; the token choice takes each match from the worker that owns
// its first byte, a block of input indices at a time. The token choice's
// thread also lists each block's indices by worker, once for all, while it
// waits for them, and notes where among its worker's matches each one's
// will be.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "slz/match_tree.h"
#include "slz/slz.h"

// Inputs from this size on are encoded by several threads when a call asks
// for them: below it, starting the threads costs more than they save.
constexpr size_t kSlzSplitThreshold = size_t{128} << 10;
// Each thread pays for its own insertions and their removals only; two
// threads gain little over one beside the token choice they wait on, and
// past eight the gain is small beside the CPU time they spend.
// slz_compress keeps to these bounds, and split_share_bytes takes fewer
// workers where more would not pay.
constexpr unsigned kSlzSplitLeastThreads = 3;
constexpr unsigned kSlzSplitMostThreads = 8;
// The input indices whose matches the threads hand on at a time.
constexpr size_t kSlzSplitBlock = size_t{32} << 10;
// The most a block may hold: a match's place within its worker's block of
// matches is kept in 16 bits.
constexpr size_t kSlzSplitMostBlock = size_t{64} << 10;
// A worker keeps the matches of this many blocks, which the token choice
// reads one at a time; the rest are the most it may find ahead.
constexpr size_t kSplitRingBlocks = 4;

// slz_compress on up to `threads` threads (0 counts as 1) whatever the
// input's size, handing matches on in blocks of `block` input indices (a
// power of two; larger than kSlzSplitMostBlock counts as that). The output is slz_compress's. Tests
// and fuzzers reach the threaded path on small inputs through it.
std::optional<size_t> slz_compress_split(std::span<const uint8_t> input, int type, uint8_t* output,
                                         size_t capacity, unsigned threads, size_t block,
                                         std::atomic<uint64_t>* progress = nullptr);

// Whether a split pays on this input: not when most bytes repeat the one
// before, as runs, which one thread steps through by shortcuts the
// workers lack (on bitmaps the split takes three times the instructions).
bool split_finder_pays(std::span<const uint8_t> input);

// Shares the 256 first bytes out among at most `threads` workers, weighed
// by how often each starts a string of the input: the heaviest first, each
// to the worker with the least so far. Bytes the input lacks still need an
// owner (the prefill's positions hold them). Takes the fewest workers whose
// busiest one has at most 5% more weight than with all of them, and the
// next busiest at most 90% of that (or 5% more than it has with all); one
// (every owner 0) when the busiest would keep more than 4/5 of it all.
// Returns the number of workers.
size_t split_share_bytes(std::span<const uint8_t> input, size_t threads, uint8_t* owner);

struct SplitWorker;  // one thread's trees, its queue of removals and its matches

struct SplitFinder {
  std::span<const uint8_t> input;
  size_t block = 0;
  size_t blocks = 0;
  std::vector<std::unique_ptr<SplitWorker>> workers;
  // The token choice's: the matches of the worker owning each first byte,
  // the same from the slot of the block at hand on, and each index's place
  // in them, for every index in the ring of blocks.
  const MatchResult* found_of[256] = {};
  const MatchResult* found_at[256] = {};
  std::unique_ptr<uint16_t[]> rank;
  size_t ring_mask = 0;
  size_t ready_end = 0;  // matches below this index are found
  std::mutex mutex;
  std::condition_variable finished;  // a worker has finished a block
  std::condition_variable room;      // the token choice moved on, or stops
  size_t released = 0;               // blocks the token choice has done with
  size_t listed = 0;                 // blocks whose indices are in the workers' lists
  uint8_t owner[256] = {};           // the worker of each first byte
  bool stopping = false;
  std::vector<std::thread> threads;

  SplitFinder();
  SplitFinder(const SplitFinder&) = delete;
  SplitFinder& operator=(const SplitFinder&) = delete;
  ~SplitFinder();  // stops the workers and waits for them
};

// Starts `workers` workers for `input`, `owner` naming the worker of each
// first byte (as split_share_bytes gives it). False when the host could not
// start every thread: the finder is then of no use, and the caller encodes
// on one thread.
bool split_finder_start(SplitFinder& split, std::span<const uint8_t> input, size_t look_ahead,
                        const uint8_t* owner, size_t workers, size_t block);

// Waits until every worker has made the matches of the block that holds
// input index `coded`, and frees the blocks before it.
void split_finder_wait(SplitFinder& split, size_t coded);

// The match of input index `coded`; indices are asked for in order. A
// worker keeps a block's matches of its own indices one after the other,
// at the place the token choice's thread noted for each index as it listed
// them.
inline MatchResult split_finder_match(SplitFinder& split, size_t coded) {
  if (coded >= split.ready_end) split_finder_wait(split, coded);
  return split.found_at[split.input[coded]][split.rank[coded & split.ring_mask]];
}
