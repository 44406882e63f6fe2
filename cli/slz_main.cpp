// slz: decodes or encodes one SLZ stream held in a file, for streams found
// outside archives.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "common/file_io.h"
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

bool decode_file(const std::string& in_path, const std::string& out_path) {
  std::vector<uint8_t> stream;
  if (!read_input(in_path, stream)) return false;
  SlzDecoded decoded = slz_decompress(stream);
  if (decoded.status != SlzStatus::Ok) {
    std::printf("\nDamaged SLZ stream in %s", in_path.c_str());
    return false;
  }
  return write_output(out_path, decoded.data);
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
