#include "common/output_file.h"

#include <atomic>

#include "common/paths.h"
#include "common/platform.h"

namespace {

// Temporary names this process has handed out; threads make outputs at once.
std::atomic<uint64_t> g_temp_count{0};

}  // namespace

std::string output_temp_id() {
  return std::to_string(plat_process_id()) + "-" + std::to_string(++g_temp_count);
}

bool is_temp_id(std::string_view id) {
  const size_t dash = id.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == id.size()) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    if (i != dash && (id[i] < '0' || id[i] > '9')) return false;
  }
  return true;
}

bool has_temp_name_form(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  // The id holds no dot, so the last one ends the name it was given for.
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > prefix.size() && is_temp_id(name.substr(dot + 1));
}

std::string unfinished_name(std::string_view prefix, std::string_view name, std::string_view id) {
  // 255 bytes of UTF-8 are never more than the 255 UTF-16 units of Windows.
  constexpr size_t kNameMax = 255;
  const size_t fixed = prefix.size() + 1 + id.size();
  std::string out;
  out.reserve(kNameMax);
  out.append(prefix);
  if (fixed + name.size() <= kNameMax) {
    out.append(name);
  } else {
    // The middle goes: the start and the extension, which tell a BIN's
    // name from its TBL's, stay.
    auto inside = [&](size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
    const size_t room = kNameMax > fixed ? kNameMax - fixed : 0;
    size_t head = room / 2;
    while (head > 0 && inside(head)) --head;
    size_t tail = name.size() - (room - room / 2);
    while (tail < name.size() && inside(tail)) ++tail;
    out.append(name.substr(0, head)).append(name.substr(tail));
  }
  return out.append(".").append(id);
}

std::string output_temp_name(const std::string& path) {
  const size_t name = file_name_start(path);
  return path.substr(0, name) +
         unfinished_name(kTempPrefix, std::string_view(path).substr(name), output_temp_id());
}

OutputFile::OutputFile(std::string final_path, OutputOptions options)
    : path_(std::move(final_path)), options_(options) {}

OutputFile::~OutputFile() { discard(); }

// Creates the temporary file under a fresh name (a name in use, a leftover
// or someone else's file or link, is passed over, never opened).
bool OutputFile::create_named() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = plat_host_path(output_temp_name(path_));
    bool exists = false;
    file_.reset(plat_create_new(temp_.path.c_str(), exists));
    if (file_) return true;
    if (!exists) break;
  }
  temp_ = {};
  return false;
}

Failure OutputFile::create() {
  // A directory in the way would only refuse the rename at the end, and a
  // FIFO, device or socket at the name is no place for data.
  if (!options_.no_directory_at_path && plat_is_directory(path_.c_str())) {
    return Failure::cant_open(path_);
  }
  if (plat_is_special_file(path_.c_str())) return Failure::not_regular_file(path_);
  const size_t name = file_name_start(path_);
  const std::string dir = name == 0 ? "." : path_.substr(0, name);
  file_.reset(plat_create_unnamed(dir.c_str(), [&] { return output_temp_name(path_); }));
  unnamed_ = file_ != nullptr;
  if (unnamed_ || create_named()) {
    created_ = true;
    return {};
  }
  return Failure::cant_open(path_);
}

Failure OutputFile::close() {
  if (!file_) return Failure::cant_write(path_);
  // An unnamed file stays open: it is named through its descriptor.
  if (unnamed_) {
    const bool flushed = options_.sync ? plat_sync(file_.get()) : flush_file(file_.get());
    return flushed && std::ferror(file_.get()) == 0 ? Failure{} : Failure::cant_write(path_);
  }
  const bool synced = !options_.sync || plat_sync(file_.get());
  if (close_written(file_) && synced) return {};
  return Failure::cant_write(path_);
}

Failure OutputFile::commit() {
  if (unnamed_) {
    bool exists = false;
    if (plat_name_file(file_.get(), path_.c_str(), exists)) {
      committed_ = true;
      file_.reset();
      return {};
    }
    // Something has that name: the file is named beside it and takes its
    // place in one step, as a named temporary file does.
    for (int attempt = 0; exists && attempt < 100; ++attempt) {
      temp_ = plat_host_path(output_temp_name(path_));
      if (plat_name_file_at(file_.get(), temp_, exists)) {
        unnamed_ = false;
        break;
      }
      temp_ = {};
    }
    file_.reset();
    if (unnamed_) return Failure::cant_write(path_);
  }
  if (!plat_replace_file(temp_.path.c_str(), path_.c_str())) return Failure::cant_replace(path_);
  committed_ = true;
  return {};
}

bool OutputFile::name_new(const HostPath& name) {
  bool exists = false;
  const bool named = unnamed_ ? plat_name_file_at(file_.get(), name, exists)
                              : plat_move_new_at(temp_, name, exists);
  if (!named) return false;
  file_.reset();
  committed_ = true;
  return true;
}

Failure OutputFile::finish(const Failure& content) {
  Failure f = content;
  if (!f && !created_) f = Failure::cant_write(path_);
  if (!f) f = close();
  if (!f) f = commit();
  if (!f) return {};
  discard();
  return f;
}

void OutputFile::discard() {
  file_.reset();  // an unnamed file goes with its descriptor
  if (created_ && !committed_ && !unnamed_) plat_remove_at(temp_);
  created_ = false;
}
