// The examples of docs/formats.md, run through the code. Every ```hex block
// of the format guide must carry an "# example: NAME" line and have an entry
// in kExamples below; each entry builds the block's bytes and checks them,
// and the numbers the text states, against the codec, the archive and
// container code and the mode handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_index.h"
#include "archive/archive_paths.h"
#include "archive/classify.h"
#include "common/bytes.h"
#include "common/file_io.h"
#include "common/paths.h"
#include "docs/markdown.h"
#include "fixtures/bytes.h"
#include "fixtures/stdout_capture.h"
#include "fixtures/test_dir.h"
#include "mglk/mglk.h"
#include "mglk/mglk_layout.h"
#include "mglk/nested_pack.h"
#include "slz/slz.h"

namespace fs = std::filesystem;
using namespace docs;

namespace {

// ---------------------------------------------------------------------------
// SLZ streams

struct StreamFacts {
  // Bytes in front of the header, zero when the stream opens with the header itself.
  size_t magic = 0;
  SlzHeader header;
};

// Failures here are recorded with EXPECT, so the caller goes on and reports its own mismatches as
// well.
StreamFacts stream_facts(const Example& ex, const Bytes& stream) {
  StreamFacts f;
  size_t body_offset = 0;
  EXPECT_TRUE(slz_parse_header(stream, f.header, body_offset)) << ex.name;
  // The parser counts the body's offset from the start of the stream. With a header of 9 bytes, a
  // body at 13 means that 4 bytes stand before the header.
  f.magic = body_offset - kSlzHeaderSize;
  return f;
}

// stream -> decoded, and the header tells the truth about both.
void check_slz_decode(const Example& ex) {
  const Bytes& stream = section(ex, "stream").bytes;
  const Bytes& decoded = section(ex, "decoded").bytes;
  StreamFacts f = stream_facts(ex, stream);
  EXPECT_EQ(f.header.unpacked_size, decoded.size()) << ex.name << ": unpacked_size";
  // A type 0 stream is exempt from the packed_size check. For the other types the three parts,
  // leading bytes, header and body, must add up to the whole section, so stray bytes after the
  // body fail too.
  if (f.header.type != 0) {
    EXPECT_EQ(stream.size(), f.magic + kSlzHeaderSize + f.header.packed_size)
        << ex.name << ": packed_size must be the body's length";
  }
  // The whole section goes in, with whatever precedes the header, so the decoder has to find the
  // header itself.
  SlzDecoded out = slz_decompress(stream);
  EXPECT_EQ(out.status, SlzStatus::Ok) << ex.name;
  // Comparing hex text rather than the vectors makes a failure print bytes that can be held
  // against the guide.
  EXPECT_EQ(to_hex(out.data), to_hex(decoded)) << ex.name;
}

// Stretches of the prefilled window, each labelled with its position.
void check_slz_window(const Example& ex) {
  uint8_t window[kSlzWindowSize];
  slz_prefill_window(window);
  // Without this, a block with no "window" part would run the loop zero times and pass.
  ASSERT_FALSE(ex.all("window").empty()) << ex.name;
  for (const Section* s : ex.all("window")) {
    std::smatch m;
    // The label must contain "at N", N being the position in the window. The check has to stop
    // here on a mismatch, because the next line reads the captured number.
    ASSERT_TRUE(std::regex_search(s->label, m, std::regex(R"(at (\d+))"))) << s->label;
    const size_t at = std::stoul(m[1]);
    // A stretch may end exactly at the window's end but not run over it. This must come before the
    // pointers below are formed, and it also means that a stretch cannot wrap to the start.
    ASSERT_LE(at + s->bytes.size(), kSlzWindowSize) << s->label;
    EXPECT_EQ(to_hex(Bytes(window + at, window + at + s->bytes.size())), to_hex(s->bytes))
        << s->label;
  }
}

// input -> the stream slzpack builds, and back.
void check_slz_encode(const Example& ex) {
  const Bytes& input = section(ex, "input").bytes;
  const Bytes& stream = section(ex, "stream").bytes;
  // Guards both the read of the type byte and the iterator past the header further down.
  ASSERT_GE(stream.size(), kSlzHeaderSize) << ex.name;
  // The type comes from the first byte, so an encode example has to begin with its header, with
  // nothing in front of it.
  const int type = stream[0];
  Bytes built;
  ASSERT_TRUE(slz_build_stream(input, type, built)) << ex.name;
  EXPECT_EQ(to_hex(built), to_hex(stream)) << ex.name;
  // For types other than 0 the compressor is also called directly, which tests the token data
  // apart from the header that slz_build_stream puts before it.
  if (type != 0) {
    // The extra byte keeps the buffer from being empty, so data() points at real storage whatever
    // the bound is for an empty input.
    Bytes body(slz_compress_bound(input.size()) + 1);
    std::optional<size_t> n = slz_compress(input, type, body.data(), body.size());
    ASSERT_TRUE(n.has_value()) << ex.name;
    // The compressor returns how many bytes it wrote; the unused rest of the buffer must go before
    // the comparison.
    body.resize(*n);
    EXPECT_EQ(to_hex(body), to_hex(Bytes(stream.begin() + kSlzHeaderSize, stream.end())))
        << ex.name << ": token data";
  }
  // Decodes the guide's stream, not the one just built, so this result does not depend on the
  // encoder.
  SlzDecoded back = slz_decompress(stream);
  EXPECT_EQ(back.status, SlzStatus::Ok) << ex.name;
  EXPECT_EQ(to_hex(back.data), to_hex(input)) << ex.name << ": decodes back";
}

// ---------------------------------------------------------------------------
// Archives

struct EntryFacts {
  // Where the entry starts in the BIN, a multiple of 64. An empty entry has the same offset as the
  // one after it, as entries 2 and 3 of archive-basic show.
  uint32_t offset;
  // Zero bytes between the entry's data and the next offset: 18 bytes of data and a pad of 46 fill
  // 64.
  uint32_t pad;
  // Length as stored, so for a stream it is the compressed size. In archive-basic, entry 0 is 0x40
  // - 0 - 46 = 18 bytes long although it decodes to 40.
  int64_t size;
  uint32_t data_word;
  // What probe_compression must decide. A matching data_word is not enough: in archive-probe
  // entries 0 and 3 both have 5, and only entry 3 is a stream.
  bool compressed;
  int slz_type;          // when compressed
  const char* category;  // nullptr for an empty entry
  const char* path;      // what unpack names it, nullptr for an empty entry
};

struct ArchiveFacts {
  // Looked up by the example's name; an archive example without a row here fails in check_archive.
  const char* example;
  // The TBL and BIN names serve twice, as section keys in the guide and as the names of the files
  // written for the test.
  const char* tbl;
  const char* bin;
  std::vector<EntryFacts> entries;
  // Offset in the last TBL record, which is also the BIN's length. In archive-basic three entries
  // hold data and fill 64 bytes each, so it is 0xC0.
  uint32_t terminator_offset;
};

// Entries stand in TBL order, since check_archive compares them by index and builds the file
// numbers from that index.
const std::vector<ArchiveFacts> kArchives = {
    {"archive-basic",
     "DATA.TBL",
     "DATA.BIN",
     {{0x00, 46, 18, 40, true, 1, "UNSORTED", "DATA/UNSORTED/00000.bin"},
      {0x40, 52, 12, 0x100, false, 0, "TIM2", "DATA/TIM2/00001.tm2"},
      {0x80, 0, 0, 0, false, 0, nullptr, nullptr},
      {0x80, 52, 12, 3, true, 0, "UNSORTED", "DATA/UNSORTED/00003.bin"}},
     0xC0},
    {"archive-probe",
     "PROBE.TBL",
     "PROBE.BIN",
     {{0x00, 51, 13, 5, false, 0, "UNSORTED", "PROBE/UNSORTED/00000.bin"},
      {0x40, 50, 14, 5, false, 0, "UNSORTED", "PROBE/UNSORTED/00001.bin"},
      {0x80, 52, 12, 4, false, 0, "UNSORTED", "PROBE/UNSORTED/00002.bin"},
      {0xC0, 52, 12, 5, true, 3, "UNSORTED", "PROBE/UNSORTED/00003.bin"}},
     0x100},
};

// The classifier's view of an entry, taken as unpack takes it.
ContentSample sample_of(const ArchiveEntry& e, const Bytes& bin, Bytes& storage) {
  // The entry must lie inside `bin`; check_archive passes the same bytes whose length it gave to
  // load_archive_index.
  Bytes stored(bin.begin() + entry_offset(e), bin.begin() + entry_offset(e) + e.size);
  uint32_t length = static_cast<uint32_t>(e.size);
  if (e.compressed) {
    SlzDecoded d = slz_decompress(stored, kDecodedSampleMax);
    // Decoding stops at kDecodedSampleMax, so the size of the decoded sample can fall short of the
    // content's length. The full length is read from bytes 5..8 of the stream's header instead.
    length = load_u32le(stored.data() + 5);
    // The sample's bytes are kept in the caller's buffer, which lives until classify_content has
    // returned.
    storage = d.data;
  } else {
    storage.assign(stored.begin(), stored.begin() + std::min(stored.size(), kStoredSampleMax));
  }
  // For entry 0 of archive-basic this gives a content length of 40, a stored size of 18 and a
  // data_word of 40.
  return {storage, length, static_cast<uint32_t>(e.size), e.data_word};
}

void check_archive(const Example& ex) {
  auto facts = std::find_if(kArchives.begin(), kArchives.end(),
                            [&](const ArchiveFacts& a) { return ex.name == a.example; });
  // The iterator is dereferenced from here on, so a missing row has to end the check.
  ASSERT_NE(facts, kArchives.end());
  // Has to exist before the pair is written, because both files are given as bare relative names.
  const TestDir dir(ex.name, true);
  const Bytes& bin_bytes = section(ex, facts->bin).bytes;
  write_file(facts->tbl, section(ex, facts->tbl).bytes);
  write_file(facts->bin, bin_bytes);

  InputFile tbl;
  // open_input and load_archive_index return something that tests true on failure, hence
  // ASSERT_FALSE, while probe_compression returns true on success.
  ASSERT_FALSE(open_input(facts->tbl, tbl)) << ex.name;
  FilePtr bin = open_file(facts->bin, "rb");
  ASSERT_TRUE(bin);
  std::vector<ArchiveEntry> entries;
  ASSERT_FALSE(load_archive_index(tbl, bin_bytes.size(), facts->bin, entries)) << ex.name;
  // Runs after the index is loaded, since it needs the entries' offsets and sizes to look into the
  // BIN, and before `compressed` and `slz_type` are compared.
  ASSERT_TRUE(probe_compression(bin.get(), entries)) << ex.name;
  // The loader keeps the terminator as a last row, so four entries give five rows. The loop below
  // indexes both lists by the same i and relies on this.
  ASSERT_EQ(entries.size(), facts->entries.size() + 1) << ex.name << ": rows, terminator included";
  EXPECT_EQ(entry_offset(entries.back()), facts->terminator_offset) << ex.name << ": terminator";
  EXPECT_EQ(entry_offset(entries.back()), bin_bytes.size())
      << ex.name << ": terminator = BIN length";

  for (size_t i = 0; i < facts->entries.size(); ++i) {
    const EntryFacts& want = facts->entries[i];
    const ArchiveEntry& e = entries[i];
    SCOPED_TRACE(ex.name + " entry " + std::to_string(i));
    EXPECT_EQ(entry_offset(e), want.offset);
    EXPECT_EQ(entry_pad(e), want.pad);
    EXPECT_EQ(e.size, want.size);
    EXPECT_EQ(e.data_word, want.data_word);
    EXPECT_EQ(e.compressed, want.compressed);
    // For a stored entry the table's slz_type is only a filler, so it is not compared.
    if (want.compressed) {
      EXPECT_EQ(e.slz_type, want.slz_type);
    }
    // What the guide says data_word is: bytes 5..8 of the stored data.
    if (e.size >= 9) {
      // Nine bytes is the shortest entry that has all of bytes 5..8.
      EXPECT_EQ(e.data_word, load_u32le(bin_bytes.data() + entry_offset(e) + 5));
    }
    // The pad is zero bytes up to the next entry's multiple of 64.
    for (uint32_t k = 0; k < entry_pad(e); ++k)
      EXPECT_EQ(bin_bytes[entry_offset(e) + e.size + k], 0);
    // An empty entry gets no file and no category. Leaving here also keeps sample_of away from
    // entries without data.
    if (!want.category) continue;
    Bytes storage;
    const ContentCategory& c = classify_content(sample_of(e, bin_bytes, storage));
    EXPECT_STREQ(c.name, want.category);
    // The path is made of the BIN's base name, the category and the index: DATA.BIN, TIM2 and 1
    // give "DATA/TIM2/00001.tm2".
    std::string path = entry_output_path(c, base_name_of(facts->bin), static_cast<int>(i));
    std::replace(path.begin(), path.end(), kPathSeparator, '/');  // the guide shows "/"
    EXPECT_EQ(path, want.path);
  }
}

// The pair comes from archive-basic; this example's own sections are the files that must come out
// of it.
void check_archive_unpack(const Example& ex) {
  const Example& archive = example_named("archive-basic");
  const TestDir dir(ex.name, true);
  write_sections(archive, [](const Section&) { return true; });
  testing::internal::CaptureStdout();
  const bool ok = unpack_archive("DATA.BIN", "DATA.TBL");
  const std::string printed = fold_crlf(captured_stdout());
  EXPECT_TRUE(ok) << printed;

  // Every section counts twice: its key joins the set of files that may exist, and its place in
  // the block fixes its line in the printed text. Reordering the sections in the guide therefore
  // breaks the check.
  std::set<std::string> expected;
  std::string lines = "\nAnalyzing files, please wait...\n";
  for (const Section& s : ex.sections) {
    expected.insert(s.key);
    expect_file(s.key, s.bytes, ex.name);
    lines += "\n" + s.key;
  }
  // Comparing whole sets also catches a file that unpack writes and the guide does not show.
  EXPECT_EQ(files_below("DATA"), expected) << ex.name << ": the files unpack writes";
  EXPECT_EQ(printed, lines) << ex.name << ": one line per file, in index order";
}

// Runs pack twice in one directory, first without and then with replacement files. The second run
// reads the same old pair and has to replace the new pair left by the first.
void check_archive_pack(const Example& ex) {
  const Example& archive = example_named("archive-basic");
  const TestDir dir(ex.name, true);
  write_sections(archive, [](const Section&) { return true; });

  // Without replacement files, a pair that pack wrote comes out unchanged.
  testing::internal::CaptureStdout();
  bool ok = pack_archive("DATA.BIN", "DATA.TBL");
  std::string printed = captured_stdout();
  ASSERT_TRUE(ok) << printed;
  expect_file("new_DATA.TBL", section(archive, "DATA.TBL").bytes, ex.name + " (no edits)");
  expect_file("new_DATA.BIN", section(archive, "DATA.BIN").bytes, ex.name + " (no edits)");

  std::string lines = "\nPlease wait...\n";
  for (const Section& s : ex.sections) {
    // Only keys that start with "DATA_FILES/" are inputs. The new_DATA sections are the expected
    // result and must not be written here, or they could stand in for pack's own output.
    if (s.key.rfind("DATA_FILES/", 0) == 0) {
      write_file(s.key, s.bytes);
      lines += "\n+ " + s.key;
    }
  }
  testing::internal::CaptureStdout();
  ok = pack_archive("DATA.BIN", "DATA.TBL");
  printed = fold_crlf(captured_stdout());
  ASSERT_TRUE(ok) << printed;
  EXPECT_EQ(printed, lines) << ex.name;
  expect_file("new_DATA.TBL", section(ex, "new_DATA.TBL").bytes, ex.name);
  expect_file("new_DATA.BIN", section(ex, "new_DATA.BIN").bytes, ex.name);
  // The old pair is only read.
  expect_file("DATA.TBL", section(archive, "DATA.TBL").bytes, ex.name + " (old TBL)");
  expect_file("DATA.BIN", section(archive, "DATA.BIN").bytes, ex.name + " (old BIN)");
}

struct ClassifyCase {
  size_t sample;  // which "sample" part of the block, from 0
  // The length given to the classifier, independent of how many bytes the sample shows. The one
  // sample of classify-pak1 is PAK1 with 60 and 64 but UNSORTED with 59.
  uint32_t content_length;
  // Can decide the category alone: sample 12 of classify-order is X228 with 552 and UNSORTED with
  // 8.
  uint32_t stored_size;
  // Zero except in the MPG case, whose category is expected together with this word.
  uint32_t data_word;
  const char* category;
};

// Keyed by example name. Several cases may use one sample with different lengths or sizes, so a
// list can be longer than the block has samples.
const std::map<std::string, std::vector<ClassifyCase>> kClassifyCases = {
    {"classify-pak1", {{0, 60, 60, 0, "PAK1"}, {0, 64, 64, 0, "PAK1"}, {0, 59, 59, 0, "UNSORTED"}}},
    {"classify-pak0", {{0, 42, 42, 0, "PAK0"}}},
    {"classify-pak4", {{0, 28, 28, 0, "PAK4"}}},
    {"classify-pak3", {{0, 40, 40, 0, "PAK3"}}},
    {"classify-at3", {{0, 32, 32, 0, "AT3"}, {1, 48, 48, 0, "AT3"}}},
    {"classify-md1", {{0, 8, 8, 0, "MD1"}}},
    {"classify-order",
     {{0, 8, 8, 0x04000400, "MPG"},
      {1, 8, 8, 0, "ELF"},
      {2, 8, 8, 0, "UNSORTED"},
      {3, 8, 8, 0, "SDT"},
      {4, 8, 8, 0, "UNSORTED"},
      {5, 8, 8, 0, "TIM2"},
      {6, 8, 8, 0, "TPK"},
      {7, 8, 8, 0, "SE2"},
      {8, 8, 8, 0, "TMD"},
      {9, 8, 8, 0, "TDT"},
      {10, 8, 8, 0, "EFFE"},
      {11, 8, 8, 0, "MGLK"},
      {12, 8, 552, 0, "X228"},
      {12, 8, 8, 0, "UNSORTED"}}},
};

void check_classify(const Example& ex) {
  const std::vector<const Section*> samples = ex.all("sample");
  // at() throws for a name without cases, so an example added to kExamples alone fails instead of
  // passing unchecked.
  const std::vector<ClassifyCase>& cases = kClassifyCases.at(ex.name);
  std::set<size_t> used;
  for (const ClassifyCase& c : cases) {
    ASSERT_LT(c.sample, samples.size()) << ex.name;
    used.insert(c.sample);
    const Bytes& bytes = samples[c.sample]->bytes;
    const ContentCategory& got =
        classify_content({bytes, c.content_length, c.stored_size, c.data_word});
    EXPECT_STREQ(got.name, c.category)
        << ex.name << ": " << samples[c.sample]->label << ", L = " << c.content_length;
  }
  // Each index was checked to be in range, so equal counts mean that no sample was left out. The
  // 14 cases of classify-order give 13 distinct indexes, as sample 12 occurs twice.
  EXPECT_EQ(used.size(), samples.size()) << ex.name << ": every sample has a stated category";
  // A label that states "L = N" is checked with that length.
  for (size_t i = 0; i < samples.size(); ++i) {
    std::smatch m;
    // Labels that state no length are passed over. From the others only the first "L = N" is read.
    if (!std::regex_search(samples[i]->label, m, std::regex(R"(L = (\d+))"))) continue;
    const uint32_t stated = static_cast<uint32_t>(std::stoul(m[1]));
    // One matching case is enough: "L = 59" on the first sample of classify-pak1 is met by its
    // third case.
    EXPECT_TRUE(std::any_of(
        cases.begin(), cases.end(),
        [&](const ClassifyCase& c) { return c.sample == i && c.content_length == stated; }))
        << ex.name << ": " << samples[i]->label;
  }
}

// ---------------------------------------------------------------------------
// Containers

struct MglkEntryFacts {
  // Counted from the start of the container; the check below uses it directly as an index into the
  // file's bytes.
  int32_t offset;
  // Without the padding to a multiple of 4: the entry at 68 is 18 long and ends at 86, and the
  // next one starts at 88.
  uint32_t length;
  EntryKind kind;
};

void check_mglk_container(const Example& ex) {
  const Bytes& bytes = section(ex, "x.mglk").bytes;
  const TestDir dir(ex.name, true);
  write_file("x.mglk", bytes);
  FilePtr f = open_file("x.mglk", "rb");
  ASSERT_TRUE(f);
  MglkLayout layout;
  // A null kind means that no error was found; the layout is only looked at after that.
  ASSERT_EQ(load_mglk_layout(f.get(), "x.mglk", layout).kind, nullptr);

  EXPECT_EQ(load_u16le(bytes.data() + kChainedCountPos), 2);
  EXPECT_EQ(layout.index_base, 48);
  // The middle block lies between the two groups: the last indexed entry ends at 88 + 48 = 136,
  // and 136 + 8 = 144 is where the first chained entry begins.
  EXPECT_EQ(layout.middle_block.offset, 136);
  EXPECT_EQ(layout.middle_block.length, 8u);
  const std::vector<MglkEntryFacts> indexed = {{68, 18, EntryKind::Slz},
                                               {88, 48, EntryKind::Nested}};
  // Each chained entry starts at the aligned end of the one before: 144 + 5 = 149, rounded up to
  // 152.
  const std::vector<MglkEntryFacts> chained = {{144, 5, EntryKind::Plain},
                                               {152, 7, EntryKind::Plain}};
  auto check = [&](const std::vector<MglkEntry>& got, const std::vector<MglkEntryFacts>& want,
                   const char* which) {
    // Inside the lambda an ASSERT leaves only the lambda, so the chained entries are still checked
    // when the indexed ones fail.
    ASSERT_EQ(got.size(), want.size()) << which;
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(std::string(which) + " entry " + std::to_string(i));
      EXPECT_EQ(got[i].offset, want[i].offset);
      EXPECT_EQ(got[i].length, want[i].length);
      EXPECT_EQ(got[i].kind, want[i].kind);
      EXPECT_EQ(got[i].type_byte, bytes[static_cast<size_t>(want[i].offset)]);
      const Bytes entry(bytes.begin() + want[i].offset,
                        bytes.begin() + want[i].offset + want[i].length);
      // The probe sees the entry's bytes alone and must reach the same kind as the layout loader
      // did from the file.
      EXPECT_EQ(probe_entry_kind(entry), want[i].kind);
    }
  };
  check(layout.indexed, indexed, "indexed");
  check(layout.chained, chained, "chained");
  // Chained entries are numbered on from the indexed ones. Two indexed entries take 0 and 1, so
  // these are 2 and 3.
  EXPECT_EQ(chained_number(layout, 0), 2);
  EXPECT_EQ(chained_number(layout, 1), 3);
  // Nothing follows the last chained entry but its padding: 152 + align4(7) = 160.
  EXPECT_EQ(
      static_cast<size_t>(layout.chained.back().offset + align4(layout.chained.back().length)),
      bytes.size());
}

void check_mglk_extensions(const Example& ex) {
  // One extension for each "data" part, in the order of the block; a part inserted in the guide
  // needs its extension at the same place here.
  const std::vector<std::string> want = {"xgm", "dat", "rsce", "xgg",  "dat", "org", "anp",
                                         "dat", "xgs", "tmas", "effe", "tm2", "dat"};
  const std::vector<const Section*> data = ex.all("data");
  ASSERT_EQ(data.size(), want.size()) << ex.name;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(std::string(resource_extension(data[i]->bytes)), want[i]) << data[i]->label;
    // The label states the extension, first word in the brackets.
    EXPECT_EQ(data[i]->label.rfind("data (" + want[i], 0), 0u) << data[i]->label;
  }
}

void check_mglk_unmglk(const Example& ex) {
  const Example& container = example_named("mglk-container");
  const TestDir dir(ex.name, true);
  write_sections(container, [](const Section&) { return true; });
  testing::internal::CaptureStdout();
  const bool ok = unmglk_container("x.mglk");
  const std::string printed = fold_crlf(captured_stdout());
  EXPECT_TRUE(ok) << printed;

  // As with unpack, the sections give both the set of files and, by their order, the printed
  // lines.
  std::set<std::string> expected;
  std::string lines;
  for (const Section& s : ex.sections) {
    expected.insert(s.key);
    expect_file(s.key, s.bytes, ex.name);
    lines += "\n" + s.key;
  }
  EXPECT_EQ(files_below("x"), expected) << ex.name;
  EXPECT_EQ(printed, lines) << ex.name;
  expect_file("x.mglk", section(container, "x.mglk").bytes,
              ex.name + " (the container is only read)");
}

// mglk rewrites x.mglk in place, so the run without files must leave the container unchanged for
// the second run to start from the original bytes.
void check_mglk_rebuild(const Example& ex) {
  const Example& container = example_named("mglk-container");
  const TestDir dir(ex.name, true);
  write_file("x.mglk", section(container, "x.mglk").bytes);

  // No files: the same bytes.
  testing::internal::CaptureStdout();
  bool ok = mglk_container("x.mglk");
  std::string printed = captured_stdout();
  ASSERT_TRUE(ok) << printed;
  EXPECT_EQ(printed, "") << ex.name;
  expect_file("x.mglk", section(container, "x.mglk").bytes, ex.name + " (no edits)");

  std::string lines;
  for (const Section& s : ex.sections) {
    // The prefix "x/" picks the replacement files and leaves out the "x.mglk" section, which is
    // the expected container.
    if (s.key.rfind("x/", 0) == 0) {
      write_file(s.key, s.bytes);
      lines += "\n+ " + s.key;
    }
  }
  testing::internal::CaptureStdout();
  ok = mglk_container("x.mglk");
  printed = fold_crlf(captured_stdout());
  ASSERT_TRUE(ok) << printed;
  EXPECT_EQ(printed, lines) << ex.name;
  expect_file("x.mglk", section(ex, "x.mglk").bytes, ex.name);
  // The rebuilt container takes the old one's name, so a finished run must leave no temporary file
  // beside it.
  EXPECT_FALSE(holds_temporary_files(".")) << ex.name;
}

// ---------------------------------------------------------------------------
// The table: every example of the guide, and how it is checked.

struct ExampleCheck {
  // Must equal the NAME of the guide's "# example:" line. It also becomes the test's name.
  const char* name;
  std::function<void(const Example&)> run;
};

// Test names and failure messages show the example's name.
void PrintTo(const ExampleCheck& c, std::ostream* os) { *os << c.name; }

// A new block in the guide needs a row here, and for check_archive or check_classify also an entry
// in kArchives or kClassifyCases.
const std::vector<ExampleCheck> kExamples = {
    {"slz-stored", check_slz_encode},
    {"slz-magic", check_slz_decode},
    {"slz-encode-empty", check_slz_encode},
    {"slz-window", check_slz_window},
    {"slz-prefill", check_slz_decode},
    {"slz-overlap", check_slz_decode},
    {"slz-wrap", check_slz_decode},
    {"slz-runs", check_slz_decode},
    {"slz-nibble-type1", check_slz_decode},
    {"slz-nibble-type3", check_slz_decode},
    {"slz-type200", check_slz_decode},
    {"slz-encode-literals", check_slz_encode},
    {"slz-encode-run40-type1", check_slz_encode},
    {"slz-encode-run40-type3", check_slz_encode},
    {"slz-encode-zeros5-type1", check_slz_encode},
    {"slz-encode-zeros5-type3", check_slz_encode},
    {"slz-encode-run19-type3", check_slz_encode},
    {"slz-encode-run-tie", check_slz_encode},
    {"slz-encode-abc-type1", check_slz_encode},
    {"slz-encode-abc-type2", check_slz_encode},
    {"slz-encode-abc-type3", check_slz_encode},
    {"slz-encode-tie", check_slz_encode},
    {"slz-encode-long-run", check_slz_encode},
    {"archive-basic", check_archive},
    {"archive-probe", check_archive},
    {"classify-pak1", check_classify},
    {"classify-pak0", check_classify},
    {"classify-pak4", check_classify},
    {"classify-pak3", check_classify},
    {"classify-at3", check_classify},
    {"classify-md1", check_classify},
    {"classify-order", check_classify},
    {"archive-unpack", check_archive_unpack},
    {"archive-pack", check_archive_pack},
    {"mglk-container", check_mglk_container},
    {"mglk-extensions", check_mglk_extensions},
    {"mglk-unmglk", check_mglk_unmglk},
    {"mglk-rebuild", check_mglk_rebuild},
};

TEST(DocsFormats, EveryHexBlockIsMarkedAndWellFormed) {
  // Adds one failure per problem, so a single run lists them all.
  for (const std::string& p : format_guide().problems) ADD_FAILURE() << p;
  EXPECT_FALSE(format_guide().examples.empty());
}

TEST(DocsFormats, EveryExampleHasACheckAndEveryCheckAnExample) {
  std::set<std::string> checked;
  for (const ExampleCheck& c : kExamples) {
    // insert reports false for a name already in the set; a repeated row would also give two tests
    // the same name.
    EXPECT_TRUE(checked.insert(c.name).second) << "listed twice: " << c.name;
    EXPECT_TRUE(format_guide().examples.count(c.name)) << "formats.md has no example " << c.name;
  }
  for (const auto& [name, ex] : format_guide().examples) {
    EXPECT_TRUE(checked.count(name))
        << "formats.md:" << ex.line << ": example " << name << " is not checked by any test";
  }
}

// A label such as "input (40 bytes 0x41)" states the part's length.
TEST(DocsFormats, StatedLengthsHold) {
  // The number must follow the bracket directly: "input (40 bytes 0x41)" gives 40, while a label
  // like "data (xgm" states no length and is skipped.
  const std::regex stated(R"(\((\d+) bytes)");
  for (const auto& [name, ex] : format_guide().examples) {
    for (const Section& s : ex.sections) {
      std::smatch m;
      if (!std::regex_search(s.label, m, stated)) continue;
      EXPECT_EQ(s.bytes.size(), std::stoul(m[1])) << name << ": " << s.label;
    }
  }
}

class DocsExample : public testing::TestWithParam<ExampleCheck> {};

TEST_P(DocsExample, IsReal) {
  const Example& ex = example_named(GetParam().name);
  // A missing example comes back with an empty name, and running its check would only add failures
  // about absent sections.
  if (ex.name.empty()) return;  // reported by example_named
  GetParam().run(ex);
}

INSTANTIATE_TEST_SUITE_P(Formats, DocsExample, testing::ValuesIn(kExamples),
                         [](const testing::TestParamInfo<ExampleCheck>& info) {
                           // GoogleTest does not accept hyphens in parameter names, so
                           // "slz-encode-tie" becomes "slz_encode_tie".
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The table of base names in "What unpack writes": each row's path gives
// the BASE it shows.
TEST(DocsFormats, BaseNameTableHolds) {
  const std::vector<std::string> lines = read_lines(docs_dir() / "formats.md");
  auto header = std::find(lines.begin(), lines.end(), "| Path | BASE |");
  ASSERT_NE(header, lines.end()) << "formats.md: the base-name table";
  size_t rows = 0;
  // Two lines on from the header is the first row, past the separator line. The table ends at the
  // first line that does not begin with "|".
  for (auto line = header + 2; line != lines.end() && line->rfind("|", 0) == 0; ++line) {
    std::vector<std::string> cells;
    // Dropping the leading "|" avoids an empty first cell, and getline yields nothing after the
    // closing one, so a row of two columns gives two cells.
    std::stringstream row(line->substr(1));
    for (std::string cell; std::getline(row, cell, '|');) {
      cell = trim(cell);
      // Two characters is the least that holds both backquotes, so an empty name between them is
      // allowed and the substr below stays in range.
      ASSERT_TRUE(cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') << *line;
      cells.push_back(cell.substr(1, cell.size() - 2));
    }
    ASSERT_EQ(cells.size(), 2u) << *line;
    EXPECT_EQ(base_name_of(cells[0]), cells[1]) << *line;
    ++rows;
  }
  // Catches a header with no rows under it, which the loop would pass without a single comparison.
  EXPECT_GT(rows, 0u) << "formats.md: the base-name table has no rows";
}

}  // namespace
