#include <algorithm>
#include <bit>
#include <cstring>

#include "slz/slz.h"
#include "slz/slz_format.h"

namespace {

// The most bytes `body_length` bytes of token data can produce.
uint64_t slz_output_limit(uint8_t type, uint64_t body_length) {
  return body_length * (type == 3 ? kSlzMostPerByteRuns : kSlzMostPerByte);
}

struct TokenResult {
  size_t produced = 0;
  bool clean = true;  // false when the body ended inside a token
};

// A group with this much body left is decoded without testing the body end
// inside it: a flag byte and tokens of at most 3 bytes, literals read in
// 8-byte pieces.
constexpr size_t kGroupInput = 32;
// How far past its output a match copy may write.
constexpr size_t kCopySlack = 32;

template <size_t N>
void copy_bytes(uint8_t* dst, const uint8_t* src) {
  std::memcpy(dst, src, N);
}

// The bytes that window position (start + from - distance) held before the
// first token: a reference reaching in front of the output.
uint8_t prefilled(size_t start, size_t from, size_t distance) {
  return kSlzPrefill[(start + from - distance) & kSlzWindowMask];
}

// The match of `length` bytes at output index n, `distance` bytes behind,
// one byte at a time: byte k is read after bytes 0..k-1 are written.
// References in front of the output (only in its first 4096 bytes) read
// the prefill.
inline void copy_match_bytes(uint8_t* out, size_t n, size_t distance, size_t length, size_t start) {
  for (size_t k = n; k < n + length; ++k) {
    out[k] = k >= distance ? out[k - distance] : prefilled(start, k, distance);
  }
}

// The same match, giving the same bytes, but in as few pieces as the
// distance allows; it may write up to 32 bytes past out + n in all (the
// caller has room, and what lies past the match is overwritten by the
// tokens that follow or cleared at the end).
inline void copy_match(uint8_t* out, size_t n, size_t distance, size_t length, size_t start) {
  if (distance > n) {
    copy_match_bytes(out, n, distance, length, start);
    return;
  }
  uint8_t* dst = out + n;
  const uint8_t* src = dst - distance;
  if (distance >= 16) {
    // Each 16-byte copy reads only bytes written before it starts, so it
    // gives what the byte-by-byte copy gives. Most matches need one.
    copy_bytes<16>(dst, src);
    if (length > 16) copy_bytes<16>(dst + 16, src + 16);
  } else if (distance == 1) {
    // The last byte repeated.
    std::memset(dst, dst[-1], kCopySlack);
  } else if (distance >= 8) {
    for (size_t k = 0; k < length; k += 8) copy_bytes<8>(dst + k, src + k);
  } else {
    // A pattern of 2..7 bytes: after its first 8 bytes the output repeats
    // with a period that is a multiple of the distance and at least 8.
    for (size_t k = 0; k < 8; ++k) dst[k] = src[k];
    const size_t period = distance * ((8 + distance - 1) / distance);
    copy_bytes<8>(dst + 8, dst + 8 - period);
    copy_bytes<8>(dst + 16, dst + 16 - period);
  }
}

// How far behind output index n a match token (b0, b1) reads: 1..4096, as
// output index i sits at window position (start + i) & 0xFFF. A match at the
// write position itself reads the byte written 4096 bytes earlier.
inline size_t match_distance(unsigned b0, unsigned b1, size_t start, size_t n) {
  return ((start + n - slz_match_position(b0, b1) - 1) & kSlzWindowMask) + 1;
}

// Where decoding stands: the next body byte and the output index. Output
// index i sits at window position (start + i) & 0xFFF, so a match is a copy
// from a fixed distance behind; only references reaching in front of the
// output (index 0 onward, with nothing of the window held before it) read
// the prefill.
struct TokenCursor {
  const uint8_t* in;
  size_t n;
};

// The byte a run of matches one byte behind repeats, -1 before the first:
// after the first such match it is known without reading back what was
// just written, which would wait for the stores.
struct Repeated {
  int byte = -1;
};

// The one step both decode loops take for a token whose flag bit is clear:
// a match, or in type 3 a run. `out` has room for kCopySlack bytes past
// the token's output. kChecked: the body may end inside the token, which is
// then false; without it the caller knows the token lies whole before `end`.
// `repeated`, where given, carries the byte of matches one byte behind
// from token to token (the groups of eight matches that flat areas give).
template <bool kChecked>
SLZ_ALWAYS_INLINE bool decode_token(TokenCursor& at, const uint8_t* end, bool runs, uint8_t* out,
                                    size_t start, Repeated* repeated = nullptr) {
  const uint8_t* in = at.in;
  if constexpr (kChecked) {
    if (end - in < 2) return false;
  }
  const unsigned b0 = in[0];
  const unsigned b1 = in[1];
  in += 2;
  if (runs && slz_is_run(b1)) {
    unsigned value = b0;
    size_t count = slz_short_run_length(b1);
    if (slz_run_is_long(b1)) {
      if constexpr (kChecked) {
        if (in == end) return false;
      }
      value = *in++;
      count = slz_long_run_length(b0);
    }
    std::memset(out + at.n, static_cast<int>(value), count);
    at = {in, at.n + count};
    return true;
  }
  const size_t length = slz_match_length(b1);
  const size_t distance = match_distance(b0, b1, start, at.n);
  if (repeated != nullptr && distance == 1 && at.n > 0) {
    if (repeated->byte < 0) repeated->byte = out[at.n - 1];
    std::memset(out + at.n, repeated->byte, kCopySlack);
  } else {
    copy_match(out, at.n, distance, length, start);
    if (repeated != nullptr) repeated->byte = -1;
  }
  at = {in, at.n + length};
  return true;
}

// Whole groups while `end` lies at least kGroupInput bytes ahead and the
// output has room below `limit` for the largest group. `out` has room for
// `limit` + kSlzLongestRun bytes. The checked loop below would decode every
// token of such a group (it tests before each token, and none can end the
// body or reach the limit early), and these tokens write nothing it would
// not, but for slack past n that later tokens overwrite.
TokenCursor decode_groups(TokenCursor at, const uint8_t* end, bool runs, uint8_t* out, size_t limit,
                          size_t start) {
  const size_t group_output = 8 * (runs ? kSlzLongestRun : kSlzLongestMatch);
  while (static_cast<size_t>(end - at.in) >= kGroupInput && at.n < limit &&
         limit - at.n > group_output) {
    const unsigned flags = *at.in++;
    if (flags == 0 && !runs) {
      // Eight matches, as flat areas and long repeats give: no flag to test.
      Repeated repeated;
      for (int k = 0; k < 8; ++k) decode_token<false>(at, end, false, out, start, &repeated);
      continue;
    }
    unsigned done = 0;
    while (done < 8) {
      // Set bits in a row are literals, copied at once: flags >> done has
      // no bits past the group's last token, so this counts no more.
      const unsigned literals = static_cast<unsigned>(std::countr_one(flags >> done));
      if (literals != 0) {
        copy_bytes<8>(out + at.n, at.in);
        at.in += literals;
        at.n += literals;
        done += literals;
        if (done == 8) break;
      }
      decode_token<false>(at, end, runs, out, start);
      ++done;
    }
  }
  return at;
}

// What the checked loop did: `more` when it stopped in front of a group
// for want of body bytes that have not arrived yet.
struct RestResult {
  TokenCursor at;
  bool clean = true;  // false when the body ended inside a token
  bool more = false;
};

// The rest of the body, one token at a time with every test, until it ends
// at `end` or `stop` bytes are produced; `out` has room for `stop` +
// kSlzLongestRun bytes. Starts in front of a group's flag byte. When `last`
// is false, `end` is only as far as the body has arrived: the loop then
// stops in front of a group that might not lie whole before it (a group
// takes at most 25 bytes), so that it can go on from there.
RestResult decode_rest(TokenCursor at, const uint8_t* end, bool runs, uint8_t* out, size_t stop,
                       size_t start, bool last) {
  unsigned flags = 0;  // bit 8 upward marks the bits still unused
  while (at.in < end && at.n < stop) {
    flags >>= 1;
    if ((flags & 0x100) == 0) {
      if (!last && static_cast<size_t>(end - at.in) < kGroupInput) return {at, true, true};
      flags = *at.in++ | 0xFF00u;
      if (at.in == end) return {at, false};  // a group always holds a token
    }
    if (flags & 1) {
      out[at.n++] = *at.in++;
      continue;
    }
    if (!decode_token<true>(at, end, runs, out, start)) return {at, false};
  }
  // With `last` false the body cannot end here: a group begins only with
  // kGroupInput bytes ahead, so this is the stop.
  return {at, true};
}

// Decodes token data into `out`, which has room for `stop` + kSlzLongestRun
// bytes, until the body ends or `stop` bytes are produced.
TokenResult decode_tokens(const uint8_t* in, const uint8_t* end, bool runs, uint8_t* out,
                          size_t stop) {
  const size_t start = slz_first_position(runs);
  const TokenCursor at = decode_groups({in, 0}, end, runs, out, stop, start);
  const RestResult rest = decode_rest(at, end, runs, out, stop, start, true);
  return {rest.at.n, rest.clean};
}

}  // namespace

void slz_prefill_window(uint8_t* window) {
  std::memcpy(window, kSlzPrefill.data(), kSlzPrefill.size());
}

SlzDecoded slz_decompress(std::span<const uint8_t> stream, size_t max_output) {
  SlzDecoded result;
  SlzHeader header;
  size_t body_offset = 0;
  if (!slz_parse_header(stream, header, body_offset)) {
    result.status = SlzStatus::Damaged;
    return result;
  }
  const uint8_t* body = stream.data() + body_offset;
  const size_t present = stream.size() - body_offset;
  const size_t target = std::min<size_t>(header.unpacked_size, max_output);
  const bool sampling = target < header.unpacked_size;

  if (header.type == 0) {
    // Stored data is the unpacked_size bytes behind the header, whatever
    // packed_size says; only the bytes actually present bound it.
    const size_t take = std::min(target, present);
    result.data.assign(body, body + take);
    if (take < target) result.status = SlzStatus::Damaged;
    return result;
  }

  const size_t body_length = std::min<size_t>(header.packed_size, present);
  bool damaged = !sampling && body_length < header.packed_size;

  // A header that claims more than the body can ever produce is damaged;
  // deciding that before allocating keeps a lying size from costing memory.
  size_t want = target;
  const bool unreachable = target > slz_output_limit(header.type, body_length);
  if (unreachable) {
    want = static_cast<size_t>(slz_output_limit(header.type, body_length));
    damaged = true;
  }

  // A full decode accepts tokens that overshoot by up to the margin, so it
  // decodes one byte past that to see a larger overshoot.
  const size_t stop = sampling || unreachable ? want : want + kSlzDecodeMargin + 1;
  result.data.resize(stop + kSlzLongestRun);
  const TokenResult tokens =
      decode_tokens(body, body + body_length, header.type == 3, result.data.data(), stop);
  // Match copies may have left slack past the last token.
  const size_t slack_end = std::min(result.data.size(), tokens.produced + kCopySlack);
  std::fill(result.data.begin() + static_cast<std::ptrdiff_t>(tokens.produced),
            result.data.begin() + static_cast<std::ptrdiff_t>(slack_end), uint8_t{0});
  if (!tokens.clean) damaged = true;
  if (tokens.produced < want) damaged = true;
  if (!sampling && !unreachable && tokens.produced > want + kSlzDecodeMargin) damaged = true;

  // Short output keeps the zeros of the first resize; an overshoot is cut.
  result.data.resize(unreachable ? std::min(tokens.produced, want) : want);
  result.status = damaged ? SlzStatus::Damaged : SlzStatus::Ok;
  return result;
}

SlzChunkStatus slz_decompress_chunked(const SlzHeader& header, uint64_t available,
                                      const SlzBodyReader& read, const SlzOutputWriter& write,
                                      SlzChunkScratch& scratch) {
  const uint64_t unpacked = header.unpacked_size;
  std::vector<uint8_t>& input = scratch.input;
  if (header.type == 0) {
    if (available < unpacked) return SlzChunkStatus::Damaged;
    input.resize(std::max<size_t>(scratch.input_piece, 1));
    for (uint64_t left = unpacked; left > 0;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, input.size()));
      if (!read(input.data(), piece)) return SlzChunkStatus::ReadFailed;
      if (!write({input.data(), piece})) return SlzChunkStatus::WriteFailed;
      left -= piece;
    }
    return SlzChunkStatus::Ok;
  }
  const uint64_t body_length = std::min<uint64_t>(header.packed_size, available);
  if (body_length < header.packed_size || unpacked > slz_output_limit(header.type, body_length)) {
    return SlzChunkStatus::Damaged;
  }

  const bool runs = header.type == 3;
  const size_t group_output = 8 * (runs ? kSlzLongestRun : kSlzLongestMatch);
  // The output buffer: the window's last 4096 bytes, then a piece. Output
  // index kSlzWindowSize is the first byte of the piece; in front of the
  // first piece the history is the prefill as the window holds it, so
  // every reference is a copy from a fixed distance behind. Behind the
  // piece, room for what the checked loop can add: from fewer than
  // kGroupInput body bytes at most 92 bytes each, near the stop one token.
  const size_t piece_end = kSlzWindowSize + std::max(scratch.output_piece, 2 * group_output);
  std::vector<uint8_t>& output = scratch.output;
  output.resize(piece_end + kGroupInput * kSlzMostPerByteRuns + kSlzLongestRun);
  uint8_t* out = output.data();
  size_t start = slz_first_position(runs);
  for (size_t i = 0; i < kSlzWindowSize; ++i) out[i] = kSlzPrefill[(start + i) & kSlzWindowMask];
  uint64_t base = 0;     // the stream's output index of out[kSlzWindowSize]
  uint64_t written = 0;  // output bytes given to `write`
  // As in slz_decompress: tokens may overshoot by the margin, one byte more
  // is damage.
  const uint64_t stop_total = unpacked + kSlzDecodeMargin + 1;

  // Gives `write` the bytes up to out[n], but never past unpacked_size.
  auto flush = [&](size_t n) {
    const uint64_t upto = std::min(base + (n - kSlzWindowSize), unpacked);
    if (upto <= written) return true;
    const size_t from = static_cast<size_t>(written - base) + kSlzWindowSize;
    const size_t count = static_cast<size_t>(upto - written);
    written = upto;
    return write({out + from, count});
  };

  // The input buffer holds what a group that did not lie whole in the last
  // piece left over (fewer than kGroupInput bytes), then the next piece.
  input.resize(std::max<size_t>(scratch.input_piece, 1) + kGroupInput);
  uint64_t unread = body_length;
  const uint8_t* in = input.data();
  const uint8_t* end = in;
  size_t n = kSlzWindowSize;
  for (;;) {
    if (static_cast<size_t>(end - in) < kGroupInput && unread > 0) {
      const size_t left = static_cast<size_t>(end - in);
      std::memmove(input.data(), in, left);
      const size_t take = static_cast<size_t>(std::min<uint64_t>(input.size() - left, unread));
      if (!read(input.data() + left, take)) return SlzChunkStatus::ReadFailed;
      unread -= take;
      in = input.data();
      end = in + left + take;
    }
    const bool last = unread == 0;
    const uint64_t stop = stop_total - base + kSlzWindowSize;
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(stop, piece_end));
    const TokenCursor at = decode_groups({in, n}, end, runs, out, limit, start);
    in = at.in;
    n = at.n;
    if (static_cast<size_t>(end - in) >= kGroupInput && stop > piece_end) {
      // The piece is full: out it goes, and its last 4096 bytes become the
      // history in front of the next.
      if (!flush(n)) return SlzChunkStatus::WriteFailed;
      const size_t moved = n - kSlzWindowSize;
      std::memmove(out, out + moved, kSlzWindowSize);
      start = (start + moved) & kSlzWindowMask;
      base += moved;
      n = kSlzWindowSize;
      continue;
    }
    // Near the stop, or near the end of what has arrived. The stop can be
    // past any size_t only where the body could not get there anyway.
    const size_t rest_stop = static_cast<size_t>(std::min<uint64_t>(stop, SIZE_MAX));
    const RestResult rest = decode_rest(at, end, runs, out, rest_stop, start, last);
    in = rest.at.in;
    n = rest.at.n;
    if (rest.more) continue;
    const uint64_t produced = base + (n - kSlzWindowSize);
    if (!rest.clean || produced < unpacked || produced > unpacked + kSlzDecodeMargin) {
      return SlzChunkStatus::Damaged;
    }
    return flush(n) ? SlzChunkStatus::Ok : SlzChunkStatus::WriteFailed;
  }
}
