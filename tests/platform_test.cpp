#include "common/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/file_io.h"
#include "fixtures/bytes.h"
#include "fixtures/test_dir.h"

#ifdef _WIN32
#define SLZPACK_WINDOWS_API
#include "common/portable.h"
// After windows.h, which they need.
#include <io.h>
#include <winioctl.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

bool write_text_file(const std::string& path, std::string_view text) {
  FilePtr f = open_file(path, "wb");
  return f && write_all(f.get(), text.data(), text.size()) && close_written(f);
}

Bytes file_bytes(const fs::path& p) {
  FilePtr f = open_file(p.string(), "rb");
  std::vector<uint8_t> data;
  EXPECT_TRUE(f && read_whole_file(f.get(), data)) << p;
  return data;
}

// Windows fills the gap of a seek past the end with real zeros unless the
// file is marked sparse; elsewhere (Wine included) the gap is a hole.
void make_sparse(FILE* f) {
#ifdef _WIN32
  DWORD returned = 0;
  DeviceIoControl(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), FSCTL_SET_SPARSE, nullptr,
                  0, nullptr, 0, &returned, nullptr);
#else
  (void)f;
#endif
}

// A claim is seen by every other open of the file, in this process too, and
// goes with the open that took it; reading stays open to all meanwhile.
TEST(Platform, AClaimStandsUntilItsFileIsClosed) {
  TestDir dir("claim");
  const std::string path = (dir.path() / "DATA.BIN").string();
  ASSERT_TRUE(write_text_file(path, "0123456789"));
  FilePtr first(plat_open(path.c_str(), "rb"));
  FilePtr second(plat_open(path.c_str(), "rb"));
  ASSERT_TRUE(first && second);
  ASSERT_EQ(plat_claim_file(first.get()), FileClaim::Taken);
  EXPECT_EQ(plat_claim_file(second.get()), FileClaim::Busy);
  char byte = 0;
  EXPECT_EQ(plat_read_at(second.get(), 3, &byte, 1), 1u);
  EXPECT_EQ(byte, '3');
  first.reset();
  EXPECT_EQ(plat_claim_file(second.get()), FileClaim::Taken);
}

TEST(Platform, OpenRefusesDirectories) {
  const TestDir scratch_d("plat");
  fs::path d = scratch_d / "slzpack-plat-dir";
  fs::create_directories(d);
  EXPECT_EQ(plat_open(d.string().c_str(), "rb"), nullptr);
  EXPECT_EQ(plat_open(d.string().c_str(), "wb"), nullptr);
  fs::remove_all(d);
}

#ifndef _WIN32
// A FIFO would block the open itself (for reading until a writer comes, for
// writing until a reader does); a device gives or takes bytes that are no
// file's. Each is refused at once, named directly or through a link, and
// left as it was.
TEST(Platform, OpenRefusesEverythingButRegularFiles) {
  const TestDir scratch_dir("plat");
  const fs::path d = scratch_dir.path();
  const fs::path fifo = d / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, d / "to-fifo");
  fs::create_symlink("/dev/zero", d / "to-zero");
  for (const fs::path& p : {fifo, d / "to-fifo", d / "to-zero", fs::path("/dev/null")}) {
    for (const char* mode : {"rb", "wb"}) {
      FILE* f = plat_open(p.c_str(), mode);
      EXPECT_EQ(f, nullptr) << p << " " << mode;
      if (f) std::fclose(f);
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(d / "to-zero"));
}

TEST(Platform, OpenForWritingEmptiesARegularFileAndCreatesAMissingOne) {
  const TestDir scratch_dir("plat");
  const fs::path d = scratch_dir.path();
  const fs::path full = d / "full";
  ASSERT_TRUE(write_text_file(full.string(), "0123456789"));
  fs::create_symlink(full, d / "link");
  FilePtr f = open_file((d / "link").string(), "wb");
  ASSERT_TRUE(f);
  ASSERT_TRUE(write_all(f.get(), "ab", 2));
  ASSERT_TRUE(close_written(f));
  EXPECT_TRUE(file_bytes(full) == bytes_of("ab"));
  f = open_file((d / "new").string(), "wb");
  ASSERT_TRUE(f);
  ASSERT_TRUE(close_written(f));
  EXPECT_TRUE(fs::is_regular_file(d / "new"));
  EXPECT_EQ(fs::file_size(d / "new"), 0u);
}
#endif

TEST(Platform, StreamsAreUntranslated) {
  // Every byte a text-mode stream would change: CR LF, a lone LF or CR,
  // Ctrl-Z (end of file for a text read on Windows) and NUL.
  const Bytes data = hex_bytes("0d 0a 41 0a 0a 0d 1a 42 00 0d 1a 0a 0d");
  const TestDir scratch_p("plat");
  fs::path p = scratch_p / "slzpack-plat-binary";
  {
    FilePtr f = open_file(p.string(), "wb");
    ASSERT_TRUE(f);
    ASSERT_TRUE(write_all(f.get(), data));
    ASSERT_TRUE(close_written(f));
  }
  EXPECT_EQ(fs::file_size(p), data.size());
  FilePtr f = open_file(p.string(), "rb");
  ASSERT_TRUE(f);
  EXPECT_EQ(plat_file_length(f.get()), static_cast<int64_t>(data.size()));
  Bytes back(data.size() + 1);
  EXPECT_EQ(std::fread(back.data(), 1, back.size(), f.get()), data.size());
  back.resize(data.size());
  EXPECT_EQ(to_hex(back), to_hex(data));
  f.reset();
  fs::remove(p);
}

TEST(Platform, WriteModeTruncatesExistingFile) {
  const TestDir scratch_p("plat");
  fs::path p = scratch_p / "slzpack-plat-truncate";
  ASSERT_TRUE(write_text_file(p.string(), "LONGER"));
  ASSERT_TRUE(write_text_file(p.string(), "AB"));
  EXPECT_EQ(file_bytes(p), bytes_of("AB"));
  fs::remove(p);
}

TEST(Platform, ReplaceOverwritesExistingFile) {
  const TestDir scratch_d("plat");
  fs::path d = scratch_d / "slzpack-plat-replace";
  fs::create_directories(d);
  std::string from = (d / "new").string(), to = (d / "old").string();
  ASSERT_TRUE(write_text_file(from, "NEW"));
  ASSERT_TRUE(write_text_file(to, "OLD!"));
  EXPECT_TRUE(plat_replace_file(from.c_str(), to.c_str()));
  EXPECT_FALSE(fs::exists(from));
  FilePtr f = open_file(to, "rb");
  ASSERT_TRUE(f);
  std::vector<uint8_t> data;
  ASSERT_TRUE(read_whole_file(f.get(), data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "NEW");
  f.reset();
  fs::remove_all(d);
}

// Another run may open a file the moment it has its name, while the run
// that wrote it still holds it (two unpacks of one archive at once): the
// writer's handle, which may write and delete the file, must not keep it
// from looking at or reading it.
TEST(Platform, ANamedFileOpensForReadingWhileItsWriterHoldsIt) {
  const TestDir scratch_d("plat");
  const fs::path d = scratch_d.path();
  const std::string named = (d / "00000.bin").string();
  FilePtr writer(plat_create_unnamed(d.string().c_str(), [&] { return named + ".temp"; }));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(write_all(writer.get(), "WRITTEN", 7));
  bool exists = true;
  ASSERT_TRUE(plat_name_file(writer.get(), named.c_str(), exists));
  EXPECT_TRUE(plat_is_regular_file(named.c_str()));
  EXPECT_FALSE(plat_is_special_file(named.c_str()));
  FilePtr reader = open_file(named, "rb");
  ASSERT_TRUE(reader);
  std::vector<uint8_t> data;
  ASSERT_TRUE(read_whole_file(reader.get(), data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "WRITTEN");
  // The reader stands in the writer's way no more than it in the reader's.
  EXPECT_TRUE(write_all(writer.get(), "!", 1));
  EXPECT_TRUE(close_written(writer));
  reader.reset();
  EXPECT_EQ(file_bytes(named), bytes_of("WRITTEN!"));
}

TEST(Platform, ReplaceOntoMissingTargetAndFromMissingSource) {
  const TestDir scratch_d("plat");
  fs::path d = scratch_d / "slzpack-plat-replace-missing";
  fs::create_directories(d);
  std::string from = (d / "new").string(), to = (d / "old").string();
  ASSERT_TRUE(write_text_file(from, "NEW"));
  EXPECT_TRUE(plat_replace_file(from.c_str(), to.c_str()));
  EXPECT_EQ(file_bytes(to), bytes_of("NEW"));
  // The source is gone now: a second replace must fail and keep the target.
  EXPECT_FALSE(plat_replace_file(from.c_str(), to.c_str()));
  EXPECT_EQ(file_bytes(to), bytes_of("NEW"));
  fs::remove_all(d);
}

TEST(Platform, RemoveAndExistence) {
  const TestDir scratch_d("plat");
  fs::path d = scratch_d / "slzpack-plat-remove";
  fs::create_directories(d);
  std::string file = (d / "f.bin").string(), missing = (d / "none").string();
  {
    FilePtr f = open_file(file, "wb");
    ASSERT_TRUE(f);
  }
  EXPECT_TRUE(plat_path_exists(file.c_str()));
  EXPECT_FALSE(plat_is_directory(file.c_str()));
  EXPECT_TRUE(plat_path_exists(d.string().c_str()));
  EXPECT_TRUE(plat_is_directory(d.string().c_str()));
  EXPECT_FALSE(plat_path_exists(missing.c_str()));
  EXPECT_FALSE(plat_is_directory(missing.c_str()));

  EXPECT_TRUE(plat_remove_file(file.c_str()));
  EXPECT_FALSE(plat_path_exists(file.c_str()));
  EXPECT_FALSE(plat_remove_file(file.c_str()));
  fs::remove_all(d);
}

// The calls of prepared paths, which a commit makes where nothing may
// allocate, do what the calls of plain ones do: in a deep folder too,
// whose paths the Windows host hands over in their long form.
class PreparedPath : public testing::TestWithParam<std::string> {};

TEST_P(PreparedPath, ActsAsThePlainPath) {
  const TestDir scratch_d("plat");
  const fs::path d = scratch_d / GetParam();
  fs::create_directories(d);
  const std::string a = (d / "a.bin").string();
  const std::string b = (d / "b.bin").string();
  ASSERT_TRUE(write_text_file(a, "A"));
  const HostPath ha = plat_host_path(a);
  const HostPath hb = plat_host_path(b);
  EXPECT_EQ(ha.path, a);
  EXPECT_TRUE(plat_exists_at(ha));
  EXPECT_FALSE(plat_exists_at(hb));

  bool exists = true;
  EXPECT_TRUE(plat_move_new_at(ha, hb, exists));
  EXPECT_FALSE(exists);
  EXPECT_FALSE(plat_exists_at(ha));
  EXPECT_EQ(file_bytes(b), bytes_of("A"));
  // Never over a file that is there.
  ASSERT_TRUE(write_text_file(a, "other"));
  EXPECT_FALSE(plat_move_new_at(ha, hb, exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(file_bytes(a), bytes_of("other"));
  EXPECT_EQ(file_bytes(b), bytes_of("A"));

  EXPECT_TRUE(plat_remove_at(hb));
  EXPECT_FALSE(plat_exists_at(hb));
  EXPECT_FALSE(plat_remove_at(hb));
  EXPECT_TRUE(plat_path_exists(a.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Platform, PreparedPath,
                         testing::Values("short",
                                         std::string(120, 'd') + "/" + std::string(120, 'e')),
                         [](const auto& info) { return info.index == 0 ? "Short" : "Deep"; });

TEST(Platform, SyncKeepsTheBytes) {
  const TestDir scratch_p("plat");
  fs::path p = scratch_p / "slzpack-plat-sync";
  FilePtr f = open_file(p.string(), "wb");
  ASSERT_TRUE(f);
  ASSERT_TRUE(write_all(f.get(), "synced", 6));
  EXPECT_TRUE(plat_sync(f.get()));
  EXPECT_EQ(fs::file_size(p), 6u);
  f.reset();
  fs::remove(p);
}

class FarPositionTest : public testing::TestWithParam<uint64_t> {};

TEST_P(FarPositionTest, SeekTellAndLength) {
  // A sparse file: the hole costs no disk space on the usual file systems.
  const TestDir scratch_p("plat");
  fs::path p = scratch_p / "slzpack-plat-sparse";
  const uint64_t position = GetParam();
  {
    FilePtr f = open_file(p.string(), "wb");
    ASSERT_TRUE(f);
    make_sparse(f.get());
    ASSERT_TRUE(plat_seek(f.get(), position));
    EXPECT_EQ(plat_tell(f.get()), static_cast<int64_t>(position));
    ASSERT_TRUE(write_all(f.get(), "Z", 1));
    EXPECT_EQ(plat_tell(f.get()), static_cast<int64_t>(position + 1));
    ASSERT_TRUE(close_written(f));
  }
  FilePtr f = open_file(p.string(), "rb");
  ASSERT_TRUE(f);
  EXPECT_EQ(plat_file_length(f.get()), static_cast<int64_t>(position + 1));
  ASSERT_TRUE(plat_seek(f.get(), position));
  EXPECT_EQ(plat_tell(f.get()), static_cast<int64_t>(position));
  EXPECT_EQ(std::fgetc(f.get()), 'Z');
  EXPECT_EQ(std::fgetc(f.get()), EOF);
  // Just in front of it, the hole reads as zeros.
  ASSERT_TRUE(plat_seek(f.get(), position - 1));
  EXPECT_EQ(std::fgetc(f.get()), 0);
  f.reset();
  fs::remove(p);
}

// Around the limits of signed and unsigned 32-bit positions.
INSTANTIATE_TEST_SUITE_P(Platform, FarPositionTest,
                         testing::Values(uint64_t{0x7fffffff}, uint64_t{0x80000000},
                                         uint64_t{0xffffffff}, (uint64_t{1} << 32) + 12345));

TEST(Platform, ReadAtLeavesTheStreamWhereItWas) {
  const TestDir scratch_p("plat");
  fs::path p = scratch_p / "slzpack-plat-read-at";
  ASSERT_TRUE(write_text_file(p.string(), "0123456789"));
  FilePtr f = open_file(p.string(), "rb");
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fgetc(f.get()), '0');  // the stream has buffered the file

  struct Case {
    uint64_t position;
    size_t count;
    const char* expected;
  };
  const Case cases[] = {{5, 3, "567"}, {0, 10, "0123456789"}, {8, 5, "89"},
                        {10, 4, ""},   {99, 1, ""},           {uint64_t{1} << 63, 1, ""}};
  for (const Case& c : cases) {
    char buffer[16] = {};
    EXPECT_EQ(plat_read_at(f.get(), c.position, buffer, c.count), std::strlen(c.expected))
        << c.position;
    EXPECT_STREQ(buffer, c.expected) << c.position;
  }
  EXPECT_EQ(plat_tell(f.get()), 1);
  EXPECT_EQ(std::fgetc(f.get()), '1');
  f.reset();
  fs::remove(p);
}

TEST(Platform, ReadAtBeyondFourGiB) {
  const TestDir scratch_p("plat");
  fs::path p = scratch_p / "slzpack-plat-read-at-far";
  const uint64_t position = (uint64_t{1} << 32) + 7;
  {
    FilePtr f = open_file(p.string(), "wb");
    ASSERT_TRUE(f);
    make_sparse(f.get());
    ASSERT_TRUE(plat_seek(f.get(), position));
    ASSERT_TRUE(write_all(f.get(), "far", 3));
    ASSERT_TRUE(close_written(f));
  }
  FilePtr f = open_file(p.string(), "rb");
  ASSERT_TRUE(f);
  char buffer[8] = {};
  EXPECT_EQ(plat_read_at(f.get(), position - 1, buffer, 8), 4u);
  EXPECT_EQ(std::string(buffer, 4), std::string("\0far", 4));
  EXPECT_EQ(plat_tell(f.get()), 0);
  f.reset();
  fs::remove(p);
}

TEST(Platform, SeekRefusesPositionsPastTheSignedRange) {
  FilePtr f(std::tmpfile());
  ASSERT_TRUE(f);
  EXPECT_FALSE(plat_seek(f.get(), uint64_t{1} << 63));
  EXPECT_EQ(plat_tell(f.get()), 0);
}

TEST(Platform, MakeDirAcceptsExisting) {
  const TestDir scratch_d("plat");
  fs::path d = scratch_d / "slzpack-plat-mkdir";
  EXPECT_TRUE(plat_make_dir(d.string().c_str()));
  EXPECT_TRUE(plat_make_dir(d.string().c_str()));
  EXPECT_TRUE(fs::is_directory(d));
  fs::remove_all(d);
}

TEST(Platform, MakeDirRefusesAFileOfThatName) {
  const TestDir scratch_p("plat");
  fs::path p = scratch_p / "slzpack-plat-mkdir-file";
  {
    FilePtr f = open_file(p.string(), "wb");
    ASSERT_TRUE(f);
  }
  EXPECT_FALSE(plat_make_dir(p.string().c_str()));
  EXPECT_TRUE(fs::is_regular_file(p));
  fs::remove(p);
}

TEST(Platform, LocaleLeavesIntegerOutputAlone) {
  std::string before = std::setlocale(LC_ALL, nullptr);
  bool host_knows_russian = std::setlocale(LC_ALL, "Russian") != nullptr;
  std::setlocale(LC_ALL, before.c_str());

  plat_set_locale();
  std::string now = std::setlocale(LC_ALL, nullptr);
  if (host_knows_russian) {
    EXPECT_NE(now.find("Russian"), std::string::npos) << now;
  } else {
    EXPECT_EQ(now, before);
  }
#ifdef _WIN32
  EXPECT_TRUE(host_knows_russian) << "the Windows runtime knows \"Russian\"";
#endif
  char text[32];
  std::snprintf(text, sizeof text, "%05i|%02i|%u", 12, 123, 4000000000u);
  EXPECT_STREQ(text, "00012|123|4000000000");
  std::setlocale(LC_ALL, before.c_str());
}

// One file however it is named; two files with equal bytes are two; a path
// that does not exist names nothing.
TEST(Platform, SameFileComparesFilesNotNames) {
  const TestDir scratch_dir("plat");
  const fs::path dir = scratch_dir / "same-file";
  fs::create_directories(dir / "sub");
  const std::string a = (dir / "a.bin").string();
  const std::string b = (dir / "b.bin").string();
  ASSERT_TRUE(write_text_file(a, "same bytes"));
  ASSERT_TRUE(write_text_file(b, "same bytes"));
  fs::create_hard_link(a, dir / "link.bin");
  struct Case {
    std::string first;
    std::string second;
    bool same;
  };
  const Case cases[] = {
      {a, a, true},
      {a, (dir / "sub" / ".." / "a.bin").string(), true},
      {a, (dir / "link.bin").string(), true},
      {a, b, false},
      {a, (dir / "missing.bin").string(), false},
      {(dir / "missing.bin").string(), (dir / "missing.bin").string(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat_same_file(c.first.c_str(), c.second.c_str()), c.same)
        << c.first << " " << c.second;
  }
  fs::remove_all(dir);
}

struct Utf16Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

std::u16string units(std::initializer_list<char16_t> list) { return std::u16string(list); }

// Both directions, each the other's inverse: every UTF-16 name (unpaired
// surrogates included, as Windows allows them) comes back unchanged.
TEST(Platform, Utf8AndUtf16CarryEveryName) {
  const Utf16Case cases[] = {
      {"empty", "", u""},
      {"ascii", "DATA.BIN", u"DATA.BIN"},
      {"cyrillic", "\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0", units({0x0418, 0x0433, 0x0440, 0x0430})},
      {"latin", "\xc3\xa9t\xc3\xa9", units({0x00e9, 't', 0x00e9})},
      {"japanese", "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf", units({0x30c7, 0x30fc, 0x30bf})},
      {"last two-byte and first three-byte", "\xdf\xbf\xe0\xa0\x80", units({0x07ff, 0x0800})},
      {"beside the surrogates", "\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf",
       units({0xd7ff, 0xe000, 0xffff})},
      {"pair",
       "a\xf0\x9d\x84\x9e"
       "b",
       units({'a', 0xd834, 0xdd1e, 'b'})},
      {"highest", "\xf4\x8f\xbf\xbf", units({0xdbff, 0xdfff})},
      {"lone high", "\xed\xa0\x80x", units({0xd800, 'x'})},
      {"lone low", "x\xed\xbf\xbf", units({'x', 0xdfff})},
      {"low before high", "\xed\xb0\x80\xed\xa0\x80", units({0xdc00, 0xd800})},
      {"high at the end", "\xf0\x9f\x98\x80\xed\xa0\xbd", units({0xd83d, 0xde00, 0xd83d})},
  };
  for (const Utf16Case& c : cases) {
    EXPECT_EQ(to_hex(bytes_of(utf16_to_utf8(c.utf16))), to_hex(bytes_of(c.utf8))) << c.name;
    EXPECT_TRUE(utf8_to_utf16(c.utf8) == c.utf16) << c.name;
  }
}

// Bytes that are no UTF-8 read as U+FFFD, one for each byte that starts no
// well-formed sequence; what follows is read as usual.
TEST(Platform, BytesThatAreNoUtf8ReadAsReplacement) {
  const char16_t bad = 0xfffd;
  const Utf16Case cases[] = {
      {"stray continuation",
       "a\x80"
       "b",
       units({'a', bad, 'b'})},
      {"invalid lead", "\xff\xfe", units({bad, bad})},
      {"overlong slash", "\xc0\xaf", units({bad, bad})},
      {"overlong three-byte", "\xe0\x80\xaf", units({bad, bad, bad})},
      {"past U+10FFFF", "\xf4\x90\x80\x80", units({bad, bad, bad, bad})},
      {"cut at the end", "a\xe3\x83", units({'a', bad, bad})},
      {"cut by ASCII",
       "\xe3\x83"
       "a",
       units({bad, bad, 'a'})},
      {"five-byte lead", "\xf8\x88\x80\x80\x80", units({bad, bad, bad, bad, bad})},
  };
  for (const Utf16Case& c : cases) EXPECT_TRUE(utf8_to_utf16(c.utf8) == c.utf16) << c.name;
}

// Names come out of a listing as the open calls take them, in any script.
TEST(Platform, ListingGivesNamesThatOpen) {
  const TestDir scratch_d("plat");
  const fs::path d = scratch_d / "slzpack-plat-list";
  const std::string dir = d.string();
  ASSERT_TRUE(plat_make_dir(dir.c_str()));
  const std::vector<std::string> created = {"\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0",
                                            "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf.tm2",
                                            "j\xc3\xa9u x", "plain.bin"};
  for (const std::string& name : created)
    ASSERT_TRUE(write_text_file(dir + "/" + name, name)) << name;
  ASSERT_TRUE(plat_make_dir((dir + "/sub \xd0\xb4").c_str()));
  std::vector<std::string> names;
  ASSERT_EQ(plat_list_names(dir.c_str(), names), DirListing::Listed);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = created;
  expected.push_back("sub \xd0\xb4");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const std::string& name : created) {
    FilePtr f = open_file(dir + "/" + name, "rb");
    std::vector<uint8_t> data;
    EXPECT_TRUE(f && read_whole_file(f.get(), data)) << name;
    f.reset();
    EXPECT_EQ(data, bytes_of(name)) << name;
    EXPECT_TRUE(plat_remove_file((dir + "/" + name).c_str())) << name;
  }
  EXPECT_EQ(plat_list_names((dir + "/none").c_str(), names), DirListing::Missing);
  EXPECT_TRUE(names.empty());
  fs::remove_all(d);
}

// What goes to a redirected standard output is the UTF-8 as given, split
// sequences and all, in order with what printf wrote before. (The capture
// reads back in text mode, so CR LF shows as "\n" on Windows; the
// end-to-end tests see the raw bytes.)
TEST(Platform, RedirectedOutputIsTheUtf8AsGiven) {
  testing::internal::CaptureStdout();
  std::printf("printf ");
  plat_write_stdout("\n\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0\\\xe3\x83\x87");
  plat_write_stdout("\xe3");
  plat_write_stdout("\x83\xbc.BIN\n");
  const bool flushed = plat_flush_stdout();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(flushed);
  EXPECT_EQ(to_hex(bytes_of(out)),
            to_hex(bytes_of(
                "printf \n\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0\\\xe3\x83\x87\xe3\x83\xbc.BIN\n")));
}

}  // namespace
