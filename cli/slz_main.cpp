// slz: decodes or encodes one SLZ stream held in a file, for streams found
// outside archives.
#include <charconv>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "common/console.h"
#include "common/failure.h"
#include "common/file_io.h"
#include "common/output_file.h"
#include "common/platform.h"
#include "slz/slz.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void print_usage() {
  print_text(
      "\nUsage: slz  d  IN OUT         decode an SLZ stream (with or without \"SLZ\" in front)");
  print_text("\nUsage: slz  c  TYPE IN OUT    encode IN as a stream of TYPE 0..255");
  print_text("\n");
}

// Decimal 0..255 and nothing else.
bool parse_type(const char* text, int& type) {
  const char* end = text + std::strlen(text);
  if (text == end) return false;
  auto [stop, error] = std::from_chars(text, end, type);
  return error == std::errc() && stop == end && type >= 0 && type <= 255;
}

Failure read_input(const std::string& path, std::vector<uint8_t>& data) {
  FilePtr f = open_file(path, "rb");
  if (!f) return failure(FailureKind::CantOpen, path);
  if (!read_whole_file(f.get(), data)) return failure(FailureKind::CantRead, path);
  return {};
}

// A failed write leaves no partial file behind.
Failure write_output(const std::string& path, std::span<const uint8_t> data) {
  OutputFile out(path);
  if (Failure f = output_create(out)) return f;
  if (!write_all(out.file.get(), data)) return failure(FailureKind::CantWrite, path);
  if (Failure f = output_close(out)) return f;
  if (Failure f = output_commit(out)) return f;
  print_format("\n%s", path.c_str());
  return {};
}

Failure decode_file(const std::string& in_path, const std::string& out_path) {
  std::vector<uint8_t> stream;
  if (Failure f = read_input(in_path, stream)) return f;
  SlzDecoded decoded = slz_decompress(stream);
  if (decoded.status != SlzStatus::Ok) return failure(FailureKind::DamagedStream, in_path);
  return write_output(out_path, decoded.data);
}

Failure encode_file(int type, const std::string& in_path, const std::string& out_path) {
  std::vector<uint8_t> input;
  if (Failure f = read_input(in_path, input)) return f;
  std::vector<uint8_t> stream;
  // One stream alone: it may take every core (the bytes are the same).
  if (!slz_build_stream(input, type, stream, 0))
    return failure(FailureKind::StreamTooLarge, in_path);
  return write_output(out_path, stream);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output never ends a run half-way.
  plat_ignore_sigpipe();
  Failure f;
  int type = 0;
  const bool decode = argc == 4 && std::strcmp(argv[1], "d") == 0;
  if (!decode && !(argc == 5 && std::strcmp(argv[1], "c") == 0 && parse_type(argv[2], type))) {
    print_usage();
    flush_output();
    return kExitUsage;
  }
  const std::string in_path = decode ? argv[2] : argv[3];
  // An allocation failure anywhere ends the run here, its output file removed
  // as the stack unwinds.
  try {
    f = decode ? decode_file(in_path, argv[3]) : encode_file(type, in_path, argv[4]);
  } catch (const std::bad_alloc&) {
    f = failure(FailureKind::NoMemory, in_path);
  }
  print_failure(f);
  print_text("\n");
  const bool flushed = flush_output();
  return !f && flushed ? kExitOk : kExitFailed;
}
