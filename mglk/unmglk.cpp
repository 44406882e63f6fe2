// unmglk: every entry of a container into its own file in the directory
// named after the container, a nested pack into one file per piece.
#include <cstdio>
#include <utility>

#include "common/platform.h"
#include "mglk/mglk.h"
#include "mglk/mglk_layout.h"
#include "mglk/nested_pack.h"
#include "slz/slz.h"

namespace {

ExtractStatus extract_entry(FILE* container, const MglkEntry& entry, int number,
                            const ResourceNames& names) {
  std::vector<uint8_t> bytes;
  if (!read_entry_bytes(container, entry, bytes)) {
    std::printf("\nCan't read file %s", names.container.c_str());
    return ExtractStatus::Failed;
  }
  switch (entry.kind) {
    case EntryKind::Nested:
      return extract_nested_pack(bytes, names, number);
    case EntryKind::Slz: {
      SlzDecoded decoded = slz_decompress(bytes);
      if (decoded.status != SlzStatus::Ok) {
        // Left out rather than written half-decoded: the rebuild then keeps
        // the old entry.
        std::printf("\nDamaged SLZ stream in entry %i of %s", number, names.container.c_str());
        return ExtractStatus::Damaged;
      }
      bytes = std::move(decoded.data);
      break;
    }
    case EntryKind::Plain:
      break;
  }
  const std::string name = resource_file_name(names, number, std::nullopt, resource_extension(bytes));
  return write_resource_file(name, bytes) ? ExtractStatus::Ok : ExtractStatus::Failed;
}

}  // namespace

// Damaged data (an SLZ stream whose tokens do not match its header) is
// reported and its file left out, and the run goes on with the next entry,
// failing at the end; a file that cannot be read or written stops the run.
bool unmglk_container(const std::string& path) {
  const ResourceNames names = resource_names_of(path);
  FilePtr container;
  MglkLayout layout;
  if (!open_mglk_container(path, container, layout)) return false;

  if (!plat_make_dir(names.dir.c_str())) {
    std::printf("\nCan't create directory %s", names.dir.c_str());
    return false;
  }

  bool damaged = false;
  auto extract = [&](const MglkEntry& entry, int number) {
    const ExtractStatus status = extract_entry(container.get(), entry, number, names);
    if (status == ExtractStatus::Damaged) damaged = true;
    return status != ExtractStatus::Failed;
  };
  for (size_t i = 0; i < layout.indexed.size(); ++i) {
    if (!extract(layout.indexed[i], static_cast<int>(i))) return false;
  }
  for (size_t k = 0; k < layout.chained.size(); ++k) {
    if (!extract(layout.chained[k], chained_number(layout, k))) return false;
  }
  return !damaged;
}
