// SLZ streams: a 9-byte header (type, packed size, unpacked size), then
// stored bytes (type 0) or LZSS token data over a 4096-byte window with a
// fixed prefill (types 1..255; type 3 adds run tokens).
// Memory in, memory out: nothing here touches a file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

constexpr size_t kSlzWindowSize = 4096;
constexpr size_t kSlzHeaderSize = 9;
constexpr size_t kSlzMagicSize = 3;  // optional "SLZ" in front of a header
inline constexpr uint8_t kSlzMagic[kSlzMagicSize] = {'S', 'L', 'Z'};
constexpr size_t kSlzDecodeMargin = 4096;

// The encoder's look-ahead F; the first byte lands at window position 4096 - F.
constexpr size_t kSlzLookAhead = 18;      // every type but 3
constexpr size_t kSlzLookAheadRuns = 17;  // type 3

struct SlzHeader {
  uint8_t type = 0;
  uint32_t packed_size = 0;
  uint32_t unpacked_size = 0;
};

// Writes the fixed 4096-byte initial window content.
void slz_prefill_window(uint8_t* window);

// Reads the header at the start of `stream`, skipping an "SLZ" magic.
// `body_offset` receives 9 or 12. False when the stream is too short to
// hold a header.
bool slz_parse_header(std::span<const uint8_t> stream, SlzHeader& header, size_t& body_offset);

// Whether an entry of `entry_size` bytes whose first bytes are `first` is
// one SLZ stream that exactly fills it (no magic in front): a header of
// type 1 or 3 whose packed size + 9 is the entry size, or of type 0 whose
// packed size is its unpacked size and the entry size - 9. Types 1 and 3
// are judged on the first 5 bytes, type 0 needs all 9; fewer (an entry cut
// short) never fill. Type 2 and the rest are never taken for a stream.
// Returns the stream's type.
std::optional<uint8_t> slz_probe_fill(std::span<const uint8_t> first, uint64_t entry_size);

enum class SlzStatus {
  Ok,
  Damaged,  // truncated header or body, or tokens that do not match the header
};

struct SlzDecoded {
  std::vector<uint8_t> data;  // the decoded bytes, zero-filled where the stream fell short
  SlzStatus status = SlzStatus::Ok;
};

// Decodes one stream held whole in `stream` (its bytes past the body are
// ignored). Never reads outside `stream`. The result holds
// min(unpacked_size, max_output) bytes; decoding stops once max_output bytes
// are produced, which is how a caller takes a cheap sample of the start.
//
// Damaged: the body is cut short or ends inside a token, the tokens give
// fewer than unpacked_size bytes or more than unpacked_size + 4096 (a
// smaller overshoot is dropped), or a stored body holds fewer bytes than
// unpacked_size. Type 0 takes its unpacked_size bytes whatever packed_size
// says. A sample (max_output below unpacked_size) is judged only on the
// bytes it needs. When the body could never produce the size asked for
// (a stored body is too short, or token data would have to expand more
// than a long run can), nothing of that size is allocated and `data` holds
// only the bytes decoded.
SlzDecoded slz_decompress(std::span<const uint8_t> stream, size_t max_output = SIZE_MAX);

// How many first bytes of a stream (magic and header included) always hold
// the tokens of its first `output` decoded bytes: every token yields at
// least as many bytes as it takes, and a flag byte serves eight tokens. A
// caller that wants only a sample reads this much and no more.
constexpr size_t slz_stream_prefix_for(size_t output) {
  return kSlzMagicSize + kSlzHeaderSize + 3 * output;
}

// Decoding a stream whose body is read, and whose output is written, a
// piece at a time, so that a stream of any size is decoded in a few hundred
// KiB. The scratch is kept by a caller that decodes many streams (one per
// thread), so that each does not allocate afresh; the piece sizes bound it,
// and tests make them small to cross every boundary.
struct SlzChunkScratch {
  size_t input_piece = 64 * 1024;
  size_t output_piece = 256 * 1024;
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
};

enum class SlzChunkStatus { Ok, Damaged, ReadFailed, WriteFailed };

// Body bytes in order: fills exactly `count` bytes, false on a failure.
using SlzBodyReader = std::function<bool(uint8_t* data, size_t count)>;
// Decoded bytes in order; false on a failure.
using SlzOutputWriter = std::function<bool(std::span<const uint8_t> data)>;

// Decodes the stream whose header is `header` and of whose body (what
// follows the header) `available` bytes exist. Reads no more of them than
// the stream needs. Ok and Damaged exactly as slz_decompress judges the
// whole stream; when Ok, `write` has been given exactly the unpacked_size
// bytes slz_decompress returns. After any other status what was written is
// incomplete and must be discarded; a stream that is damaged in its header
// (a body shorter than it says, or one that cannot produce the size it
// claims) is refused before anything is read or written.
SlzChunkStatus slz_decompress_chunked(const SlzHeader& header, uint64_t available,
                                      const SlzBodyReader& read, const SlzOutputWriter& write,
                                      SlzChunkScratch& scratch);

// The most token data `length` input bytes can need: length + ceil(length / 8).
constexpr size_t slz_compress_bound(size_t length) { return length + (length + 7) / 8; }

// Encodes `input` as token data of `type` (3 adds runs; every other value
// gives type-1 token data) into `output`, never writing past `capacity`.
// Returns the bytes written, or nothing when `capacity` was too small (the
// output is then incomplete and must not be used). Each call has its own
// match tree, so calls may run on several threads at once. `threads` is how
// many threads one call may use on a large input, a count the caller has
// settled (0 counts as 1; a few are used at most); the output never depends
// on it. A non-null `progress` is set (relaxed stores, never decreasing) to
// how many input bytes are encoded so far, every 64 KiB or so, and to the
// input length at a successful end, so that another thread may show it.
std::optional<size_t> slz_compress(std::span<const uint8_t> input, int type, uint8_t* output,
                                   size_t capacity, unsigned threads = 1,
                                   std::atomic<uint64_t>* progress = nullptr);

// A complete stream: header (low 8 bits of `type`, packed size, unpacked
// size = input length) and body, stored for type 0, token data otherwise.
// Never writes the "SLZ" magic. The token format follows the stored type
// byte, so 259 is written and encoded as type 3. False when the input is too
// long for the header's 32-bit sizes. `threads` and `progress` as for
// slz_compress.
bool slz_build_stream(std::span<const uint8_t> input, int type, std::vector<uint8_t>& stream,
                      unsigned threads = 1, std::atomic<uint64_t>* progress = nullptr);
