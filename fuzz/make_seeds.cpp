// Writes the seed corpora of the fuzz targets into DIR/<target>/, built by
// the fixture builders the tests use, so that no opaque input is kept in
// the repository. The unpack seeds use fuzz_unpack's input format: a u16
// TBL length, the TBL, then the BIN.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/mglk_fixtures.h"
#include "fixtures/slz_fixtures.h"

namespace fs = std::filesystem;

namespace {

using Seeds = std::vector<std::pair<std::string, Bytes>>;

Seeds slz_decode_seeds() {
  Seeds s;
  const Bytes text = slz_sample_text(600);
  // 200 stands beside the types 0 to 3 that the other seeds use. The type becomes part of each
  // name, because write_seeds uses the name as the file name and a repeated one would overwrite
  // the earlier seed.
  for (int type : {0, 1, 2, 3, 200}) {
    const std::string t = std::to_string(type);
    s.push_back({"text_type" + t, slz_stream_of(type, text)});
    s.push_back({"text_magic_type" + t, slz_stream_of(type, text, true)});
  }
  s.push_back({"runs_type3", slz_stream_of(3, slz_sample_runs(2000))});
  s.push_back({"runs_type1", slz_stream_of(1, slz_sample_runs(2000))});
  s.push_back({"words_type1", slz_stream_of(1, slz_sample_words(800))});
  s.push_back({"mixed_type3", slz_stream_of(3, slz_sample_mixed(6000))});
  s.push_back({"literals_type1", literal_stream(1, bytes_of("TIM2 literal tokens only"))});
  s.push_back({"empty_type1", slz_stream_of(1, {})});
  s.push_back({"empty_type0", slz_stream_of(0, {})});
  // Known streams: prefill matches, an overlapping match, every kind of run.
  s.push_back({"prefill_match", slz_raw_stream(1, 3, 7, hex_bytes("00 08 04"))});
  // The second argument of these raw streams matches the number of body bytes given, here 4, and
  // the third is the unpacked size, here 19.
  s.push_back({"overlap", slz_raw_stream(1, 4, 19, hex_bytes("01 78 EE FF"))});
  s.push_back({"runs", slz_raw_stream(3, 11, 315, hex_bytes("00 41 1F 41 FF 00 0F 42 FF 0F 43"))});
  // Damaged: cut inside a token, a lying unpacked size.
  Bytes cut = slz_stream_of(1, text);
  // Only the tail is dropped, so the sizes stored at the front still describe the uncut stream.
  cut.resize(cut.size() / 2);
  s.push_back({"cut", cut});
  // Three body bytes announce an unpacked size of 4294967295, the largest a 32-bit field can hold.
  s.push_back({"lying_size", slz_raw_stream(3, 3, 0xFFFFFFFF, hex_bytes("00 00 0F"))});
  return s;
}

// A type selector byte, then the data: the round trip and the differential
// target read the same layout (selectors 0..2 are types 1..3 for both).
Seeds slz_type_and_data_seeds() {
  Seeds s;
  // The type in a seed's name is selector + 1: text_type1 starts with byte 0, followed by 1500
  // bytes of text.
  auto seed = [&](const std::string& name, uint8_t selector, const Bytes& data) {
    Bytes in = {selector};
    put_bytes(in, data);
    s.push_back({name, in});
  };
  Bytes all_values;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int v = 0; v < 256; ++v) all_values.push_back(static_cast<uint8_t>(v));
  for (uint8_t selector : {0, 1, 2}) {
    const std::string t = std::to_string(selector + 1);
    seed("text_type" + t, selector, slz_sample_text(1500));
    seed("runs_type" + t, selector, slz_sample_runs(1500));
    seed("mixed_type" + t, selector, slz_sample_mixed(4000));
  }
  seed("words_type1", 0, slz_sample_words(1000));
  seed("values_type3", 2, all_values);
  seed("random_type1", 0, pseudo_random_bytes(300, 9));
  // The parentheses give 700 copies of 0x41; braces would be read as a list of two values.
  seed("long_run_type3", 2, Bytes(700, 0x41));
  // With no data the whole input is the single selector byte 1.
  seed("empty_type2", 1, {});
  seed("text_type_above_3", 3, slz_sample_text(800));  // type 4 for the differential target
  return s;
}

// The BIN needs no length of its own, being whatever follows the TBL. The TBL must stay below
// 65536 bytes, because its length is cut to 16 bits: 65537 would be stored as 1 and the input
// split in the wrong place.
Bytes unpack_input(const FixtureArchive& archive) {
  Bytes in;
  put_u16(in, static_cast<uint16_t>(archive.tbl.size()));
  put_bytes(in, archive.tbl);
  put_bytes(in, archive.bin);
  return in;
}

Seeds unpack_seeds() {
  Seeds s;
  s.push_back({"sample", unpack_input(build_archive(sample_archive_entries()))});
  std::vector<FixtureEntry> categories;
  for (const char* name : {"MPG", "ELF", "TIM2", "TPK", "SE2", "SDT", "TMD", "TDT", "EFFE", "MGLK",
                           "PAK1", "PAK0", "PAK4", "PAK3", "AT3", "X228", "MD1", "UNSORTED"}) {
    categories.push_back({content_for_category(name), {}});
  }
  s.push_back({"categories", unpack_input(build_archive(categories))});
  Bytes stream;
  std::vector<FixtureEntry> compressed;
  for (int type : {0, 1, 3}) {
    slz_build_stream(slz_sample_text(300, type), type, stream);
    compressed.push_back({stream, {}});
  }
  // A recognised category inside a type 3 stream, so that this entry combines the two cases the
  // seeds above keep apart.
  compressed.push_back({literal_stream(3, content_for_category("PAK1")), {}});
  s.push_back({"compressed", unpack_input(build_archive(compressed))});
  // One TBL record with an empty BIN behind it. The fixture takes the BIN first and the TBL
  // second, the reverse of their order in the input.
  s.push_back({"one_record", unpack_input({{}, tbl_bytes({{0x40, 7}})})});
  // The first values run 0, 128, 64, 192, so a length taken as the difference of neighbours would
  // be 64 - 128 = -64 for the second record. The last value equals the size of the BIN.
  FixtureArchive decreasing{Bytes(192, 0x55), tbl_bytes({{0, 0}, {128, 0}, {64, 0}, {192, 0}})};
  s.push_back({"decreasing", unpack_input(decreasing)});
  return s;
}

Seeds mglk_seeds() {
  Seeds s;
  s.push_back({"sample", mglk_written_layout(sample_container_contents())});
  // The indexed entries stay empty, so a rebuild has to find the end of the front from the middle
  // block. BLOCK is five bytes, not a multiple of 4, which covers chained entry 0 following the
  // block without padding.
  MglkContents chained_only;
  chained_only.middle_block = bytes_of("BLOCK");
  chained_only.chained = {slz_stream_of(3, resource_with_magic("EFFE", 200, 1)), bytes_of("short")};
  s.push_back({"chained_only", mglk_written_layout(chained_only)});
  MglkContents pieces;
  // One nested pack with three different pieces: a compressed stream, a header that announces 400
  // body bytes where only nine follow, and a type 0 stream.
  pieces.indexed = {nested_pack_of({slz_stream_of(1, resource_with_magic("TIM2", 120, 2), true),
                                    slz_raw_stream(1, 400, 900, bytes_of("no stream")),
                                    slz_stream_of(0, bytes_of("XGG"))})};
  s.push_back({"pieces", mglk_written_layout(pieces)});
  return s;
}

// Stops at the first file that fails and leaves those already written in place. Existing files of
// the same name are replaced.
bool write_seeds(const fs::path& dir, const Seeds& seeds) {
  std::error_code ec;
  // The error code is not looked at: when the directory is missing, opening the first seed fails
  // and is reported below.
  fs::create_directories(dir, ec);
  for (const auto& [name, data] : seeds) {
    const std::string path = (dir / name).string();
    FilePtr f = open_file(path, "wb");
    // Closing is part of the check, since buffered data may reach the disk only then and a full
    // disk can show up that late.
    if (!f || !write_all(f.get(), data) || !close_written(f)) {
      std::printf("\nCan't write file %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("\nUsage: make_seeds DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  // The chain stops at the first corpus that fails, so later ones are neither built nor written.
  // Exit status 1 means a failed write, 2 a wrong call.
  const bool ok = write_seeds(dir / "fuzz_slz_decode", slz_decode_seeds()) &&
                  write_seeds(dir / "fuzz_slz_roundtrip", slz_type_and_data_seeds()) &&
                  write_seeds(dir / "fuzz_slz_differential", slz_type_and_data_seeds()) &&
                  write_seeds(dir / "fuzz_unpack", unpack_seeds()) &&
                  write_seeds(dir / "fuzz_mglk", mglk_seeds());
  return ok ? 0 : 1;
}
