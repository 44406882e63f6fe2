// The token choice and the encoder's entry points: which finder serves an
// encoding, and the stream around its token data.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "slz/match_finder.h"
#include "slz/order_finder.h"
#include "slz/slz.h"
#include "slz/slz_format.h"
#include "slz/split_finder.h"

namespace {

constexpr int kShortestMatch = static_cast<int>(kSlzShortestMatch);
constexpr int kShortestRun = static_cast<int>(kSlzShortestRun);

// One flag byte and up to eight tokens of at most 3 bytes, written whole.
struct TokenGroup {
  uint8_t bytes[1 + 8 * 3];
  size_t size = 1;
  unsigned count = 0;
};

// How often the count of bytes encoded is stored for an observer.
constexpr size_t kProgressStep = size_t{64} << 10;

// The token choice, which takes the match of each coding position from
// `match_at` (its input index in, its MatchResult out) and reads the input
// itself. Both finders run ahead of it, so the bytes it has coded are the
// bytes encoded, whichever finder serves.
template <typename Matches>
std::optional<size_t> choose_tokens(std::span<const uint8_t> input, bool runs, size_t look_ahead,
                                    uint8_t* output, size_t capacity,
                                    std::atomic<uint64_t>* progress, Matches&& match_at) {
  const size_t length = input.size();
  const uint8_t* in = input.data();
  size_t coded = 0;    // input index of the byte at the coding position
  size_t run_end = 0;  // end of the last counted run
  size_t written = 0;
  // Never reached without an observer, so the test per group is all it costs.
  size_t next_report = progress ? kProgressStep : SIZE_MAX;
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
      run = static_cast<int>(std::min(run_end - coded, kSlzLongestRun));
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
    // Tested again, not folded into the test above: shortening the run can
    // leave it below the match or below kShortestRun, and the match (or a
    // literal) is then the token, as in the plain coder.
    if (runs && run >= kShortestRun && run >= m) {
      step = static_cast<size_t>(run);
      group.size += slz_put_run(token, in[coded], step);
    } else if (m >= kShortestMatch) {
      step = static_cast<size_t>(m);
      group.size += slz_put_match(token, match.position, step);
    } else {
      group.bytes[0] |= static_cast<uint8_t>(1u << group.count);
      token[0] = in[coded];
      group.size += 1;
      step = 1;
    }
    coded += step;
    if (++group.count == 8) {
      if (!flush()) return std::nullopt;
      if (coded >= next_report) {
        progress->store(coded, std::memory_order_relaxed);
        next_report = coded + kProgressStep;
      }
    }
  }
  if (group.count > 0 && !flush()) return std::nullopt;
  if (progress) progress->store(length, std::memory_order_relaxed);
  return written;
}

std::optional<size_t> compress_whole(std::span<const uint8_t> input, bool runs, size_t look_ahead,
                                     uint8_t* output, size_t capacity,
                                     std::atomic<uint64_t>* progress) {
  const size_t length = input.size();
  if (order_finder_serves(input)) {
    auto order = std::make_unique<OrderFinder>();
    order_finder_start(*order, input, look_ahead);
    return choose_tokens(input, runs, look_ahead, output, capacity, progress, [&](size_t coded) {
      if (coded > order->index)
        order_finder_run(*order, std::min(coded + kFinderChunk, length - 1));
      return order_finder_match(*order, coded);
    });
  }
  ChosenFinder chosen;
  chosen_finder_start(chosen, input, look_ahead);
  return choose_tokens(input, runs, look_ahead, output, capacity, progress,
                       [&](size_t coded) { return chosen_finder_match(chosen, coded); });
}

struct TokenFormat {
  bool runs;
  size_t look_ahead;
};

TokenFormat token_format(int type) {
  const bool runs = type == 3;
  return {runs, slz_look_ahead(runs)};
}

std::optional<size_t> compress_split(std::span<const uint8_t> input, bool runs, size_t look_ahead,
                                     uint8_t* output, size_t capacity, const uint8_t* owner,
                                     size_t workers, size_t block,
                                     std::atomic<uint64_t>* progress) {
  SplitFinder split;
  if (!split_finder_start(split, input, look_ahead, owner, workers, block)) {
    return compress_whole(input, runs, look_ahead, output, capacity, progress);
  }
  return choose_tokens(input, runs, look_ahead, output, capacity, progress,
                       [&](size_t coded) { return split_finder_match(split, coded); });
}

}  // namespace

std::optional<size_t> slz_compress_split(std::span<const uint8_t> input, int type, uint8_t* output,
                                         size_t capacity, unsigned threads, size_t block,
                                         std::atomic<uint64_t>* progress) {
  const TokenFormat format = token_format(type);
  if (input.empty()) return 0;
  uint8_t owner[256];
  const size_t workers = split_share_bytes(input, std::max(threads, 1u), owner);
  if (workers <= 1) {
    return compress_whole(input, format.runs, format.look_ahead, output, capacity, progress);
  }
  return compress_split(input, format.runs, format.look_ahead, output, capacity, owner, workers,
                        block, progress);
}

std::optional<size_t> slz_compress(std::span<const uint8_t> input, int type, uint8_t* output,
                                   size_t capacity, unsigned threads,
                                   std::atomic<uint64_t>* progress) {
  const TokenFormat format = token_format(type);
  if (input.empty()) return 0;
  const unsigned split = std::min(threads, kSlzSplitMostThreads);
  if (split >= kSlzSplitLeastThreads && input.size() >= kSlzSplitThreshold &&
      split_finder_pays(input)) {
    return slz_compress_split(input, type, output, capacity, split, kSlzSplitBlock, progress);
  }
  return compress_whole(input, format.runs, format.look_ahead, output, capacity, progress);
}

bool slz_build_stream(std::span<const uint8_t> input, int type, std::vector<uint8_t>& stream,
                      unsigned threads, std::atomic<uint64_t>* progress) {
  constexpr uint64_t kMaxSize = UINT32_MAX;
  if (input.size() > kMaxSize) return false;
  const uint8_t type_byte = static_cast<uint8_t>(type);
  size_t packed;
  if (type_byte == 0) {
    stream.resize(kSlzHeaderSize + input.size());
    if (!input.empty()) std::memcpy(stream.data() + kSlzHeaderSize, input.data(), input.size());
    packed = input.size();
    if (progress) progress->store(input.size(), std::memory_order_relaxed);
  } else {
    const size_t capacity = slz_compress_bound(input.size());
    stream.resize(kSlzHeaderSize + capacity);
    // The byte the header carries decides the token format, so that a type
    // such as 259 is read back as the type 3 it is stored as.
    const std::optional<size_t> body =
        slz_compress(input, type_byte, stream.data() + kSlzHeaderSize, capacity, threads, progress);
    if (!body || *body > kMaxSize) return false;
    packed = *body;
    stream.resize(kSlzHeaderSize + packed);
  }
  slz_store_header(stream.data(),
                   {type_byte, static_cast<uint32_t>(packed), static_cast<uint32_t>(input.size())});
  return true;
}
