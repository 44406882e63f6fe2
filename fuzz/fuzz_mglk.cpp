// unmglk then mglk on an arbitrary container, in a scratch directory.
//
// Input: the container, written as x.mglk. unmglk extracts it into x/, and
// mglk rebuilds it from those files, with one thread and with several.
// Checked:
//   - nothing but x.mglk and files named like resources in x/ is left in
//     the scratch directory (no temporary file either);
//   - the container is byte-identical unless mglk reports success;
//   - the thread count changes neither whether mglk succeeds nor what it
//     writes;
//   - when both runs did their whole job, a second mglk from the same files
//     gives the same container again, and it extracts to the same files;
//     unless a nested pack held a piece that is no stream: such a piece is
//     carried over as stored bytes, and behind its new neighbours it may
//     read as a stream.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/file_io.h"
#include "fixtures/mglk_fixtures.h"
#include "mglk/mglk.h"
#include "mglk/mglk_layout.h"
#include "scratch.h"
#include "slz/slz.h"

namespace fs = std::filesystem;

namespace {

// Enough to run jobs ahead of the consumer and out of order.
constexpr unsigned kThreads = 4;

// The names unmglk writes for x.mglk: whole entries and pieces.
const std::regex kResourceName(
    R"(x_[0-9]{2,}(_[0-9]{2,})?\.(rsce|dat|effe|tm2|anp|xgm|xgs|xgg|org|tmas))");

void check_names() {
  for (const std::string& name : top_level_names()) {
    if (name != "x.mglk" && name != "x/" && name != "again/") {
      fuzz_fail("unexpected name in the scratch directory: " + name);
    }
  }
  for (const auto& [name, content] : files_below("x")) {
    if (!std::regex_match(name, kResourceName)) fuzz_fail("unexpected file x/" + name);
  }
}

// Whether the piece at `offset` of a pack is an SLZ stream whose header and
// body lie inside the pack (a stored body is unpacked_size bytes long).
bool piece_is_stream(std::span<const uint8_t> pack, uint32_t offset) {
  if (offset > pack.size()) return false;
  SlzHeader header;
  size_t body_offset = 0;
  if (!slz_parse_header(pack.subspan(offset), header, body_offset)) return false;
  const uint64_t body = header.type == 0 ? header.unpacked_size : header.packed_size;
  return offset + body_offset + body <= pack.size();
}

MglkLayout layout_of(const std::string& path) {
  FilePtr f = open_file(path, "rb");
  MglkLayout layout;
  if (!f || load_mglk_layout(f.get(), "x.mglk", layout)) {
    fuzz_fail(path + " does not load");
  }
  return layout;
}

// True when every nested pack of the container at `path`, which is
// `container`, holds only streams.
bool pieces_all_streams(const std::string& path, const Bytes& container) {
  const MglkLayout layout = layout_of(path);
  auto streams_only = [&](const MglkEntry& e) {
    if (e.kind != EntryKind::Nested) return true;
    const std::span<const uint8_t> pack(container.data() + e.offset, e.length);
    const uint32_t count = load_u32le(pack.data());
    for (uint32_t k = 0; k < count; ++k) {
      if (!piece_is_stream(pack, load_u32le(pack.data() + 4 + 8 * k))) return false;
    }
    return true;
  };
  for (const MglkEntry& e : layout.indexed) {
    if (!streams_only(e)) return false;
  }
  for (const MglkEntry& e : layout.chained) {
    if (!streams_only(e)) return false;
  }
  return true;
}

// A rebuilt container loads, and its nested packs are in the written layout
// (their tables read independently of the program's own code).
void check_rebuilt(const std::string& path) {
  const MglkLayout layout = layout_of(path);
  const Bytes container = get_file(path);
  auto check = [&](const MglkEntry& e) {
    if (e.kind != EntryKind::Nested) return;
    const Bytes pack(container.begin() + e.offset, container.begin() + e.offset + e.length);
    const std::optional<std::vector<Bytes>> pieces = nested_pack_pieces(pack);
    if (!pieces || nested_pack_of(*pieces) != pack)
      fuzz_fail("a rebuilt nested pack is not in the written layout");
  };
  for (const MglkEntry& e : layout.indexed) check(e);
  for (const MglkEntry& e : layout.chained) check(e);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  scratch_init(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes container(data, data + size);
  scratch_enter();
  put_file("x.mglk", container);

  const bool extracted = unmglk_container("x.mglk");
  const std::map<std::string, Bytes> resources = files_below("x");
  const bool compare = extracted && pieces_all_streams("x.mglk", container);
  // list and check read what unmglk reads; check decodes every stream as
  // unmglk does and must take every file unmglk wrote.
  if (extracted && !list_container("x.mglk")) fuzz_fail("list fails where unmglk did not");
  if (check_container("x.mglk") != extracted) {
    fuzz_fail(extracted ? "check fails on a container that unmglk read whole, with its files"
                        : "check passes a container that unmglk could not read whole");
  }
  const bool rebuilt = mglk_container("x.mglk", 1);
  check_names();
  if (rebuilt) {
    check_rebuilt("x.mglk");
    const Bytes one = get_file("x.mglk");
    put_file("x.mglk", container);
    if (!mglk_container("x.mglk", kThreads)) fuzz_fail("mglk fails with threads only");
    if (get_file("x.mglk") != one) fuzz_fail("mglk writes another container with threads");
  } else if (mglk_container("x.mglk", kThreads)) {
    fuzz_fail("mglk succeeds with threads only");
  }
  check_names();
  if (!rebuilt && get_file("x.mglk") != container) fuzz_fail("a failed mglk changed the container");
  if (files_below("x") != resources) fuzz_fail("mglk changed a resource file");

  if (extracted && !rebuilt) fuzz_fail("mglk failed on a container that unmglk read whole");
  if (compare) {
    const Bytes once = get_file("x.mglk");
    if (!mglk_container("x.mglk", kThreads)) fuzz_fail("a rebuilt container does not rebuild");
    if (get_file("x.mglk") != once) fuzz_fail("a second rebuild from the same files differs");
    fs::create_directory("again");
    fs::rename("x.mglk", "again/x.mglk");
    fs::current_path("again");
    const bool again = unmglk_container("x.mglk");
    const std::map<std::string, Bytes> resources_again = files_below("x");
    fs::current_path("..");
    if (!again) fuzz_fail("the rebuilt container does not extract");
    if (resources_again != resources) fuzz_fail("the rebuilt container extracts to other files");
  }
  scratch_leave();
  return 0;
}
