// Nested packs: their pieces taken apart and put together again.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/console.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"
#include "fixtures/stdout_capture.h"
#include "fixtures/test_dir.h"
#include "mglk/nested_pack.h"
#include "slz/slz.h"

namespace fs = std::filesystem;

namespace {

ResourceNames names_of(const ContainerDir& dir) {
  return resource_names_of(dir.container().string());
}

struct Rebuilt {
  bool ok = false;
  Bytes pack;
  std::string out;
};

// Each piece's replacement looked up and loaded as the rebuild reaches it
// (mglk plans them first; the pack's rebuild is the same either way);
// `out` shows the replacements taken, as mglk prints them, and the failure.
Rebuilt rebuild(const Bytes& pack, const ResourceNames& names, int number = 2) {
  Rebuilt r;
  r.out = capture_stdout([&] {
    const Failure f = rebuild_nested_pack(
        pack, names, number,
        [&](int piece, const StoredForm& form) {
          TakenReplacement taken;
          Replacement found = find_replacement(names, snapshot_dir(names.dir), number, piece);
          if (found.failure) {
            taken.loaded.failure = std::move(found.failure);
            return taken;
          }
          if (!found.file) return taken;
          found.file.reset();
          taken.name = std::move(found.name);
          print_format("\n+ %s", taken.name.c_str());
          taken.loaded =
              load_replacement(taken.name, form, container_replacement_limit(taken.name));
          return taken;
        },
        r.pack);
    print_failure(f);
    r.ok = !f;
  });
  return r;
}

const Bytes kText = slz_sample_text(200, 7);

TEST(MglkNested, WrittenLayoutPackIsKept) {
  const ContainerDir dir("mglk-keep");
  for (size_t count : {1, 2, 3}) {
    std::vector<Bytes> pieces = {slz_stream_of(1, kText), slz_raw_stream(0, 3, 3, bytes_of("abc")),
                                 slz_stream_of(3, slz_sample_runs(300, 5))};
    pieces.resize(count);
    const Bytes pack = nested_pack_of(pieces);
    const Rebuilt r = rebuild(pack, names_of(dir));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(to_hex(r.pack), to_hex(pack)) << count;
    EXPECT_EQ(r.out, "");
  }
}

// Pieces with gaps between them, a table area larger than the table and
// non-zero fill come out in the written layout.
TEST(MglkNested, OtherArrangementsAreNormalised) {
  const ContainerDir dir("mglk-normalise");
  const Bytes a = slz_raw_stream(0, 5, 5, bytes_of("hello"));  // 14 bytes
  const Bytes b = slz_stream_of(1, kText);
  Bytes pack;
  put_u32(pack, 2);
  put_u32(pack, 40);
  put_u32(pack, static_cast<uint32_t>(a.size()));
  put_u32(pack, 57);
  put_u32(pack, static_cast<uint32_t>(b.size()));
  pack.resize(40, 0xEE);
  put_bytes(pack, a);
  pack.resize(57, 0xEE);
  put_bytes(pack, b);
  pack.resize(pack.size() + 3, 0xEE);

  const Rebuilt r = rebuild(pack, names_of(dir));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(to_hex(r.pack), to_hex(nested_pack_of({a, b})));
}

TEST(MglkNested, ReplacedPiecesKeepTheirOldForm) {
  const ContainerDir dir("mglk-replace");
  const Bytes ten = bytes_of("0123456789");
  const Bytes old_runs = slz_stream_of(3, slz_sample_runs(100, 9));
  const Bytes old_magic = slz_stream_of(1, kText, true);
  const Bytes pack = nested_pack_of(
      {slz_raw_stream(0, 3, 3, bytes_of("abc")), slz_stream_of(1, kText), old_runs, old_magic});
  const Bytes runs = slz_sample_runs(900, 3);
  const Bytes text = slz_sample_text(700, 4);
  dir.write_resource("x_02_00.dat", ten);
  dir.write_resource("x_02_01.rsce", text);  // the extension plays no part in the form
  dir.write_resource("x_02_03.tm2", text);

  const Rebuilt r = rebuild(pack, names_of(dir));
  ASSERT_TRUE(r.ok);
  const ResourceNames n = names_of(dir);
  EXPECT_EQ(r.out, "\n+ " + resource_file_name(n, 2, 0, "dat") + "\n+ " +
                       resource_file_name(n, 2, 1, "rsce") + "\n+ " +
                       resource_file_name(n, 2, 3, "tm2"));

  // 10 bytes of type 0: a 19-byte stored stream and 1 zero byte.
  Bytes stored = hex_bytes("00 0a 00 00 00 0a 00 00 00");
  put_bytes(stored, ten);
  Bytes magic_stream = slz_stream_of(1, text, true);
  ASSERT_EQ(magic_stream[3], 1);
  const Bytes want = nested_pack_of({stored, slz_stream_of(1, text), old_runs, magic_stream});
  EXPECT_EQ(to_hex(r.pack), to_hex(want));
  ASSERT_GE(r.pack.size(), 40u + 20);
  EXPECT_EQ(Bytes(r.pack.begin() + 8, r.pack.begin() + 12), hex_bytes("13 00 00 00"));
  EXPECT_EQ(Bytes(r.pack.begin() + 36 + 19, r.pack.begin() + 36 + 20), Bytes{0});
}

// A piece whose header or body does not fit the pack is carried as its
// stored bytes, cut at the end of the pack, and a replacement is taken as it
// is.
TEST(MglkNested, PiecesThatAreNoStreams) {
  const ContainerDir dir("mglk-nostream");
  const Bytes too_long = slz_raw_stream(1, 500, 900, bytes_of("short body"));
  const Bytes short_header = bytes_of("SLZ\x01");
  Bytes pack = nested_pack_of({too_long, slz_stream_of(1, kText), short_header});
  // The last piece's table length reaches past the end of the pack.
  const size_t last_pair = 4 + 8 * 2;
  pack[last_pair + 4] = 40;

  const Rebuilt kept = rebuild(pack, names_of(dir));
  ASSERT_TRUE(kept.ok);
  EXPECT_EQ(to_hex(kept.pack),
            to_hex(nested_pack_of({too_long, slz_stream_of(1, kText), short_header})));

  dir.write_resource("x_02_00.dat", bytes_of("new plain bytes"));
  const Rebuilt replaced = rebuild(pack, names_of(dir));
  ASSERT_TRUE(replaced.ok);
  EXPECT_EQ(
      to_hex(replaced.pack),
      to_hex(nested_pack_of({bytes_of("new plain bytes"), slz_stream_of(1, kText), short_header})));
}

TEST(MglkNested, PackWhoseTableDoesNotFitIsRefused) {
  const ContainerDir dir("mglk-badtable");
  for (const Bytes& pack :
       {hex_bytes("02 00 00"), hex_bytes("02 00 00 00 0c 00 00 00 00 00 00 00")}) {
    const Rebuilt r = rebuild(pack, names_of(dir), 6);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "\nDamaged nested pack in entry 6 of " + names_of(dir).container);
  }
}

}  // namespace
