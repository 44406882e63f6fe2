/*
 * Opens a BIN/TBL pair for the handlers, reads byte ranges and prints what failed. open_archive
 * fills one OpenedArchive step by step: both files, the BIN's length, the entry table, then the
 * compression marks. It stops at the first failure, prints it and returns false, so the archive is
 * complete only after true.
 */
#include "archive/archive_io.h"

#include "common/platform.h"

bool read_at(FILE* f, uint64_t offset, size_t count, std::vector<uint8_t>& out) {
  // Sized before the read, so after a failure out still has count bytes, whose content must not be
  // used.
  out.resize(count);
  return plat_seek(f, offset) && read_exact(f, out.data(), count);
}

void report_copy_failure(CopyStatus status, const std::string& source,
                         const std::string& destination) {
  switch (status) {
    case CopyStatus::Ok:
      break;
    case CopyStatus::ShortRead:
      std::printf("\nCan't read file %s", source.c_str());
      break;
    case CopyStatus::WriteFailed:
      std::printf("\nCan't write file %s", destination.c_str());
      break;
    case CopyStatus::NoMemory:
      std::printf("\nNot enough memory to copy from %s", source.c_str());
      break;
  }
}

bool open_archive(const std::string& bin_path, const std::string& tbl_path, const char* progress,
                  OpenedArchive& archive) {
  archive.tbl = open_file(tbl_path, "rb");
  if (!archive.tbl) {
    std::printf("\nCan't open file %s", tbl_path.c_str());
    return false;
  }
  archive.bin = open_file(bin_path, "rb");
  if (!archive.bin) {
    std::printf("\nCan't open file %s", bin_path.c_str());
    return false;
  }
  // Every read seeks first and then takes a known count, so a stream buffer
  // would only be refilled and copied through.
  std::setvbuf(archive.bin.get(), nullptr, _IONBF, 0);
  // Asked only after setvbuf, which must come before any other operation on the stream.
  const int64_t length = plat_file_length(archive.bin.get());
  if (length < 0) {
    std::printf("\nCan't read file %s", bin_path.c_str());
    return false;
  }
  archive.bin_length = static_cast<uint64_t>(length);
  const IndexResult index = load_archive_index(archive.tbl.get(), archive.bin_length, archive.entries);
  if (index.status != IndexStatus::Ok) {
    report_index_failure(index, bin_path, tbl_path);
    return false;
  }
  std::printf("%s", progress);
  // The probe needs each entry's offset and size, so the index must be loaded first.
  if (!probe_compression(archive.bin.get(), archive.entries)) {
    std::printf("\nCan't read file %s", bin_path.c_str());
    return false;
  }
  return true;
}
