// slz: decodes or encodes one SLZ stream held in a file, for streams found
// outside archives.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/platform.h"
#include "slz/slz.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void print_usage() {
  std::printf("\nUsage: slz  d  IN OUT         decode an SLZ stream (with or without \"SLZ\" in front)");
  std::printf("\nUsage: slz  c  TYPE IN OUT    encode IN as a stream of TYPE 0..255");
  std::printf("\n");
}

// Decimal 0..255 and nothing else.
bool parse_type(const char* text, int& type) {
  const char* end = text + std::strlen(text);
  if (text == end) return false;
  auto [stop, error] = std::from_chars(text, end, type);
  return error == std::errc() && stop == end && type >= 0 && type <= 255;
}

bool read_input(const std::string& path, std::vector<uint8_t>& data) {
  FilePtr f = open_file(path, "rb");
  if (!f) {
    std::printf("\nCan't open file %s", path.c_str());
    return false;
  }
  if (!read_whole_file(f.get(), data)) {
    std::printf("\nCan't read file %s", path.c_str());
    return false;
  }
  return true;
}

// A failed write leaves no partial file behind.
bool write_output(const std::string& path, std::span<const uint8_t> data) {
  FilePtr f = open_file(path, "wb");
  if (!f) {
    std::printf("\nCan't open file %s", path.c_str());
    return false;
  }
  bool ok = write_all(f.get(), data);
  if (!close_written(f)) ok = false;
  if (!ok) {
    plat_remove_file(path.c_str());
    std::printf("\nCan't write file %s", path.c_str());
    return false;
  }
  std::printf("\n%s", path.c_str());
  return true;
}

// A temporary file made on first use and removed again unless it took the
// output's place.
struct TempOutput {
  std::string path;
  FilePtr file{};
  bool created = false;
  bool failed = false;

  ~TempOutput() {
    file.reset();
    if (created) plat_remove_file(path.c_str());
  }
  bool open() {
    if (!created && !failed) {
      file = open_file(path, "wb");
      created = file != nullptr;
      failed = !created;
    }
    return created;
  }
};

// Beside the output, so that putting it in the output's place is a rename
// within one directory; the same name as mglk's temporary file.
std::string temp_path_for(const std::string& path) {
  return path.substr(0, file_name_start(path)) + "$$$TEMP$$$";
}

// The decoded stream goes a piece at a time into a temporary file, which
// takes the output's place only once the stream has proved whole: memory
// stays a few hundred KiB for a stream of any size, an old output survives
// a damaged stream, and IN may be OUT (slz d s s), since IN is read to its
// end before OUT changes. The temporary file is made at the first decoded
// byte, so a stream whose header is damaged leaves no trace.
bool decode_file(const std::string& in_path, const std::string& out_path) {
  FilePtr in = open_file(in_path, "rb");
  if (!in) {
    std::printf("\nCan't open file %s", in_path.c_str());
    return false;
  }
  // Refused now: the rename at the end would put the file in the place of
  // a FIFO, a device or a link to one instead of writing into it.
  if (plat_path_exists(out_path.c_str()) && !plat_is_regular_file(out_path.c_str())) {
    std::printf("\nCan't open file %s", out_path.c_str());
    return false;
  }
  const std::string temp_path = temp_path_for(out_path);
  if (plat_same_file(temp_path.c_str(), in_path.c_str())) {
    std::printf("\nCan't write file %s: it would overwrite the input %s", temp_path.c_str(),
                in_path.c_str());
    return false;
  }
  const int64_t length = plat_file_length(in.get());
  uint8_t head[kSlzMagicSize + kSlzHeaderSize];
  const size_t head_size = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(length, 0), sizeof head));
  SlzHeader header;
  size_t body_offset = 0;
  if (length < 0 || !read_exact(in.get(), head, head_size)) {
    std::printf("\nCan't read file %s", in_path.c_str());
    return false;
  }
  if (!slz_parse_header({head, head_size}, header, body_offset)) {
    std::printf("\nDamaged SLZ stream in %s", in_path.c_str());
    return false;
  }
  if (!plat_seek(in.get(), body_offset)) {
    std::printf("\nCan't read file %s", in_path.c_str());
    return false;
  }

  TempOutput temp{temp_path};
  auto read = [&](uint8_t* data, size_t count) { return read_exact(in.get(), data, count); };
  auto write = [&](std::span<const uint8_t> data) { return temp.open() && write_all(temp.file.get(), data); };
  SlzChunkScratch scratch;
  const SlzChunkStatus status = slz_decompress_chunked(
      header, static_cast<uint64_t>(length) - body_offset, read, write, scratch);
  in.reset();
  switch (status) {
    case SlzChunkStatus::Damaged:
      std::printf("\nDamaged SLZ stream in %s", in_path.c_str());
      return false;
    case SlzChunkStatus::ReadFailed:
      std::printf("\nCan't read file %s", in_path.c_str());
      return false;
    case SlzChunkStatus::WriteFailed:
    case SlzChunkStatus::Ok:
      break;
  }
  // An empty output has had no byte to make the file.
  if (!temp.open()) {
    std::printf("\nCan't open file %s", temp_path.c_str());
    return false;
  }
  if (!close_written(temp.file) || status != SlzChunkStatus::Ok) {
    std::printf("\nCan't write file %s", temp_path.c_str());
    return false;
  }
  if (!plat_replace_file(temp_path.c_str(), out_path.c_str())) {
    std::printf("\nCan't replace file %s with %s", out_path.c_str(), temp_path.c_str());
    return false;
  }
  temp.created = false;
  std::printf("\n%s", out_path.c_str());
  return true;
}

bool encode_file(int type, const std::string& in_path, const std::string& out_path) {
  std::vector<uint8_t> input;
  if (!read_input(in_path, input)) return false;
  std::vector<uint8_t> stream;
  // One stream alone: it may take every core (the bytes are the same).
  if (!slz_build_stream(input, type, stream, 0)) {
    std::printf("\nFile %s is too large for an SLZ stream", in_path.c_str());
    return false;
  }
  return write_output(out_path, stream);
}

}  // namespace

int main(int argc, char** argv) {
  bool ok;
  int type = 0;
  if (argc == 4 && std::strcmp(argv[1], "d") == 0) {
    ok = decode_file(argv[2], argv[3]);
  } else if (argc == 5 && std::strcmp(argv[1], "c") == 0 && parse_type(argv[2], type)) {
    ok = encode_file(type, argv[3], argv[4]);
  } else {
    print_usage();
    std::fflush(stdout);
    return kExitUsage;
  }
  std::printf("\n");
  if (std::fflush(stdout) != 0) ok = false;
  return ok ? kExitOk : kExitFailed;
}
