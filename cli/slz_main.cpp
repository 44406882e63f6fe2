// slz: decodes or encodes one SLZ stream held in a file, for streams found
// outside archives.
#include <charconv>
#include <span>
#include <string>
#include <string_view>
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
  plat_write_stdout("\nUsage: slz  d  IN OUT         decode an SLZ stream (with or without \"SLZ\" in front)");
  plat_write_stdout("\nUsage: slz  c  TYPE IN OUT    encode IN as a stream of TYPE 0..255");
  plat_write_stdout("\n");
}

// One message: `text`, then the path.
void print_with_path(std::string_view text, const std::string& path) {
  std::string line(text);
  line += path;
  plat_write_stdout(line);
}

// Decimal 0..255 and nothing else.
bool parse_type(const std::string& text, int& type) {
  const char* end = text.data() + text.size();
  if (text.empty()) return false;
  auto [stop, error] = std::from_chars(text.data(), end, type);
  return error == std::errc() && stop == end && type >= 0 && type <= 255;
}

bool read_input(const std::string& path, std::vector<uint8_t>& data) {
  FilePtr f = open_file(path, "rb");
  if (!f) {
    print_with_path("\nCan't open file ", path);
    return false;
  }
  if (!read_whole_file(f.get(), data)) {
    print_with_path("\nCan't read file ", path);
    return false;
  }
  return true;
}

// A failed write leaves no partial file behind.
bool write_output(const std::string& path, std::span<const uint8_t> data) {
  FilePtr f = open_file(path, "wb");
  if (!f) {
    print_with_path("\nCan't open file ", path);
    return false;
  }
  bool ok = write_all(f.get(), data);
  if (!close_written(f)) ok = false;
  if (!ok) {
    plat_remove_file(path.c_str());
    print_with_path("\nCan't write file ", path);
    return false;
  }
  print_with_path("\n", path);
  return true;
}

bool decode_file(const std::string& in_path, const std::string& out_path) {
  std::vector<uint8_t> stream;
  if (!read_input(in_path, stream)) return false;
  SlzDecoded decoded = slz_decompress(stream);
  if (decoded.status != SlzStatus::Ok) {
    print_with_path("\nDamaged SLZ stream in ", in_path);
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
    plat_write_stdout("\nFile " + in_path + " is too large for an SLZ stream");
    return false;
  }
  return write_output(out_path, stream);
}

int run(const std::vector<std::string>& args) {
  bool ok;
  int type = 0;
  if (args.size() == 4 && args[1] == "d") {
    ok = decode_file(args[2], args[3]);
  } else if (args.size() == 5 && args[1] == "c" && parse_type(args[2], type)) {
    ok = encode_file(type, args[3], args[4]);
  } else {
    print_usage();
    plat_flush_stdout();
    return kExitUsage;
  }
  plat_write_stdout("\n");
  if (!plat_flush_stdout()) ok = false;
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(plat_arguments(argc, argv));
  plat_wait_if_own_console();
  return status;
}
