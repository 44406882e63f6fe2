// The piecewise decoder against the whole-stream one: the same verdict and,
// when the stream is sound, the same bytes, whatever the piece sizes.
#include <gtest/gtest.h>

#include "fixtures/slz_fixtures.h"
#include "slz/slz.h"

namespace {

// Runs the same SLZ stream through slz_decompress_chunked and slz_decompress and compares the
// results, with the whole-stream decoder as the reference. decode_chunked feeds a stream from
// memory through read and write callbacks and records in a ChunkedRun what the decoder asked for
// and gave back. expect_same_as_whole repeats that for a table of piece sizes, and the tests for
// sound, damaged and random streams go through it. The later tests check the callbacks themselves:
// how much is read, how large a write gets, and how a failing callback is reported.
struct ChunkedRun {
  SlzChunkStatus status = SlzChunkStatus::Ok;
  Bytes output;
  uint64_t body_read = 0;  // body bytes asked for
  // Counts calls of the write callback, not bytes, so even an empty write would show.
  size_t writes = 0;
};

// Decodes `stream` (header included) piecewise from memory. A reader that
// is asked for bytes past the stream fails the test and the read.
ChunkedRun decode_chunked(const Bytes& stream, size_t input_piece, size_t output_piece) {
  ChunkedRun run;
  SlzHeader header;
  size_t body_offset = 0;
  // The run returned here still has status Ok; it is the recorded failure that fails the test.
  if (!slz_parse_header(stream, header, body_offset)) {
    ADD_FAILURE() << "no header";
    return run;
  }
  // Everything behind the header, which may be more or less than the packed size the header names.
  // The decoder has to compare the two itself.
  const uint64_t available = stream.size() - body_offset;
  SlzChunkScratch scratch;
  scratch.input_piece = input_piece;
  scratch.output_piece = output_piece;
  auto read = [&](uint8_t* data, size_t count) {
    // Checked before the copy, so copy_n stays inside the stream. Returning false also stops the
    // decoder, which then reports ReadFailed and matches neither verdict expected by
    // expect_same_as_whole.
    if (run.body_read + count > available) {
      ADD_FAILURE() << "read past the body: " << run.body_read << " + " << count;
      return false;
    }
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(body_offset + run.body_read), count,
                data);
    run.body_read += count;
    return true;
  };
  auto write = [&](std::span<const uint8_t> data) {
    // Appending in call order rebuilds the output, so a piece lost, repeated or out of order shows
    // up in the comparison.
    run.output.insert(run.output.end(), data.begin(), data.end());
    ++run.writes;
    return true;
  };
  run.status = slz_decompress_chunked(header, available, read, write, scratch);
  return run;
}

struct PieceSizes {
  size_t input;
  size_t output;
};

// From one byte at a time (every group straddles a read) to the defaults;
// an output piece below the largest group is raised to two groups.
const PieceSizes kPieceSizes[] = {
    {1, 1}, {7, 300}, {33, 2500}, {4096, 4096}, {64 * 1024, 256 * 1024}};

// The expected verdict is not passed in: it is whatever slz_decompress says of the stream. A
// failed ASSERT leaves this function and skips the remaining piece sizes, but the caller goes on
// to its next stream.
void expect_same_as_whole(const std::string& name, const Bytes& stream) {
  const SlzDecoded whole = slz_decompress(stream);
  for (const PieceSizes& sizes : kPieceSizes) {
    SCOPED_TRACE(name + ", pieces " + std::to_string(sizes.input) + "/" +
                 std::to_string(sizes.output));
    const ChunkedRun run = decode_chunked(stream, sizes.input, sizes.output);
    if (whole.status == SlzStatus::Ok) {
      ASSERT_EQ(run.status, SlzChunkStatus::Ok);
      ASSERT_EQ(run.output.size(), whole.data.size());
      EXPECT_TRUE(run.output == whole.data);
    } else {
      // Only the verdict is compared here. Bytes written before the damage was noticed are not
      // checked.
      EXPECT_EQ(run.status, SlzChunkStatus::Damaged);
    }
  }
}

// Swaps the header and keeps the body. The body is taken from kSlzHeaderSize on, so `stream` must
// have no magic in front. The sizes may contradict the body on purpose.
Bytes with_header(const Bytes& stream, uint8_t type, uint32_t packed, uint32_t unpacked) {
  return slz_raw_stream(type, packed, unpacked,
                        Bytes(stream.begin() + kSlzHeaderSize, stream.end()));
}

TEST(SlzChunked, SoundStreamsGiveTheWholeDecodersBytes) {
  std::vector<std::pair<std::string, Bytes>> streams;
  const std::pair<std::string, Bytes> inputs[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"text", slz_sample_text(300000)},
      {"runs", slz_sample_runs(200000)},
      {"words", slz_sample_words(100000)},
      {"mixed", slz_sample_mixed(150000)},
      {"random", pseudo_random_bytes(70000, 7)},
      {"zeros", Bytes(600000, 0)},
  };
  // Text (300000 bytes) and zeros (600000) are larger than the biggest output piece, 262144, so
  // their output has to be split at every piece size.
  for (const auto& [name, input] : inputs) {
    for (int type : {0, 1, 3, 7}) {
      streams.push_back({name + " type " + std::to_string(type), slz_stream_of(type, input)});
    }
  }
  // The magic moves the body from offset 9 to 12, which checks that the reader starts at the
  // parsed offset.
  streams.push_back({"magic", slz_stream_of(1, slz_sample_text(9000), true)});
  for (const auto& [name, stream] : streams) expect_same_as_whole(name, stream);
}

TEST(SlzChunked, DamagedStreamsAreDamagedToo) {
  const Bytes text = slz_sample_text(50000);
  const Bytes runs = slz_sample_runs(50000);
  const Bytes t1 = slz_stream_of(1, text);
  const Bytes t3 = slz_stream_of(3, runs);
  const uint32_t p1 = static_cast<uint32_t>(t1.size() - kSlzHeaderSize);
  const uint32_t p3 = static_cast<uint32_t>(t3.size() - kSlzHeaderSize);
  const uint32_t n = static_cast<uint32_t>(text.size());
  const uint32_t n3 = static_cast<uint32_t>(runs.size());
  // Not every row is damaged. With 50000 bytes of text, a header naming 45904 leaves 4096 extra
  // bytes, which the margin allows; 45903 leaves 4097, which is damage. The first row keeps the
  // old packed size over a shorter body, while the second lowers it by one too, so there only the
  // tokens can show the cut.
  const std::pair<std::string, Bytes> cases[] = {
      {"body cut short", Bytes(t1.begin(), t1.end() - 100)},
      {"body ends inside a token", with_header(Bytes(t1.begin(), t1.end() - 1), 1, p1 - 1, n)},
      {"fewer bytes than the header says", with_header(t1, 1, p1, n + 1)},
      {"overshoot within the margin", with_header(t1, 1, p1, n - 4096)},
      {"overshoot past the margin", with_header(t1, 1, p1, n - 4097)},
      {"type 3 overshoot past the margin", with_header(t3, 3, p3, n3 - 5000)},
      {"type 3 short", with_header(t3, 3, p3, n3 + 300)},
      {"lying size", with_header(t1, 1, p1, 0xFFFFFFF0u)},
      {"type 0 short", slz_raw_stream(0, 10, 100, Bytes(99, 1))},
      {"type 0 exact, packed size ignored", slz_raw_stream(0, 3, 100, Bytes(100, 1))},
      {"flag byte alone", slz_raw_stream(1, 1, 0, {0x00})},
      {"type 3 long run cut", slz_raw_stream(3, 3, 20, {0x00, 0x01, 0x0F})},
      {"random body", slz_raw_stream(1, 5000, 20000, pseudo_random_bytes(5000, 3))},
  };
  for (const auto& [name, stream] : cases) expect_same_as_whole(name, stream);
}

// Random token data under header sizes on both sides of every limit: the
// verdict must match at each.
TEST(SlzChunked, RandomBodiesGetTheSameVerdict) {
  // Body lengths before the cut run from 297 to 4080 bytes; every third seed is read as type 3,
  // where runs are tokens too.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const uint8_t type = seed % 3 == 0 ? 3 : 1;
    Bytes body = pseudo_random_bytes(200 + seed * 97, seed);
    // Cut to whole tokens, so that there is a size the body decodes to.
    std::optional<std::vector<SlzToken>> tokens;
    while (!(tokens = slz_walk_tokens(body, type == 3))) body.pop_back();
    int64_t produced = 0;
    for (const SlzToken& t : *tokens) produced += static_cast<int64_t>(t.length);
    // The deltas sit on both sides of the 4096-byte margin and of the exact size. Sums below zero
    // are clamped: with 3000 bytes produced, -5000, -4097 and -4096 all test size 0.
    for (int64_t delta : {-5000, -4097, -4096, -1, 0, 1, 300}) {
      const int64_t unpacked = std::max<int64_t>(0, produced + delta);
      const std::string name = "seed " + std::to_string(seed) + " size " + std::to_string(unpacked);
      const uint32_t packed = static_cast<uint32_t>(body.size());
      expect_same_as_whole(name,
                           slz_raw_stream(type, packed, static_cast<uint32_t>(unpacked), body));
      // The same tokens with one more byte: a body that ends inside a token
      // or with a lone flag byte.
      Bytes longer = body;
      // The packed size grows along with the body below; otherwise the new byte would count as
      // trailing data and be ignored.
      longer.push_back(0x00);
      expect_same_as_whole(
          name + " +1", slz_raw_stream(type, packed + 1, static_cast<uint32_t>(unpacked), longer));
    }
  }
}

TEST(SlzChunked, HeaderDamageReadsAndWritesNothing) {
  const Bytes t1 = slz_stream_of(1, slz_sample_text(20000));
  // Each stream can be refused from its header and the available count alone. The first lacks one
  // body byte, the second names the full stream length as packed size, 9 more than its body, and
  // the third holds 49 of 50 stored bytes.
  for (const Bytes& stream : {Bytes(t1.begin(), t1.end() - 1),
                              with_header(t1, 1, static_cast<uint32_t>(t1.size()), 0xFFFFFF00u),
                              slz_raw_stream(0, 0, 50, Bytes(49, 2))}) {
    const ChunkedRun run = decode_chunked(stream, 64, 64);
    EXPECT_EQ(run.status, SlzChunkStatus::Damaged);
    EXPECT_EQ(run.body_read, 0u);
    EXPECT_EQ(run.writes, 0u);
  }
}

TEST(SlzChunked, ReadsOnlyTheBody) {
  // Bytes behind the body belong to the next entry.
  Bytes stream = slz_stream_of(1, slz_sample_text(30000));
  // Must be taken before the padding is added, or it would count the 5000 extra bytes.
  const uint64_t body = stream.size() - kSlzHeaderSize;
  stream.insert(stream.end(), 5000, 0xEE);
  const ChunkedRun run = decode_chunked(stream, 1000, 4096);
  EXPECT_EQ(run.status, SlzChunkStatus::Ok);
  EXPECT_EQ(run.body_read, body);
}

TEST(SlzChunked, MemoryStaysAtThePieceSizes) {
  const Bytes stream = slz_stream_of(1, Bytes(3 << 20, 0x5A));
  SlzHeader header;
  size_t offset = 0;
  ASSERT_TRUE(slz_parse_header(stream, header, offset));
  // Kept by the test itself, because its buffers are measured after the call.
  SlzChunkScratch scratch;
  size_t largest_write = 0;
  uint64_t at = 0;
  auto read = [&](uint8_t* data, size_t count) {
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(offset + at), count, data);
    at += count;
    return true;
  };
  auto write = [&](std::span<const uint8_t> data) {
    largest_write = std::max(largest_write, data.size());
    return true;
  };
  ASSERT_EQ(slz_decompress_chunked(header, stream.size() - offset, read, write, scratch),
            SlzChunkStatus::Ok);
  EXPECT_LE(largest_write, scratch.output_piece);
  // The default pieces, 64 KiB and 256 KiB, make 320 KiB, so the limit leaves 80 KiB for extra
  // room while staying far below the 3 MiB of output.
  EXPECT_LE(scratch.input.size() + scratch.output.size(), size_t{400} << 10);
}

TEST(SlzChunked, ReportsReadAndWriteFailures) {
  for (int type : {0, 1, 3}) {
    SCOPED_TRACE(type);
    const Bytes stream = slz_stream_of(type, slz_sample_mixed(400000));
    SlzHeader header;
    size_t offset = 0;
    ASSERT_TRUE(slz_parse_header(stream, header, offset));
    SlzChunkScratch scratch;
    int reads = 0;
    // The first read succeeds without filling the buffer and the second fails, so the input must
    // need more than one read. As type 0, its 400000 bytes exceed either default piece.
    auto failing_read = [&](uint8_t*, size_t) { return ++reads < 2; };
    auto sink = [](std::span<const uint8_t>) { return true; };
    EXPECT_EQ(slz_decompress_chunked(header, stream.size() - offset, failing_read, sink, scratch),
              SlzChunkStatus::ReadFailed);
    uint64_t at = 0;
    auto read = [&](uint8_t* data, size_t count) {
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(offset + at), count, data);
      at += count;
      return true;
    };
    auto failing_write = [](std::span<const uint8_t>) { return false; };
    // Uses the scratch left by the failed read above, so a run that was broken off must not affect
    // the next one.
    EXPECT_EQ(slz_decompress_chunked(header, stream.size() - offset, read, failing_write, scratch),
              SlzChunkStatus::WriteFailed);
  }
}

}  // namespace
