#include <algorithm>
#include <cstring>
#include <memory>

#include "common/files.h"
#include "slz/slz.h"
#include "slz/slz_match_tree.h"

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

}  // namespace

void match_tree_reset(MatchTree& tree, size_t look_ahead) {
  tree.look_ahead = look_ahead;
  slz_prefill_window(tree.window);
  // The mirror starts as a copy of the prefill so that comparisons near the
  // ring's end see the bytes a decoder would wrap around to.
  std::memcpy(tree.window + kSlzWindowSize, tree.window, kMatchWindowSize - kSlzWindowSize);
  for (MatchLinks& l : tree.links) l = {kMatchTreeNil, kMatchTreeNil, kMatchTreeNil};
}

MatchResult match_tree_insert(MatchTree& tree, uint16_t r) {
  MatchLinks* links = tree.links;
  const uint8_t* window = tree.window;
  const size_t look_ahead = tree.look_ahead;
  const uint8_t* key = window + r;
  links[r].left = links[r].right = kMatchTreeNil;
  MatchResult best;
  uint16_t p = static_cast<uint16_t>(kMatchTreeRoots + key[0]);
  int cmp = 1;  // a root holds its tree on the right
  for (;;) {
    uint16_t& child = cmp >= 0 ? links[p].right : links[p].left;
    if (child == kMatchTreeNil) {
      child = r;
      links[r].parent = p;
      return best;
    }
    p = child;
    const uint8_t* other = window + p;
    size_t i = 1;
    cmp = 0;
    for (; i < look_ahead; ++i) {
      cmp = static_cast<int>(key[i]) - static_cast<int>(other[i]);
      if (cmp != 0) break;
    }
    // Strictly longer only: the first node found at a length keeps it.
    if (i > best.length) {
      best.position = p;
      best.length = static_cast<uint16_t>(i);
      if (i == look_ahead) break;
    }
  }
  // r equals p in all F bytes and takes its place; p leaves the tree.
  const MatchLinks old = links[p];
  links[r] = old;
  links[old.left].parent = r;
  links[old.right].parent = r;
  if (links[old.parent].right == p) {
    links[old.parent].right = r;
  } else {
    links[old.parent].left = r;
  }
  links[p].parent = kMatchTreeNil;
  return best;
}

void match_tree_remove(MatchTree& tree, uint16_t p) {
  MatchLinks* links = tree.links;
  if (links[p].parent == kMatchTreeNil) return;
  uint16_t q;
  if (links[p].right == kMatchTreeNil) {
    q = links[p].left;
  } else if (links[p].left == kMatchTreeNil) {
    q = links[p].right;
  } else {
    // Two children: the rightmost node of the left subtree takes p's place.
    q = links[p].left;
    if (links[q].right != kMatchTreeNil) {
      do {
        q = links[q].right;
      } while (links[q].right != kMatchTreeNil);
      links[links[q].left].parent = links[q].parent;
      links[links[q].parent].right = links[q].left;
      links[q].left = links[p].left;
      links[links[p].left].parent = q;
    }
    links[q].right = links[p].right;
    links[links[p].right].parent = q;
  }
  links[q].parent = links[p].parent;
  if (links[links[p].parent].right == p) {
    links[links[p].parent].right = q;
  } else {
    links[links[p].parent].left = q;
  }
  links[p].parent = kMatchTreeNil;
}

std::optional<size_t> slz_compress(std::span<const uint8_t> input, int type, uint8_t* output,
                                   size_t capacity) {
  const bool runs = type == 3;
  const size_t look_ahead = runs ? kSlzLookAheadRuns : kSlzLookAhead;
  const size_t length = input.size();
  const uint8_t* in = input.data();

  auto tree = std::make_unique<MatchTree>();
  match_tree_reset(*tree, look_ahead);
  uint8_t* window = tree->window;

  uint16_t r = static_cast<uint16_t>(kSlzWindowSize - look_ahead);
  uint16_t s = 0;
  size_t ahead = std::min(look_ahead, length);  // bytes in the window not yet coded
  if (ahead == 0) return 0;
  std::memcpy(window + r, in, ahead);  // r + F is 4096: no mirrored byte
  size_t read = ahead;                 // input bytes read into the window
  size_t coded = 0;                    // input index of the byte at r
  size_t run_end = 0;                  // end of the last counted run

  for (size_t i = 1; i <= look_ahead; ++i) match_tree_insert(*tree, static_cast<uint16_t>(r - i));
  MatchResult match = match_tree_insert(*tree, r);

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

  while (ahead > 0) {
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
        token[0] = window[r];
        token[1] = static_cast<uint8_t>(((run - 3) << 4) | 0x0F);
        group.size += 2;
      } else {
        token[0] = static_cast<uint8_t>(run - 19);
        token[1] = 0x0F;
        token[2] = window[r];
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
      token[0] = window[r];
      group.size += 1;
      step = 1;
    }
    if (++group.count == 8 && !flush()) return std::nullopt;

    size_t done = 0;
    for (; done < step && read < length; ++done) {
      match_tree_remove(*tree, s);
      const uint8_t c = in[read++];
      window[s] = c;
      if (s < look_ahead - 1) window[s + kSlzWindowSize] = c;
      s = (s + 1) & kRingMask;
      r = (r + 1) & kRingMask;
      match = match_tree_insert(*tree, r);
    }
    for (; done < step; ++done) {
      match_tree_remove(*tree, s);
      s = (s + 1) & kRingMask;
      r = (r + 1) & kRingMask;
      if (--ahead > 0) match = match_tree_insert(*tree, r);
    }
    coded += step;
  }
  if (group.count > 0 && !flush()) return std::nullopt;
  return written;
}

bool slz_build_stream(std::span<const uint8_t> input, int type, std::vector<uint8_t>& stream) {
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
        slz_compress(input, type_byte, stream.data() + kSlzHeaderSize, capacity);
    if (!body || *body > kMaxSize) return false;
    packed = *body;
    stream.resize(kSlzHeaderSize + packed);
  }
  stream[0] = type_byte;
  store_u32le(stream.data() + 1, static_cast<uint32_t>(packed));
  store_u32le(stream.data() + 5, static_cast<uint32_t>(input.size()));
  return true;
}
