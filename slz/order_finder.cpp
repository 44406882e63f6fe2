#include "slz/order_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "slz/slz.h"
#include "slz/slz_format.h"

namespace {

constexpr uint16_t kRingMask = kSlzWindowMask;
// A leaf's smallest tag when a change left it to be counted again.
constexpr uint64_t kUnknown = UINT64_MAX;
// A leaf this small takes in a neighbour when both fit in half a leaf, so
// that a tree that shrank is not left as many slivers.
constexpr uint32_t kSliver = kOrderLeafSize / 4;

struct Slot {
  uint16_t leaf = kOrderNone;
  uint32_t at = 0;
};

inline OrderKey key_of(const OrderFinder& f, uint16_t p) {
  const uint8_t* w = f.window + p;
  return {in_memory_order(load_u64(w + 1)), in_memory_order(load_u64(w + 9)),
          f.look_ahead > 17 ? w[17] : uint8_t{0}};
}

inline uint8_t tag_last(uint64_t tag) { return static_cast<uint8_t>(tag >> kOrderPositionBits); }
inline uint16_t tag_position(uint64_t tag) {
  return static_cast<uint16_t>(tag & ((1u << kOrderPositionBits) - 1));
}
inline uint64_t tag_priority(uint64_t tag) { return tag >> kOrderPriorityShift; }
// The tag's priority changed to that of `other`.
inline uint64_t tag_with_priority(uint64_t tag, uint64_t other) {
  constexpr uint64_t kLow = (uint64_t{1} << kOrderPriorityShift) - 1;
  return (tag & kLow) | (other & ~kLow);
}

inline OrderKey key_at(const OrderLeaf& leaf, uint32_t i) {
  return {leaf.entry[i].head, leaf.entry[i].middle, tag_last(leaf.entry[i].tag)};
}

inline bool key_less(const OrderKey& x, const OrderKey& y) {
  if (x.head != y.head) return x.head < y.head;
  if (x.middle != y.middle) return x.middle < y.middle;
  return x.last < y.last;
}

// Bytes shared past the first, 0..17.
inline uint32_t shared_bytes(const OrderKey& x, const OrderKey& y) {
  if (x.head != y.head) return static_cast<uint32_t>(std::countl_zero(x.head ^ y.head)) / 8;
  if (x.middle != y.middle) {
    return 8 + static_cast<uint32_t>(std::countl_zero(x.middle ^ y.middle)) / 8;
  }
  return x.last != y.last ? 16 : 17;
}

inline void write_byte(OrderFinder& f, size_t p, uint8_t c) {
  f.window[p] = c;
  if (p < f.look_ahead - 1) f.window[p + kSlzWindowSize] = c;
}

void leaf_recount(OrderLeaf& leaf) {
  uint64_t least = kUnknown;
  for (uint32_t i = 0; i < leaf.count; ++i) least = std::min(least, leaf.entry[i].tag);
  leaf.least = least;
}

// Moves entries [from, from + n) of `src` to `dst` at `to` (either may be
// the same leaf, ranges may overlap as memmove allows).
void leaf_move(OrderLeaf& dst, uint32_t to, const OrderLeaf& src, uint32_t from, uint32_t n) {
  std::memmove(dst.entry + to, src.entry + from, n * sizeof dst.entry[0]);
}

void leaf_claim(OrderFinder& f, uint16_t id, uint32_t from) {
  OrderLeaf& leaf = f.pool[id];
  for (uint32_t i = from; i < leaf.count; ++i) f.leaf_of[tag_position(leaf.entry[i].tag)] = id;
}

uint16_t leaf_new(OrderFinder& f, uint8_t tree) {
  uint16_t id;
  if (!f.spare.empty()) {
    id = f.spare.back();
    f.spare.pop_back();
  } else {
    id = static_cast<uint16_t>(f.pool_used++);
  }
  OrderLeaf& leaf = f.pool[id];
  leaf.count = 0;
  leaf.least = kUnknown;
  leaf.previous = leaf.next = kOrderNone;
  leaf.tree = tree;
  return id;
}

size_t leaf_rank(const OrderTree& tree, uint16_t id) {
  return static_cast<size_t>(std::find(tree.leaf.begin(), tree.leaf.end(), id) - tree.leaf.begin());
}

// Takes leaf `id` out of its tree and gives it back to the pool.
void leaf_unlink(OrderFinder& f, uint16_t id) {
  OrderLeaf& leaf = f.pool[id];
  OrderTree& tree = f.trees[leaf.tree];
  const size_t rank = leaf_rank(tree, id);
  tree.leaf.erase(tree.leaf.begin() + static_cast<ptrdiff_t>(rank));
  tree.bound.erase(tree.bound.begin() + static_cast<ptrdiff_t>(rank));
  if (leaf.previous != kOrderNone) f.pool[leaf.previous].next = leaf.next;
  if (leaf.next != kOrderNone) f.pool[leaf.next].previous = leaf.previous;
  f.spare.push_back(id);
}

// Moves the entries of leaf `gone` behind those of `to`, the leaf before
// it, and gives `gone` back.
void leaf_append(OrderFinder& f, uint16_t to, uint16_t gone) {
  OrderLeaf& dst = f.pool[to];
  const OrderLeaf& src = f.pool[gone];
  const uint32_t from = dst.count;
  leaf_move(dst, dst.count, src, 0, src.count);
  dst.count += src.count;
  dst.least =
      dst.least == kUnknown || src.least == kUnknown ? kUnknown : std::min(dst.least, src.least);
  leaf_claim(f, to, from);
  leaf_unlink(f, gone);
}

// Splits a full leaf in halves; the upper half goes to a new leaf after it.
uint16_t leaf_split(OrderFinder& f, uint16_t id) {
  const uint16_t upper = leaf_new(f, f.pool[id].tree);
  OrderLeaf& lower = f.pool[id];
  OrderLeaf& high = f.pool[upper];
  const uint32_t half = lower.count / 2;
  leaf_move(high, 0, lower, half, lower.count - half);
  high.count = lower.count - half;
  lower.count = half;
  leaf_claim(f, upper, 0);
  lower.least = high.least = kUnknown;
  high.previous = id;
  high.next = lower.next;
  if (lower.next != kOrderNone) f.pool[lower.next].previous = upper;
  lower.next = upper;
  OrderTree& tree = f.trees[lower.tree];
  const size_t rank = leaf_rank(tree, id) + 1;
  tree.leaf.insert(tree.leaf.begin() + static_cast<ptrdiff_t>(rank), upper);
  tree.bound.insert(tree.bound.begin() + static_cast<ptrdiff_t>(rank), key_at(high, 0));
  return upper;
}

// Where `key` is or would go in `tree` (not empty): the leaf, and the count
// of its entries below the key.
Slot locate(const OrderFinder& f, const OrderTree& tree, const OrderKey& key) {
  // The last leaf whose bound is not above the key; leaf 0 has none.
  size_t base = 0;
  for (size_t n = tree.leaf.size(); n > 1;) {
    const size_t half = n / 2;
    base = key_less(key, tree.bound[base + half]) ? base : base + half;
    n -= half;
  }
  const uint16_t id = tree.leaf[base];
  const OrderLeaf& leaf = f.pool[id];
  uint32_t below = 0;
  for (uint32_t n = leaf.count; n > 1;) {
    const uint32_t half = n / 2;
    below = leaf.entry[below + half - 1].head < key.head ? below + half : below;
    n -= half;
  }
  below += leaf.entry[below].head < key.head;
  // Ties on the first eight bytes: on to the rest.
  while (below < leaf.count && leaf.entry[below].head == key.head &&
         (leaf.entry[below].middle < key.middle ||
          (leaf.entry[below].middle == key.middle && tag_last(leaf.entry[below].tag) < key.last))) {
    ++below;
  }
  return {id, below};
}

inline bool equal_at(const OrderLeaf& leaf, uint32_t i, const OrderKey& key) {
  return i < leaf.count && leaf.entry[i].head == key.head && leaf.entry[i].middle == key.middle &&
         tag_last(leaf.entry[i].tag) == key.last;
}

// The entry before / after a place in a tree, leaf kOrderNone for none.
inline Slot before(const OrderFinder& f, Slot at) {
  if (at.at > 0) return {at.leaf, at.at - 1};
  const uint16_t previous = f.pool[at.leaf].previous;
  if (previous == kOrderNone) return {};
  return {previous, f.pool[previous].count - 1};
}

inline Slot after(const OrderFinder& f, Slot at) {
  if (at.at < f.pool[at.leaf].count) return at;
  const uint16_t next = f.pool[at.leaf].next;
  if (next == kOrderNone) return {};
  return {next, 0};
}

// The smallest priority among the entries of `leaf` that share `shared`
// bytes past the first with `key` (masks made by prefix_masks).
struct Masks {
  uint64_t head;
  uint64_t middle;
};

inline Masks prefix_masks(uint32_t shared) {
  auto mask = [](uint32_t bytes) {
    return bytes == 0 ? uint64_t{0} : bytes >= 8 ? ~uint64_t{0} : ~uint64_t{0} << (64 - 8 * bytes);
  };
  return {mask(std::min(shared, 8u)), mask(shared > 8 ? shared - 8 : 0)};
}

inline bool shares(const OrderLeaf& leaf, uint32_t i, const OrderKey& key, Masks m) {
  return ((leaf.entry[i].head ^ key.head) & m.head) == 0 &&
         ((leaf.entry[i].middle ^ key.middle) & m.middle) == 0;
}

// The smallest tag of a leaf, counted again when a change left it unknown.
inline uint64_t leaf_least(OrderLeaf& leaf) {
  if (leaf.least == kUnknown) leaf_recount(leaf);
  return leaf.least;
}

// The smallest tag of the entries sharing `m` with `key` from entry i on,
// downwards (step -1) or upwards (+1), up to the first that does not share;
// `open` tells whether the leaf's end was reached.
template <int kStep>
inline uint64_t least_from(const OrderLeaf& leaf, int32_t i, const OrderKey& key, Masks m,
                           bool& open) {
  uint64_t least = kUnknown;
  const int32_t end = kStep < 0 ? -1 : static_cast<int32_t>(leaf.count);
  for (; i != end && shares(leaf, static_cast<uint32_t>(i), key, m); i += kStep) {
    least = std::min(least, leaf.entry[i].tag);
  }
  open = i == end;
  return least;
}

// The nodes sharing `shared` bytes past the first with `key` lie together
// around `at`, at least one of them; the position of the one of smallest
// priority. A neighbouring leaf whose far end shares is in the range whole.
uint16_t top_sharing(OrderFinder& f, Slot at, const OrderKey& key, uint32_t shared) {
  const Masks m = prefix_masks(shared);
  OrderLeaf& here = f.pool[at.leaf];
  bool left_open = true, right_open = true;
  uint64_t best;
  if (shares(here, 0, key, m) && shares(here, here.count - 1, key, m)) {
    best = leaf_least(here);
  } else {
    const int32_t slot = static_cast<int32_t>(at.at);
    best = std::min(least_from<-1>(here, slot - 1, key, m, left_open),
                    least_from<1>(here, slot, key, m, right_open));
  }
  for (uint16_t id = here.previous; left_open && id != kOrderNone; id = f.pool[id].previous) {
    OrderLeaf& leaf = f.pool[id];
    if (shares(leaf, 0, key, m)) {
      best = std::min(best, leaf_least(leaf));
    } else {
      best = std::min(
          best, least_from<-1>(leaf, static_cast<int32_t>(leaf.count) - 1, key, m, left_open));
    }
  }
  for (uint16_t id = here.next; right_open && id != kOrderNone; id = f.pool[id].next) {
    OrderLeaf& leaf = f.pool[id];
    if (shares(leaf, leaf.count - 1, key, m)) {
      best = std::min(best, leaf_least(leaf));
    } else {
      best = std::min(best, least_from<1>(leaf, 0, key, m, right_open));
    }
  }
  return tag_position(best);
}

void put_entry(OrderFinder& f, Slot at, const OrderKey& key, uint16_t r) {
  if (f.pool[at.leaf].count == kOrderLeafSize) {
    const uint16_t upper = leaf_split(f, at.leaf);
    const uint32_t half = f.pool[at.leaf].count;
    if (at.at > half) at = {upper, at.at - half};
  }
  OrderLeaf& leaf = f.pool[at.leaf];
  leaf_move(leaf, at.at + 1, leaf, at.at, leaf.count - at.at);
  leaf.entry[at.at].head = key.head;
  leaf.entry[at.at].middle = key.middle;
  const uint64_t tag =
      f.next_priority++ << kOrderPriorityShift | uint64_t{key.last} << kOrderPositionBits | r;
  leaf.entry[at.at].tag = tag;
  if (leaf.count == 0) leaf.least = tag;  // else the new, largest tag leaves it
  ++leaf.count;
  f.leaf_of[r] = at.leaf;
}

MatchResult order_insert(OrderFinder& f, uint16_t r) {
  const OrderKey key = key_of(f, r);
  const uint8_t first = f.window[r];
  OrderTree& tree = f.trees[first];
  if (tree.leaf.empty()) {
    const uint16_t id = leaf_new(f, first);
    tree.leaf.push_back(id);
    tree.bound.push_back({});
    put_entry(f, {id, 0}, key, r);
    return {0, 0};
  }
  const Slot at = locate(f, tree, key);
  OrderLeaf& leaf = f.pool[at.leaf];
  if (equal_at(leaf, at.at, key)) {
    const uint64_t tag = leaf.entry[at.at].tag;
    const uint16_t old = tag_position(tag);
    leaf.entry[at.at].tag = (tag & ~uint64_t{(1u << kOrderPositionBits) - 1}) | r;
    if (leaf.least == tag) leaf.least = leaf.entry[at.at].tag;
    f.leaf_of[r] = at.leaf;
    f.leaf_of[old] = kOrderNone;
    return {old, static_cast<uint16_t>(f.look_ahead)};
  }
  uint32_t shared = 0;
  const Slot below = before(f, at);
  if (below.leaf != kOrderNone) shared = shared_bytes(key, key_at(f.pool[below.leaf], below.at));
  const Slot above = after(f, at);
  if (above.leaf != kOrderNone) {
    shared = std::max(shared, shared_bytes(key, key_at(f.pool[above.leaf], above.at)));
  }
  const uint32_t length = std::min<uint32_t>(shared + 1, static_cast<uint32_t>(f.look_ahead));
  const uint16_t position =
      length >= kSlzShortestMatch ? top_sharing(f, at, key, shared) : uint16_t{0};
  put_entry(f, at, key, r);
  return {position, static_cast<uint16_t>(length)};
}

void order_remove(OrderFinder& f, uint16_t p) {
  const uint16_t id = f.leaf_of[p];
  if (id == kOrderNone) return;
  f.leaf_of[p] = kOrderNone;
  OrderLeaf& leaf = f.pool[id];
  uint32_t i = 0;
  while (tag_position(leaf.entry[i].tag) != p) ++i;
  const uint64_t tag = leaf.entry[i].tag;
  const uint64_t priority = tag_priority(tag);
  // Two children: the predecessor takes p's place and priority.
  const Slot below = before(f, {id, i});
  const Slot above = after(f, {id, i + 1});
  if (below.leaf != kOrderNone && above.leaf != kOrderNone &&
      tag_priority(f.pool[below.leaf].entry[below.at].tag) > priority &&
      tag_priority(f.pool[above.leaf].entry[above.at].tag) > priority) {
    OrderLeaf& holder = f.pool[below.leaf];
    holder.entry[below.at].tag = tag_with_priority(holder.entry[below.at].tag, tag);
    if (holder.least != kUnknown) holder.least = std::min(holder.least, holder.entry[below.at].tag);
  }
  leaf_move(leaf, i, leaf, i + 1, leaf.count - i - 1);
  --leaf.count;
  if (leaf.count == 0) {
    leaf_unlink(f, id);
    return;
  }
  if (leaf.least == tag) leaf.least = kUnknown;
  if (leaf.count >= kSliver) return;
  // Into the leaf before when both fit in half a leaf, else the one after
  // into this one.
  if (leaf.previous != kOrderNone &&
      f.pool[leaf.previous].count + leaf.count <= kOrderLeafSize / 2) {
    leaf_append(f, leaf.previous, id);
  } else if (leaf.next != kOrderNone &&
             f.pool[leaf.next].count + leaf.count <= kOrderLeafSize / 2) {
    leaf_append(f, id, leaf.next);
  }
}

inline void order_step(OrderFinder& f) {
  order_remove(f, f.s);
  if (f.read < f.length) write_byte(f, f.s, f.in[f.read++]);
  f.s = (f.s + 1) & kRingMask;
  f.r = (f.r + 1) & kRingMask;
  ++f.index;
  if (f.index < f.length) f.results[f.index % kResultRing] = order_insert(f, f.r);
}

}  // namespace

void order_finder_run(OrderFinder& f, size_t upto) {
  while (f.index < upto) order_step(f);
}

namespace {

// An empty finder for `input`; the window is the caller's to fill.
void order_reset(OrderFinder& f, std::span<const uint8_t> input, size_t look_ahead) {
  f.in = input.data();
  f.length = input.size();
  f.look_ahead = look_ahead;
  f.next_priority = 0;
  std::fill(std::begin(f.leaf_of), std::end(f.leaf_of), kOrderNone);
  if (!f.pool) f.pool.reset(new OrderLeaf[kSlzWindowSize + 1]);
  f.pool_used = 0;
  f.spare.clear();
  for (OrderTree& tree : f.trees) {
    tree.leaf.clear();
    tree.bound.clear();
  }
}

struct Taken {
  OrderKey key;
  uint64_t tag;
};

// The nodes of the tree below `root`, each with a priority above its
// parent's (the order in which a walk from the top meets them), then put
// in the order of their strings into leaves three quarters full.
void take_tree(OrderFinder& f, const MatchTree& from, uint8_t c, std::vector<Taken>& nodes,
               std::vector<uint16_t>& stack) {
  nodes.clear();
  stack.clear();
  const uint16_t top = from.child[2 * (kMatchTreeRoots + c) + 1];
  if (top != kMatchTreeNil) stack.push_back(top);
  while (!stack.empty()) {
    const uint16_t p = stack.back();
    stack.pop_back();
    const OrderKey key = key_of(f, p);
    nodes.push_back({key, f.next_priority++ << kOrderPriorityShift |
                              uint64_t{key.last} << kOrderPositionBits | p});
    for (int side = 0; side < 2; ++side) {
      const uint16_t child = from.child[2 * p + side];
      if (child != kMatchTreeNil) stack.push_back(child);
    }
  }
  std::sort(nodes.begin(), nodes.end(),
            [](const Taken& x, const Taken& y) { return key_less(x.key, y.key); });
  OrderTree& tree = f.trees[c];
  constexpr size_t kFill = kOrderLeafSize * 3 / 4;
  uint16_t previous = kOrderNone;
  for (size_t i = 0; i < nodes.size(); i += kFill) {
    const uint16_t id = leaf_new(f, c);
    OrderLeaf& leaf = f.pool[id];
    const size_t n = std::min(kFill, nodes.size() - i);
    for (size_t k = 0; k < n; ++k) {
      leaf.entry[k] = {nodes[i + k].key.head, nodes[i + k].key.middle, nodes[i + k].tag};
    }
    leaf.count = static_cast<uint32_t>(n);
    leaf_claim(f, id, 0);
    leaf_recount(leaf);
    leaf.previous = previous;
    if (previous != kOrderNone) f.pool[previous].next = id;
    previous = id;
    tree.leaf.push_back(id);
    tree.bound.push_back(nodes[i].key);
  }
}

}  // namespace

uint32_t order_mean_depth(const MatchTree& tree) {
  uint64_t sum = 0, count = 0;
  std::vector<std::pair<uint16_t, uint32_t>> stack;
  for (size_t c = 0; c < 256; ++c) {
    const uint16_t top = tree.child[2 * (kMatchTreeRoots + c) + 1];
    if (top != kMatchTreeNil) stack.push_back({top, 1});
    while (!stack.empty()) {
      const auto [p, depth] = stack.back();
      stack.pop_back();
      sum += depth;
      ++count;
      for (int side = 0; side < 2; ++side) {
        const uint16_t child = tree.child[2 * p + side];
        if (child != kMatchTreeNil) stack.push_back({child, depth + 1});
      }
    }
  }
  return count == 0 ? 0 : static_cast<uint32_t>(sum / count);
}

void order_finder_take_over(OrderFinder& f, MatchFinder& from) {
  MatchTree& tree = *from.tree;
  // The moves of a run put off by the tree finder, done now.
  if (from.holder != kMatchTreeNil) {
    match_tree_replace(tree, from.holder, from.run_last);
    from.holder = kMatchTreeNil;
  }
  order_reset(f, {from.in, from.length}, from.look_ahead);
  std::memcpy(f.window, tree.window, sizeof f.window);
  f.r = from.r;
  f.s = from.s;
  f.read = from.read;
  f.index = from.index;
  std::vector<Taken> nodes;
  std::vector<uint16_t> stack;
  for (size_t c = 0; c < 256; ++c) take_tree(f, tree, static_cast<uint8_t>(c), nodes, stack);
}

void chosen_finder_start(ChosenFinder& c, std::span<const uint8_t> input, size_t look_ahead) {
  c.length = input.size();
  c.tree = std::make_unique<MatchTree>();
  c.trees = std::make_unique<MatchFinder>();
  finder_start(*c.trees, *c.tree, input, look_ahead);
}

void chosen_finder_decide(ChosenFinder& c) {
  c.decided = true;
  const uint32_t depth = order_mean_depth(*c.tree);
  if (depth < kOrderLeastDepth || depth > kOrderMostDepth) return;
  c.order = std::make_unique<OrderFinder>();
  order_finder_take_over(*c.order, *c.trees);
  c.ordered = true;
}

void order_finder_start(OrderFinder& f, std::span<const uint8_t> input, size_t look_ahead) {
  order_reset(f, input, look_ahead);
  slz_prefill_window(f.window);
  std::memcpy(f.window + kSlzWindowSize, f.window, kMatchWindowSize - kSlzWindowSize);
  std::memset(f.window + kMatchWindowSize, 0, kMatchWindowSlack);
  f.index = 0;
  f.s = 0;
  f.r = static_cast<uint16_t>(kSlzWindowSize - look_ahead);
  f.read = std::min(look_ahead, f.length);
  for (size_t i = 0; i < f.read; ++i) write_byte(f, (f.r + i) & kRingMask, f.in[i]);
  for (size_t i = 1; i <= look_ahead; ++i) order_insert(f, static_cast<uint16_t>(f.r - i));
  f.results[0] = order_insert(f, f.r);
}

// Off unless the build asks for it (-DSLZ_ORDER_FINDER=1, for the
// differential tests and the fuzzer, which then see the ordered finder on
// every input).
#ifndef SLZ_ORDER_FINDER
#define SLZ_ORDER_FINDER 0
#endif

bool order_finder_serves(std::span<const uint8_t>) { return SLZ_ORDER_FINDER != 0; }
