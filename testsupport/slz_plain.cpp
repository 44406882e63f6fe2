/*
 * Packs and unpacks SLZ token data over a 4096-byte ring window, finding matches with binary
 * search trees, one per first byte, that order window positions by the bytes following them.
 * Inserting a position also yields its longest match, so the compressor picks a literal, match or
 * run from the last insertion, then slides the window byte by byte before choosing again. The
 * decompressor starts from the same prefilled window at the same place, so a match position means
 * the same bytes to both.
 */
#include "testsupport/slz_plain.h"

#include <algorithm>
#include <memory>

namespace {

constexpr int kN = 4096;
constexpr int kNil = kN;
constexpr int kMaxF = 18;

struct PlainCoder {
  int f = kMaxF;
  // The 17 extra bytes repeat the window's start, so an 18-byte comparison from position 4095
  // reads on to 4112 without masking.
  uint8_t text[kN + kMaxF - 1];
  // Indices 0 to 4095 are window positions, 4096 is kNil and 4097 to 4352 are the roots, whose
  // trees hang on rson. The kNil slot lets dad[kNil] be written without testing for a missing
  // child.
  int lson[kN + 1 + 256];
  int rson[kN + 1 + 256];
  int dad[kN + 1 + 256];
  int match_position = 0;
  int match_length = 0;

  void init_tree() {
    for (int i = kN + 1; i <= kN + 256; ++i) rson[i] = kNil;
    for (int i = 0; i < kN; ++i) dad[i] = kNil;
  }

  void insert_node(int r) {
    int cmp = 1;
    const uint8_t* key = &text[r];
    int p = kN + 1 + key[0];
    rson[r] = lson[r] = kNil;
    match_length = 0;
    int i;
    for (;;) {
      if (cmp >= 0) {
        if (rson[p] != kNil) {
          p = rson[p];
        } else {
          rson[p] = r;
          dad[r] = p;
          return;
        }
      } else {
        if (lson[p] != kNil) {
          p = lson[p];
        } else {
          lson[p] = r;
          dad[r] = p;
          return;
        }
      }
      for (i = 1; i < f; ++i) {
        cmp = static_cast<int>(key[i]) - static_cast<int>(text[p + i]);
        if (cmp != 0) break;
      }
      if (i > match_length) {
        match_position = p;
        match_length = i;
        if (match_length >= f) break;
      }
    }
    // All f bytes agree, so r takes over p's links and the newer position stays in the tree.
    // Clearing dad[p] makes a later delete_node(p) return at once.
    dad[r] = dad[p];
    lson[r] = lson[p];
    rson[r] = rson[p];
    dad[lson[p]] = r;
    dad[rson[p]] = r;
    if (rson[dad[p]] == p) {
      rson[dad[p]] = r;
    } else {
      lson[dad[p]] = r;
    }
    dad[p] = kNil;
  }

  void delete_node(int p) {
    if (dad[p] == kNil) return;
    int q;
    if (rson[p] == kNil) {
      q = lson[p];
    } else if (lson[p] == kNil) {
      q = rson[p];
    } else {
      // With two children, q becomes the largest node of the left subtree. Unless that is p's own
      // left child, q's left child must fill its place before q adopts p's left subtree.
      q = lson[p];
      if (rson[q] != kNil) {
        do {
          q = rson[q];
        } while (rson[q] != kNil);
        rson[dad[q]] = lson[q];
        dad[lson[q]] = dad[q];
        lson[q] = lson[p];
        dad[lson[p]] = q;
      }
      rson[q] = rson[p];
      dad[rson[p]] = q;
    }
    dad[q] = dad[p];
    if (rson[dad[p]] == p) {
      rson[dad[p]] = q;
    } else {
      lson[dad[p]] = q;
    }
    dad[p] = kNil;
  }
};

void prefill(uint8_t* window) {
  for (int g = 0; g < 256; ++g) {
    for (int k = 0; k < 8; ++k) window[8 * g + k] = (k & 1) ? 0 : static_cast<uint8_t>(g);
    for (int k = 0; k < 7; ++k) window[2048 + 7 * g + k] = (k & 1) ? 0xFF : static_cast<uint8_t>(g);
  }
  for (int i = 3840; i < kN; ++i) window[i] = 0;
}

}  // namespace

std::vector<uint8_t> plain_slz_compress(std::span<const uint8_t> input, int type) {
  std::vector<uint8_t> out;
  auto coder = std::make_unique<PlainCoder>();
  PlainCoder& c = *coder;
  const bool runs = type == 3;
  // At 17 the length code m - 3 reaches at most 14, which leaves the low nibble 15 free to mark
  // runs.
  c.f = runs ? 17 : 18;
  const int f = c.f;
  prefill(c.text);
  for (int i = 0; i < kMaxF - 1; ++i) c.text[kN + i] = c.text[i];
  c.init_tree();

  const size_t length = input.size();
  int r = kN - f;
  int s = 0;
  size_t next = 0;  // next input byte to read into the window
  int len = 0;
  for (; len < f && next < length; ++len) c.text[r + len] = input[next++];
  if (len == 0) return out;
  // The f positions before r go in first, so the first token can match prefilled bytes. r goes
  // last, because match_position and match_length keep the latest insertion's result.
  for (int i = 1; i <= f; ++i) c.insert_node(r - i);
  c.insert_node(r);

  uint8_t group[1 + 8 * 3];
  int group_size = 1;
  int tokens = 0;
  group[0] = 0;
  size_t coding = 0;   // input index of the byte at window position r
  size_t run_end = 0;  // input index where the last counted run ends

  while (len > 0) {
    int m = std::min(c.match_length, len);
    int run = 0;
    if (runs) {
      if (coding >= run_end) {
        run_end = coding + 1;
        while (run_end < length && input[run_end] == input[coding]) ++run_end;
      }
      run = static_cast<int>(std::min<size_t>(run_end - coding, 274));
    }
    const size_t unread = length - next;
    const bool run_candidate = runs && run >= 4 && run >= m;
    if (run_candidate) {
      if (static_cast<size_t>(run) >= unread) --run;
    } else {
      if (static_cast<size_t>(m) >= unread) --m;
    }

    int advance;
    // Tested again because the cut above can undo it: a run of 5 against m = 5 with 5 bytes unread
    // becomes 4, and the uncut match of 5 is written.
    if (runs && run >= 4 && run >= m) {
      if (run <= 18) {
        group[group_size++] = c.text[r];
        group[group_size++] = static_cast<uint8_t>(((run - 3) << 4) | 0x0F);
      } else {
        group[group_size++] = static_cast<uint8_t>(run - 19);
        group[group_size++] = 0x0F;
        group[group_size++] = c.text[r];
      }
      advance = run;
    } else if (m >= 3) {
      group[group_size++] = static_cast<uint8_t>(c.match_position & 0xFF);
      group[group_size++] = static_cast<uint8_t>(((c.match_position >> 8) << 4) | (m - 3));
      advance = m;
    } else {
      group[0] |= static_cast<uint8_t>(1u << tokens);
      group[group_size++] = c.text[r];
      advance = 1;
    }
    if (++tokens == 8) {
      out.insert(out.end(), group, group + group_size);
      group[0] = 0;
      group_size = 1;
      tokens = 0;
    }

    int i = 0;
    for (; i < advance && next < length; ++i) {
      uint8_t byte = input[next++];
      // The node at s leaves its tree before its byte changes, because the tree's order rests on
      // those bytes.
      c.delete_node(s);
      c.text[s] = byte;
      if (s < f - 1) c.text[s + kN] = byte;
      s = (s + 1) & (kN - 1);
      r = (r + 1) & (kN - 1);
      c.insert_node(r);
    }
    for (; i < advance; ++i) {
      c.delete_node(s);
      s = (s + 1) & (kN - 1);
      r = (r + 1) & (kN - 1);
      if (--len) c.insert_node(r);
    }
    coding += static_cast<size_t>(advance);
  }
  if (tokens > 0) out.insert(out.end(), group, group + group_size);
  return out;
}

std::vector<uint8_t> plain_slz_decompress(std::span<const uint8_t> body, int type,
                                          uint32_t unpacked_size) {
  std::vector<uint8_t> out;
  out.reserve(unpacked_size);
  uint8_t window[kN];
  prefill(window);
  const int f = type == 3 ? 17 : 18;
  int w = kN - f;
  unsigned flags = 0;
  size_t pos = 0;
  auto put = [&](uint8_t b) {
    if (out.size() < unpacked_size) out.push_back(b);
    window[w] = b;
    w = (w + 1) & (kN - 1);
  };
  while (pos < body.size() && out.size() < unpacked_size) {
    flags >>= 1;
    if ((flags & 0x100) == 0) {
      // The 0xFF00 counts the bits: after eight shifts bit 8 is clear and the next flag byte is
      // read.
      flags = body[pos++] | 0xFF00u;
      if (pos >= body.size()) break;
    }
    if (flags & 1) {
      put(body[pos++]);
      continue;
    }
    if (pos + 1 >= body.size()) break;
    uint8_t b0 = body[pos++];
    uint8_t b1 = body[pos++];
    if (type == 3 && (b1 & 0x0F) == 0x0F) {
      int count;
      uint8_t v;
      if ((b1 >> 4) == 0) {
        if (pos >= body.size()) break;
        v = body[pos++];
        count = b0 + 19;
      } else {
        v = b0;
        count = (b1 >> 4) + 3;
      }
      for (int k = 0; k < count; ++k) put(v);
    } else {
      int p = b0 | ((b1 >> 4) << 8);
      int l = (b1 & 0x0F) + 3;
      // Copying byte by byte lets a match overlap its own output and repeat bytes just written.
      for (int k = 0; k < l; ++k) put(window[(p + k) & (kN - 1)]);
    }
  }
  // A body that ends early is padded with zeros.
  out.resize(unpacked_size, 0);
  return out;
}
