#include "common/output_file.h"

#include <atomic>

#include "common/paths.h"
#include "common/platform.h"

namespace {

// Temporary names this process has handed out; threads make outputs at once.
std::atomic<uint64_t> g_temp_count{0};

}  // namespace

OutputFile::~OutputFile() { output_discard(*this); }

std::string output_temp_name(const std::string& path) {
  const size_t name = file_name_start(path);
  return path.substr(0, name) + kTempPrefix + path.substr(name) + "." +
         std::to_string(plat_process_id()) + "-" + std::to_string(++g_temp_count);
}

namespace {

// Creates the temporary file under a fresh name (a name in use, a leftover
// or someone else's file or link, is passed over, never opened).
bool create_named(OutputFile& out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    out.temp = output_temp_name(out.path);
    bool exists = false;
    out.file.reset(plat_create_new(out.temp.c_str(), exists));
    if (out.file) return true;
    if (!exists) break;
  }
  out.temp.clear();
  return false;
}

}  // namespace

Failure output_create(OutputFile& out) {
  // A directory in the way would only refuse the rename at the end, and a
  // FIFO, device or socket at the name is no place for data.
  if (!out.no_directory_at_path && plat_is_directory(out.path.c_str())) {
    return failure(FailureKind::CantOpen, out.path);
  }
  if (plat_is_special_file(out.path.c_str())) return failure(FailureKind::NotRegularFile, out.path);
  const size_t name = file_name_start(out.path);
  const std::string dir = name == 0 ? "." : out.path.substr(0, name);
  out.file.reset(plat_create_unnamed(dir.c_str(), [&] { return output_temp_name(out.path); }));
  out.unnamed = out.file != nullptr;
  if (out.unnamed || create_named(out)) {
    out.created = true;
    return {};
  }
  return failure(FailureKind::CantOpen, out.path);
}

Failure output_close(OutputFile& out, bool sync) {
  const Failure cant_write = failure(FailureKind::CantWrite, out.path);
  if (!out.file) return cant_write;
  // An unnamed file stays open: it is named through its descriptor.
  if (out.unnamed) {
    const bool flushed = sync ? plat_sync(out.file.get()) : std::fflush(out.file.get()) == 0;
    return flushed && std::ferror(out.file.get()) == 0 ? Failure{} : cant_write;
  }
  const bool synced = !sync || plat_sync(out.file.get());
  if (close_written(out.file) && synced) return {};
  return cant_write;
}

Failure output_commit(OutputFile& out) {
  if (out.unnamed) {
    bool exists = false;
    if (plat_name_file(out.file.get(), out.path.c_str(), exists)) {
      out.committed = true;
      out.file.reset();
      return {};
    }
    // Something has that name: the file is named beside it and takes its
    // place in one step, as a named temporary file does.
    for (int attempt = 0; exists && attempt < 100; ++attempt) {
      out.temp = output_temp_name(out.path);
      if (plat_name_file(out.file.get(), out.temp.c_str(), exists)) {
        out.unnamed = false;
        break;
      }
      out.temp.clear();
    }
    out.file.reset();
    if (out.unnamed) return failure(FailureKind::CantWrite, out.path);
  }
  if (!plat_replace_file(out.temp.c_str(), out.path.c_str())) {
    return {FailureKind::CantReplace, out.path, -1, -1, out.temp};
  }
  out.committed = true;
  return {};
}

void output_discard(OutputFile& out) {
  out.file.reset();  // an unnamed file goes with its descriptor
  if (out.created && !out.committed && !out.unnamed) plat_remove_file(out.temp.c_str());
  out.created = false;
}

void output_fail(OutputFile& out) {
  output_discard(out);
  if (!out.committed && !plat_is_directory(out.path.c_str())) plat_remove_file(out.path.c_str());
}
