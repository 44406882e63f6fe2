#include "common/output_file.h"

#include "common/platform.h"

OutputFile::~OutputFile() { output_discard(*this); }

Failure output_create(OutputFile& out) {
  out.file = open_file(output_written_path(out), "wb");
  if (!out.file) return open_failure(output_written_path(out));
  out.created = true;
  return {};
}

Failure output_close(OutputFile& out, bool sync) {
  const bool synced = !sync || (out.file && plat_sync(out.file.get()));
  if (close_written(out.file) && synced) return {};
  return failure(FailureKind::CantWrite, output_written_path(out));
}

Failure output_commit(OutputFile& out) {
  if (!out.temp.empty() && !plat_replace_file(out.temp.c_str(), out.path.c_str())) {
    return {FailureKind::CantReplace, out.path, -1, -1, out.temp};
  }
  out.committed = true;
  return {};
}

void output_discard(OutputFile& out) {
  out.file.reset();
  if (out.created && !out.committed) plat_remove_file(output_written_path(out).c_str());
  out.created = false;
}
