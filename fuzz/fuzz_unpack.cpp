// unpack and pack on an arbitrary BIN/TBL pair, in a scratch directory.
//
// Input: a little-endian u16 n, then n bytes of TBL (fewer when the input
// ends first), then the BIN, the rest of the input. Every file that unpack
// extracts goes into DATA_FILES as the replacement for its entry, and pack
// runs on the same pair, with one thread and with several. Checked:
//   - the inputs stay byte-identical, and nothing but the expected names
//     appears in the scratch directory;
//   - a pack that fails leaves no new pair;
//   - the thread count changes neither whether pack succeeds nor its pair;
//   - when unpack did its whole job, pack does too, unpacking the new pair
//     gives every entry's content back under the same index, and packing
//     the new pair from those files reproduces it byte for byte.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "archive/archive.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

// Enough to run jobs ahead of the consumer and out of order.
constexpr unsigned kThreads = 4;

struct Extracted {
  std::string extension;
  Bytes content;
};

// Extracted files by entry index: below `dir`, every file is named by its
// index and extension (TIM2/00012.tm2, 07.mpg).
std::map<int, Extracted> extracted_by_index(const std::string& dir) {
  std::map<int, Extracted> out;
  for (auto& [path, content] : files_below(dir)) {
    const fs::path p(path);
    const std::string stem = p.stem().string();
    if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos) {
      fuzz_fail("unpack wrote a file not named by an index: " + dir + "/" + path);
    }
    const int index = std::stoi(stem);
    if (out.count(index)) fuzz_fail("unpack wrote entry " + stem + " twice");
    out[index] = {p.extension().string(), content};
  }
  return out;
}

// Puts every extracted file into the replacement directory `dir`.
void offer_as_replacements(const std::map<int, Extracted>& extracted, const std::string& dir) {
  fs::create_directory(dir);
  for (const auto& [index, file] : extracted) {
    char name[32];
    std::snprintf(name, sizeof name, "/%05i", index);
    put_file(dir + name + file.extension, file.content);
  }
}

void check_names(const std::set<std::string>& allowed) {
  for (const std::string& name : top_level_names()) {
    if (!allowed.count(name)) fuzz_fail("unexpected name in the scratch directory: " + name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  scratch_init(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t tbl_length = 0;
  size_t at = 0;
  if (size >= 2) {
    tbl_length = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    at = 2;
  }
  const std::span<const uint8_t> tbl(data + at, tbl_length);
  const std::span<const uint8_t> bin(data + at + tbl_length, size - at - tbl_length);

  scratch_enter();
  put_file("DATA.TBL", tbl);
  put_file("DATA.BIN", bin);

  const bool unpacked = unpack_archive("DATA.BIN", "DATA.TBL", 1);
  const std::map<int, Extracted> extracted = extracted_by_index("DATA");
  offer_as_replacements(extracted, "DATA_FILES");
  // list reads what unpack reads; check decodes every stream as unpack
  // does and must take every file unpack wrote.
  if (unpacked && !list_archive("DATA.BIN", "DATA.TBL"))
    fuzz_fail("list fails where unpack did not");
  if (check_archive("DATA.BIN", "DATA.TBL") != unpacked) {
    fuzz_fail(unpacked ? "check fails on a pair that unpack read whole, with its files"
                       : "check passes a pair that unpack could not read whole");
  }
  const bool packed = pack_archive("DATA.BIN", "DATA.TBL", 1);
  if (packed) {
    const Bytes one_bin = get_file("new_DATA.BIN");
    const Bytes one_tbl = get_file("new_DATA.TBL");
    fs::remove("new_DATA.BIN");
    fs::remove("new_DATA.TBL");
    if (!pack_archive("DATA.BIN", "DATA.TBL", kThreads)) fuzz_fail("pack fails with threads only");
    if (get_file("new_DATA.BIN") != one_bin || get_file("new_DATA.TBL") != one_tbl) {
      fuzz_fail("pack writes another pair with threads");
    }
  } else if (pack_archive("DATA.BIN", "DATA.TBL", kThreads)) {
    fuzz_fail("pack succeeds with threads only");
  }

  const Bytes tbl_copy(tbl.begin(), tbl.end());
  const Bytes bin_copy(bin.begin(), bin.end());
  if (get_file("DATA.TBL") != tbl_copy) fuzz_fail("DATA.TBL changed");
  if (get_file("DATA.BIN") != bin_copy) fuzz_fail("DATA.BIN changed");
  check_names({"DATA.BIN", "DATA.TBL", "DATA/", "DATA_FILES/", "new_DATA.BIN", "new_DATA.TBL"});
  if (!packed && (fs::exists("new_DATA.BIN") || fs::exists("new_DATA.TBL"))) {
    fuzz_fail("a failed pack left new output behind");
  }
  if (unpacked && !packed) fuzz_fail("pack failed on a pair that unpack read whole");

  if (unpacked) {
    if (fs::file_size("new_DATA.TBL") != tbl_length / 8 * 8) {
      fuzz_fail("the new TBL has another number of records");
    }
    if (!unpack_archive("new_DATA.BIN", "new_DATA.TBL", kThreads)) {
      fuzz_fail("the new pair does not unpack");
    }
    const std::map<int, Extracted> again = extracted_by_index("new_DATA");
    if (again.size() != extracted.size()) fuzz_fail("the new pair holds another number of files");
    for (const auto& [index, file] : extracted) {
      auto it = again.find(index);
      if (it == again.end() || it->second.content != file.content) {
        fuzz_fail("entry " + std::to_string(index) + " changed through pack");
      }
    }
    offer_as_replacements(again, "new_DATA_FILES");
    if (!pack_archive("new_DATA.BIN", "new_DATA.TBL", kThreads)) {
      fuzz_fail("the new pair does not pack");
    }
    if (get_file("new_new_DATA.BIN") != get_file("new_DATA.BIN") ||
        get_file("new_new_DATA.TBL") != get_file("new_DATA.TBL")) {
      fuzz_fail("packing a packed pair with its own files changes it");
    }
  }
  scratch_leave();
  return 0;
}
