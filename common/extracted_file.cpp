/*
 * Writes extracted content to a new file, or checks it against the regular file that already
 * stands at the path and leaves that one unchanged. Start settles which by setting `out` or
 * `earlier`; the content then goes through put piece by piece, in order, and finish gives the
 * result. A mismatch is kept in `differs`, so later calls report it without reading on.
 */
#include "common/extracted_file.h"

#include <algorithm>
#include <utility>

#include "common/paths.h"
#include "common/platform.h"

Failure extracted_file_start(ExtractedFile& file, std::string path, OutputOptions options) {
  file.path = std::move(path);
  if (!plat_is_regular_file(file.path.c_str())) {
    file.out.emplace(file.path, options);
    return {};
  }
  file.earlier = open_file(file.path, "rb");
  if (!file.earlier) return open_failure(file.path);
  return {};
}

Failure extracted_file_put(ExtractedFile& file, std::span<const uint8_t> data) {
  if (file.out) {
    if (write_all(file.out->file(), data)) return {};
    return Failure::cant_write(file.path);
  }
  if (!file.earlier) return {};
  if (file.differs) return kept_differing(file.path);
  file.compared.resize(std::max(file.compared.size(), data.size()));
  const size_t got = std::fread(file.compared.data(), 1, data.size(), file.earlier.get());
  if (got < data.size() && std::ferror(file.earlier.get())) return Failure::cant_read(file.path);
  // The short read is tested first: `compared` may still hold bytes of a previous, larger piece
  // beyond `got`.
  if (got < data.size() || !std::equal(data.begin(), data.end(), file.compared.begin())) {
    file.differs = true;
    return kept_differing(file.path);
  }
  return {};
}

Failure extracted_file_finish(ExtractedFile& file, const Failure& content) {
  if (file.out) return file.out->finish(content);
  // A failure of the content comes before any difference found.
  if (!file.earlier || content) return content;
  if (file.differs) return kept_differing(file.path);
  // Equal so far: equal only if the earlier file ends here too.
  const bool longer = std::fgetc(file.earlier.get()) != EOF;
  // fgetc returns EOF for a read error too, so only ferror tells that from a true end.
  if (std::ferror(file.earlier.get())) return Failure::cant_read(file.path);
  file.earlier.reset();
  return longer ? kept_differing(file.path) : Failure{};
}

bool earlier_file_at(const DirSnapshot& listed, const std::string& path) {
  return may_hold(listed, std::string_view(path).substr(file_name_start(path))) &&
         plat_is_regular_file(path.c_str());
}
