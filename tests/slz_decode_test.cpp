// The decoder: known streams, the header, and every way a stream can be
// damaged or lie about its size.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "fixtures/slz_fixtures.h"
#include "slz/slz.h"

namespace {

Bytes filled(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) put_bytes(out, p);
  return out;
}

// A stream whose header fits its body exactly.
Bytes stream_for(uint8_t type, const Bytes& body, size_t unpacked, bool magic = false) {
  return slz_raw_stream(type, static_cast<uint32_t>(body.size()), static_cast<uint32_t>(unpacked),
                        body, magic);
}

TEST(SlzPrefill, HoldsTheFixedPattern) {
  uint8_t w[kSlzWindowSize];
  slz_prefill_window(w);
  EXPECT_EQ(to_hex(Bytes(w, w + 18)), "00 00 00 00 00 00 00 00 01 00 01 00 01 00 01 00 02 00");
  EXPECT_EQ(to_hex(Bytes(w + 2048, w + 2064)), "00 ff 00 ff 00 ff 00 01 ff 01 ff 01 ff 01 02 ff");
  EXPECT_EQ(to_hex(Bytes(w + 2040, w + 2048)), "ff 00 ff 00 ff 00 ff 00");
  EXPECT_EQ(Bytes(w + 3833, w + 3840), filled(7, 0xFF));
  EXPECT_EQ(Bytes(w + 3840, w + 4096), filled(256, 0));
}

struct DecodeCase {
  const char* name;
  uint8_t type;
  Bytes body;
  Bytes expected;
};

const DecodeCase kDecodeCases[] = {
    {"MatchIntoFirstHalf", 1, hex_bytes("00 08 04"), hex_bytes("01 00 01 00 01 00 01")},
    {"MatchIntoSecondHalf", 1, hex_bytes("00 07 84"), hex_bytes("01 FF 01 FF 01 FF 01")},
    {"OverlappingMatch", 1, hex_bytes("01 78 EE FF"), filled(19, 0x78)},
    {"Runs", 3, hex_bytes("00 41 1F 41 FF 00 0F 42 FF 0F 43"),
     concat({filled(4, 0x41), filled(18, 0x41), filled(19, 0x42), filled(274, 0x43)})},
    {"NibbleFIsAMatchInType1", 1, hex_bytes("00 41 FF"), filled(18, 0)},
    {"NibbleFIsARunInType3", 3, hex_bytes("00 41 FF"), filled(18, 0x41)},
    {"Type2ReadsAsType1", 2, hex_bytes("00 41 FF"), filled(18, 0)},
    {"Type4ReadsAsType1", 4, hex_bytes("00 41 FF"), filled(18, 0)},
    {"Type200ReadsAsType1", 200, hex_bytes("00 41 FF"), filled(18, 0)},
    // 4090..4095 are zeros, then the copy wraps to 0: 00 x8, 01 00 01 00.
    {"MatchWrapsAt4095", 1, hex_bytes("00 FA FF"),
     concat({filled(14, 0), hex_bytes("01 00 01 00")})},
    // 26 zeros bring the write position to 8; a match naming position 8
    // then reads the prefill still there (4096 bytes behind), 01 00 01 00.
    {"MatchAtWritePosition", 1, hex_bytes("00 41 FF 41 F5 08 01"),
     concat({filled(26, 0), hex_bytes("01 00 01 00")})},
    {"Stored", 0, bytes_of("plain"), bytes_of("plain")},
    {"Empty", 1, {}, {}},
};

class DecodeCaseTest : public testing::TestWithParam<std::tuple<DecodeCase, bool>> {};

TEST_P(DecodeCaseTest, GivesTheBytes) {
  const auto& [c, magic] = GetParam();
  SlzDecoded d = slz_decompress(stream_for(c.type, c.body, c.expected.size(), magic));
  EXPECT_EQ(d.status, SlzStatus::Ok);
  EXPECT_EQ(to_hex(d.data), to_hex(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Slz, DecodeCaseTest,
                         testing::Combine(testing::ValuesIn(kDecodeCases), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Magic" : "");
                         });

TEST(SlzHeader, ParsesWithAndWithoutMagic) {
  const Bytes plain = slz_raw_stream(3, 0x04030201, 0x0A090807, {});
  SlzHeader h;
  size_t body = 0;
  ASSERT_TRUE(slz_parse_header(plain, h, body));
  EXPECT_EQ(h.type, 3);
  EXPECT_EQ(h.packed_size, 0x04030201u);
  EXPECT_EQ(h.unpacked_size, 0x0A090807u);
  EXPECT_EQ(body, 9u);
  ASSERT_TRUE(slz_parse_header(concat({bytes_of("SLZ"), plain}), h, body));
  EXPECT_EQ(h.packed_size, 0x04030201u);
  EXPECT_EQ(body, 12u);
  // "SLZ" is a magic only in that case: "SLz" is a type byte 0x53.
  ASSERT_TRUE(slz_parse_header(bytes_of("SLz456789"), h, body));
  EXPECT_EQ(h.type, 'S');
  EXPECT_EQ(body, 9u);
}

TEST(SlzHeader, TooShortIsRefused) {
  SlzHeader h;
  size_t body = 0;
  for (const Bytes& s : {Bytes{}, Bytes{1}, hex_bytes("01 00 00 00 00 00 00 00"), bytes_of("SLZ"),
                         bytes_of("SLZ12345678")}) {
    EXPECT_FALSE(slz_parse_header(s, h, body)) << to_hex(s);
    SlzDecoded d = slz_decompress(s);
    EXPECT_EQ(d.status, SlzStatus::Damaged);
    EXPECT_TRUE(d.data.empty());
  }
}

// The probe that archives and containers share: which first bytes make an
// entry one stream that fills it exactly.
TEST(SlzProbeFill, TakesOnlyAStreamThatFillsTheEntry) {
  struct Case {
    const char* name;
    Bytes first;
    uint64_t entry_size;
    std::optional<uint8_t> type;
  };
  const Case cases[] = {
      {"type 1 fills", hex_bytes("01 07 00 00 00 20 00 00 00"), 16, 1},
      {"type 3 fills", hex_bytes("03 07 00 00 00 20 00 00 00"), 16, 3},
      {"one byte too long", hex_bytes("01 07 00 00 00 20 00 00 00"), 17, std::nullopt},
      {"one byte too short", hex_bytes("03 07 00 00 00 20 00 00 00"), 15, std::nullopt},
      {"type 2 never", hex_bytes("02 07 00 00 00 20 00 00 00"), 16, std::nullopt},
      {"type 4 never", hex_bytes("04 07 00 00 00 20 00 00 00"), 16, std::nullopt},
      {"type 1 on its packed size alone", hex_bytes("01 07 00 00 00"), 16, 1},
      {"four bytes are too few", hex_bytes("01 07 00 00"), 16, std::nullopt},
      {"stored: packed is unpacked", hex_bytes("00 07 00 00 00 07 00 00 00"), 16, 0},
      {"stored: packed is not unpacked", hex_bytes("00 07 00 00 00 08 00 00 00"), 16, std::nullopt},
      {"stored needs the whole header", hex_bytes("00 07 00 00 00 07 00 00"), 16, std::nullopt},
      {"no wrap past 4 GiB", hex_bytes("01 ff ff ff ff 00 00 00 00"), 8, std::nullopt},
      {"a size past 4 GiB", hex_bytes("01 ff ff ff ff 00 00 00 00"), uint64_t{0xFFFFFFFF} + 9, 1},
      {"a magic in front is no header",
       concat({bytes_of("SLZ"), hex_bytes("01 04 00 00 00 20 00 00 00")}), 16, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slz_probe_fill(c.first, c.entry_size), c.type) << c.name;
  }
}

TEST(SlzDecode, StoredTakesUnpackedSizeWhateverPackedSays) {
  const Bytes data = bytes_of("0123456789");
  for (uint32_t packed : {0u, 3u, 10u, 0xFFFFFFFFu}) {
    SlzDecoded d = slz_decompress(slz_raw_stream(0, packed, 6, data));
    EXPECT_EQ(d.status, SlzStatus::Ok);
    EXPECT_EQ(d.data, bytes_of("012345"));
  }
}

TEST(SlzDecode, BytesPastTheBodyAreIgnored) {
  const Bytes input = slz_sample_text(3000);
  for (int type : {0, 1, 3}) {
    Bytes stream = slz_stream_of(type, input);
    put_bytes(stream, pseudo_random_bytes(100, 1));
    SlzDecoded d = slz_decompress(stream);
    EXPECT_EQ(d.status, SlzStatus::Ok) << type;
    EXPECT_TRUE(d.data == input) << type;
  }
}

TEST(SlzDecode, TypeByteAboveThreeReadsTypeOneData) {
  const Bytes input = slz_sample_mixed(20000);
  Bytes stream = slz_stream_of(1, input);
  for (uint8_t type : {2, 4, 200, 255}) {
    stream[0] = type;
    SlzDecoded d = slz_decompress(stream);
    EXPECT_EQ(d.status, SlzStatus::Ok);
    EXPECT_TRUE(d.data == input) << int{type};
  }
}

// Tokens may produce up to 4096 bytes more than the header says; the extra
// is dropped. One byte more is damage.
TEST(SlzDecode, OvershootUpToTheMarginIsAccepted) {
  const Bytes input = slz_sample_runs(10000);
  for (int type : {1, 3}) {
    Bytes stream = slz_stream_of(type, input);
    for (uint32_t unpacked : {10000u - 4096u, 10000u - 1u, 7000u}) {
      store_u32le(stream.data() + 5, unpacked);
      SlzDecoded d = slz_decompress(stream);
      EXPECT_EQ(d.status, SlzStatus::Ok) << unpacked;
      EXPECT_TRUE(d.data == Bytes(input.begin(), input.begin() + unpacked)) << unpacked;
    }
    for (uint32_t unpacked : {10000u - 4097u, 5000u, 0u}) {
      store_u32le(stream.data() + 5, unpacked);
      SlzDecoded d = slz_decompress(stream);
      EXPECT_EQ(d.status, SlzStatus::Damaged) << unpacked;
      EXPECT_TRUE(d.data == Bytes(input.begin(), input.begin() + unpacked)) << unpacked;
    }
  }
}

TEST(SlzDecode, ShortOutputIsZeroFilled) {
  // Two literals, then nothing, for a header that wants 6 bytes.
  SlzDecoded d = slz_decompress(stream_for(1, hex_bytes("03 41 42"), 6));
  EXPECT_EQ(d.status, SlzStatus::Damaged);
  EXPECT_EQ(to_hex(d.data), "41 42 00 00 00 00");
}

// A type-1 match of `length` bytes one byte behind output index n.
Bytes repeat_last(size_t n, size_t length) {
  const size_t position = (kSlzWindowSize - kSlzLookAhead + n - 1) & (kSlzWindowSize - 1);
  return {static_cast<uint8_t>(position),
          static_cast<uint8_t>((position >> 8) << 4 | (length - 3))};
}

// Copies may write past a match into what later tokens overwrite; when the
// stream ends short, nothing of that may be left in the zero-filled rest.
TEST(SlzDecode, ShortOutputAfterLongGroupsIsZeroFilled) {
  Bytes body = {0x01, 'A'};
  size_t n = 1;
  for (int i = 0; i < 7; ++i, n += 18) put_bytes(body, repeat_last(n, 18));
  body.push_back(0x00);
  for (int i = 0; i < 7; ++i, n += 18) put_bytes(body, repeat_last(n, 18));
  put_bytes(body, repeat_last(n, 3));
  n += 3;
  put_bytes(body, concat({{0xFF}, filled(8, 'B'), {0x3F}, filled(6, 'B')}));
  const Bytes expected = concat({filled(n, 'A'), filled(14, 'B'), filled(40, 0)});
  SlzDecoded d = slz_decompress(stream_for(1, body, expected.size()));
  EXPECT_EQ(d.status, SlzStatus::Damaged);
  EXPECT_EQ(to_hex(d.data), to_hex(expected));
}

struct EndCase {
  const char* name;
  uint8_t type;
  Bytes body;
  Bytes decoded;  // what comes before the broken token
};

// Bodies that end inside a token; the header asks for one byte more than
// the complete tokens give.
const EndCase kEndCases[] = {
    {"FlagByteOnly", 1, hex_bytes("00"), {}},
    {"FlagAfterFullGroup", 1, hex_bytes("FF 61 62 63 64 65 66 67 68 00"), bytes_of("abcdefgh")},
    {"LiteralFlagOnly", 1, hex_bytes("01"), {}},
    {"MatchFirstByte", 1, hex_bytes("01 61 08"), bytes_of("a")},
    {"LongRunWithoutValue", 3, hex_bytes("00 05 0F"), {}},
    {"ShortRunFirstByte", 3, hex_bytes("00 41"), {}},
};

class EndCaseTest : public testing::TestWithParam<EndCase> {};

TEST_P(EndCaseTest, IsDamagedAndKeepsWhatWasDecoded) {
  const EndCase& c = GetParam();
  const size_t unpacked = c.decoded.size() + 1;
  SlzDecoded d = slz_decompress(stream_for(c.type, c.body, unpacked));
  EXPECT_EQ(d.status, SlzStatus::Damaged);
  Bytes expected = c.decoded;
  expected.resize(unpacked);
  EXPECT_EQ(to_hex(d.data), to_hex(expected));
  // The body is cut out of a larger buffer: reading on would hit the 0x01.
  Bytes padded = stream_for(c.type, c.body, unpacked);
  padded.push_back(0x01);
  padded.push_back(0x01);
  SlzDecoded from_span = slz_decompress(std::span<const uint8_t>(padded).first(padded.size() - 2));
  EXPECT_EQ(to_hex(from_span.data), to_hex(expected));
}

INSTANTIATE_TEST_SUITE_P(Slz, EndCaseTest, testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every prefix of a valid stream is damaged (the header promises more) and
// never read past.
TEST(SlzDecode, EveryCutIsDamaged) {
  const Bytes input = concat({slz_sample_text(300), filled(300, 0), pseudo_random_bytes(50, 2)});
  for (int type : {0, 1, 3}) {
    for (bool magic : {false, true}) {
      const Bytes stream = slz_stream_of(type, input, magic);
      for (size_t cut = 0; cut < stream.size(); ++cut) {
        // A copy of exactly `cut` bytes, so a sanitizer sees any read past it.
        const Bytes part(stream.begin(), stream.begin() + cut);
        SlzDecoded d = slz_decompress(part);
        ASSERT_EQ(d.status, SlzStatus::Damaged) << "type " << type << " cut " << cut;
        ASSERT_LE(d.data.size(), input.size());
        // What was decoded is a prefix of the input; past the first few
        // body bytes every byte of token data gives at least 8/9 of a byte.
        const size_t sure = cut > 40 ? (cut - 40) / 2 : 0;
        const Bytes head(d.data.begin(), d.data.begin() + std::min(d.data.size(), sure));
        ASSERT_TRUE(std::equal(head.begin(), head.end(), input.begin())) << cut;
      }
    }
  }
}

// Every group of at most 25 bytes of token data produces at least 8 bytes,
// so 14000 random bytes overshoot a tiny unpacked_size by more than 4096.
TEST(SlzDecode, RandomBodiesAreDamaged) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    const Bytes body = pseudo_random_bytes(14000 + seed * 17, seed);
    for (uint8_t type : {1, 3, 9}) {
      SlzDecoded d = slz_decompress(stream_for(type, body, seed % 5));
      ASSERT_EQ(d.status, SlzStatus::Damaged) << "seed " << seed;
      ASSERT_EQ(d.data.size(), seed % 5);
      // Any size the body might reach is decoded without trouble.
      d = slz_decompress(stream_for(type, body, 100000 + seed));
      ASSERT_EQ(d.status, SlzStatus::Damaged) << "seed " << seed;
      ASSERT_EQ(d.data.size(), 100000 + seed);
    }
  }
}

// A header can claim up to 4 GiB. Sizes the body cannot produce are
// damaged before anything that large is allocated.
TEST(SlzDecode, LyingHeaderAllocatesNothingLarge) {
  struct Lie {
    uint8_t type;
    Bytes body;
    size_t most;  // bytes the body could possibly give
  };
  const Lie lies[] = {
      {0, bytes_of("0123456789"), 10},
      {1, hex_bytes("00 00 FF 00 FF"), 36},
      {3, hex_bytes("00 FF 0F 41 FF 0F 42"), 548},
      {3, pseudo_random_bytes(1000, 3), 92000},
  };
  for (const Lie& l : lies) {
    for (uint32_t unpacked : {0xFFFFFFFFu, 0x80000000u, static_cast<uint32_t>(l.most * 92 + 1)}) {
      SlzDecoded d = slz_decompress(
          slz_raw_stream(l.type, static_cast<uint32_t>(l.body.size()), unpacked, l.body));
      EXPECT_EQ(d.status, SlzStatus::Damaged);
      EXPECT_LE(d.data.size(), l.most);
      EXPECT_LE(d.data.capacity(), l.most + 2 * kSlzDecodeMargin);
    }
    // Also when packed_size reaches past the bytes present.
    SlzDecoded d = slz_decompress(slz_raw_stream(l.type, 0xFFFFFFF0u, 0xFFFFFFF0u, l.body));
    EXPECT_EQ(d.status, SlzStatus::Damaged);
    EXPECT_LE(d.data.capacity(), l.most + 2 * kSlzDecodeMargin);
  }
}

// The pre-check must not refuse streams that really expand that far.
TEST(SlzDecode, MostExpandingBodiesAreAccepted) {
  // Eight long runs of 274 from 25 bytes; eight matches of 18 from 17.
  Bytes runs = {0x00};
  Bytes matches = {0x00};
  for (int i = 0; i < 8; ++i) {
    put_bytes(runs, hex_bytes("FF 0F 41"));
    put_bytes(matches, hex_bytes("00 FF"));
  }
  SlzDecoded d = slz_decompress(stream_for(3, runs, 8 * 274));
  EXPECT_EQ(d.status, SlzStatus::Ok);
  EXPECT_EQ(d.data, filled(8 * 274, 0x41));
  d = slz_decompress(stream_for(1, matches, 8 * 18));
  EXPECT_EQ(d.status, SlzStatus::Ok);
  EXPECT_EQ(d.data.size(), 8u * 18);
}

TEST(SlzDecode, PackedSizePastTheDataIsDamaged) {
  const Bytes input = slz_sample_text(2000);
  Bytes stream = slz_stream_of(1, input);
  store_u32le(stream.data() + 1, load_u32le(stream.data() + 1) + 1);
  SlzDecoded d = slz_decompress(stream);
  EXPECT_EQ(d.status, SlzStatus::Damaged);
  EXPECT_TRUE(d.data == input);  // every token was there
}

TEST(SlzDecode, StoredShorterThanItsSizeIsDamaged) {
  SlzDecoded d = slz_decompress(slz_raw_stream(0, 5, 5000, bytes_of("short")));
  EXPECT_EQ(d.status, SlzStatus::Damaged);
  EXPECT_EQ(d.data, bytes_of("short"));
}

// A sample of the first bytes: cheap, and damaged only when the sample
// itself could not be decoded.
TEST(SlzDecode, MaxOutputTakesTheStart) {
  const Bytes input = slz_sample_mixed(100000);
  for (int type : {0, 1, 3}) {
    const Bytes stream = slz_stream_of(type, input);
    for (size_t max : {size_t{0}, size_t{1}, size_t{4096}, size_t{99999}}) {
      SlzDecoded d = slz_decompress(stream, max);
      EXPECT_EQ(d.status, SlzStatus::Ok) << type << " " << max;
      EXPECT_TRUE(d.data == Bytes(input.begin(), input.begin() + max)) << type << " " << max;
    }
    SlzDecoded whole = slz_decompress(stream, 200000);
    EXPECT_EQ(whole.status, SlzStatus::Ok);
    EXPECT_TRUE(whole.data == input);

    // Cut the body in half: the start still decodes, the end does not.
    const Bytes half(stream.begin(), stream.begin() + stream.size() / 2);
    SlzDecoded start = slz_decompress(half, 4096);
    EXPECT_EQ(start.status, SlzStatus::Ok) << type;
    EXPECT_TRUE(start.data == Bytes(input.begin(), input.begin() + 4096));
    SlzDecoded rest = slz_decompress(half, 99999);
    EXPECT_EQ(rest.status, SlzStatus::Damaged) << type;
    EXPECT_EQ(rest.data.size(), type == 0 ? half.size() - kSlzHeaderSize : 99999u);
  }
}

}  // namespace
