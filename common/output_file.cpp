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

Failure output_create(OutputFile& out) {
  // A directory in the way would only refuse the rename at the end.
  if (!plat_is_directory(out.path.c_str())) {
    // A name in use (a leftover, or someone else's file or link) is passed
    // over, never opened.
    for (int attempt = 0; attempt < 100; ++attempt) {
      out.temp = output_temp_name(out.path);
      bool exists = false;
      out.file.reset(plat_create_new(out.temp.c_str(), exists));
      if (out.file) {
        out.created = true;
        return {};
      }
      if (!exists) break;
    }
  }
  out.temp.clear();
  return failure(FailureKind::CantOpen, out.path);
}

Failure output_close(OutputFile& out, bool sync) {
  const bool synced = !sync || (out.file && plat_sync(out.file.get()));
  if (close_written(out.file) && synced) return {};
  return failure(FailureKind::CantWrite, out.path);
}

Failure output_commit(OutputFile& out) {
  if (!plat_replace_file(out.temp.c_str(), out.path.c_str())) {
    return {FailureKind::CantReplace, out.path, -1, -1, out.temp};
  }
  out.committed = true;
  return {};
}

void output_discard(OutputFile& out) {
  out.file.reset();
  if (out.created && !out.committed) plat_remove_file(out.temp.c_str());
  out.created = false;
}

void output_fail(OutputFile& out) {
  output_discard(out);
  if (!out.committed && !plat_is_directory(out.path.c_str())) plat_remove_file(out.path.c_str());
}
