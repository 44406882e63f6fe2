// slz: decodes or encodes one SLZ stream held in a file, for streams found
// outside archives.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/failure.h"
#include "common/file_io.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/progress.h"
#include "common/work_queue.h"
#include "slz/slz.h"
#include "stored/stored_failure.h"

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
bool parse_type(const std::string& text, int& type) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, type);
  return error == std::errc() && stop == end && type >= 0 && type <= 255;
}

Failure read_input(const std::string& path, std::vector<uint8_t>& data) {
  FilePtr f = open_file(path, "rb");
  if (!f) return open_failure(path);
  if (!read_whole_file(f.get(), data)) return Failure::cant_read(path);
  return {};
}

// A failed write leaves no partial file behind.
Failure write_output(const std::string& path, std::span<const uint8_t> data) {
  OutputFile out(path);
  if (Failure f = out.create()) return f;
  const bool written = write_all(out.file(), data);
  if (Failure f = out.finish(written ? Failure{} : Failure::cant_write(path))) return f;
  print_format("\n%s", path.c_str());
  return {};
}

// The decoded stream goes a piece at a time into a temporary file beside
// OUT, which takes OUT's place only once the stream has
// proved whole: memory stays a few hundred KiB for a stream of any size, an
// old OUT survives a damaged stream, and IN may be OUT (slz d s s), since IN
// is read to its end before OUT changes. The temporary file is made at the
// first decoded byte, so a stream whose header is damaged leaves no trace.
Failure decode_file(const std::string& in_path, const std::string& out_path) {
  FilePtr in = open_file(in_path, "rb");
  if (!in) return open_failure(in_path);
  // Refused now: the rename at the end would put the file in the place of
  // a FIFO, a device or a link to one instead of writing into it.
  if (plat_path_exists(out_path.c_str()) && !plat_is_regular_file(out_path.c_str())) {
    return open_failure(out_path);
  }
  OutputFile out(out_path);
  const int64_t length = plat_file_length(in.get());
  uint8_t head[kSlzMagicSize + kSlzHeaderSize];
  const size_t head_size = static_cast<size_t>(std::clamp<int64_t>(length, 0, sizeof head));
  if (length < 0 || !read_exact(in.get(), head, head_size)) {
    return Failure::cant_read(in_path);
  }
  SlzHeader header;
  size_t body_offset = 0;
  if (!slz_parse_header({head, head_size}, header, body_offset)) {
    return damaged_stream(in_path);
  }
  if (!plat_seek(in.get(), body_offset)) return Failure::cant_read(in_path);

  Failure written;
  Progress progress(static_cast<uint64_t>(length) - body_offset, ProgressUnit::Bytes);
  auto read = [&](uint8_t* data, size_t count) {
    progress_add(progress, 0, count);
    return read_exact(in.get(), data, count);
  };
  auto write = [&](std::span<const uint8_t> data) {
    if (!out.created()) written = out.create();
    if (!written && !write_all(out.file(), data)) written = Failure::cant_write(out_path);
    return !written;
  };
  SlzChunkScratch scratch;
  const SlzChunkStatus status = slz_decompress_chunked(
      header, static_cast<uint64_t>(length) - body_offset, read, write, scratch);
  in.reset();
  switch (status) {
    case SlzChunkStatus::Damaged:
      return damaged_stream(in_path);
    case SlzChunkStatus::ReadFailed:
      return Failure::cant_read(in_path);
    case SlzChunkStatus::WriteFailed:
      return written;
    case SlzChunkStatus::Ok:
      break;
  }
  // An empty output has had no byte to make the file.
  if (!out.created()) {
    if (Failure f = out.create()) return f;
  }
  if (Failure f = out.finish()) return f;
  print_format("\n%s", out_path.c_str());
  return {};
}

// How often the encode's count is looked at while the line is shown.
constexpr auto kEncodePoll = std::chrono::milliseconds(100);

// The encode on a thread of its own while this one draws the line from the
// count it keeps. False, with `stream` untouched, when no thread could be
// had: the caller then encodes as redirected. An allocation failure on that
// thread becomes `no_memory`, since it cannot unwind into run().
bool build_stream_shown(std::span<const uint8_t> input, int type, unsigned threads,
                        std::vector<uint8_t>& stream, bool& built, bool& no_memory) {
  std::atomic<uint64_t> encoded{0};
  std::atomic<bool> ended{false};
  auto encode = [&] {
    try {
      built = slz_build_stream(input, type, stream, threads, &encoded);
    } catch (const std::bad_alloc&) {
      no_memory = true;
    }
    ended.store(true, std::memory_order_release);
  };
  Progress progress(input.size(), ProgressUnit::Bytes, true);
  std::thread worker;
  try {
    worker = std::thread(encode);
  } catch (const std::system_error&) {
    return false;
  }
  uint64_t shown = 0;
  while (!ended.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(kEncodePoll);
    const uint64_t now = encoded.load(std::memory_order_relaxed);
    progress_add(progress, 0, now - shown);
    progress_check(progress);
    shown = now;
  }
  worker.join();
  return true;
}

Failure encode_file(int type, const std::string& in_path, const std::string& out_path) {
  std::vector<uint8_t> input;
  if (Failure f = read_input(in_path, input)) return f;
  std::vector<uint8_t> stream;
  // One stream alone: it may take every core (the bytes are the same).
  const unsigned threads = work_queue_threads(0);
  bool built = false;
  bool no_memory = false;
  if (!plat_stdout_is_terminal() ||
      !build_stream_shown(input, type, threads, stream, built, no_memory)) {
    built = slz_build_stream(input, type, stream, threads);
  }
  if (no_memory) return Failure::no_memory(in_path);
  if (!built) return stream_too_large(in_path);
  return write_output(out_path, stream);
}

int run(const std::vector<std::string>& args) {
  // A closed pipe on standard output never ends a run half-way.
  plat_ignore_sigpipe();
  Failure f;
  int type = 0;
  const bool decode = args.size() == 4 && args[1] == "d";
  if (!decode && !(args.size() == 5 && args[1] == "c" && parse_type(args[2], type))) {
    print_usage();
    flush_output();
    return kExitUsage;
  }
  const std::string& in_path = decode ? args[2] : args[3];
  // An allocation failure anywhere ends the run here, its output file removed
  // as the stack unwinds.
  try {
    f = decode ? decode_file(in_path, args[3]) : encode_file(type, in_path, args[4]);
  } catch (const std::bad_alloc&) {
    f = Failure::no_memory(in_path);
  }
  print_failure(f);
  print_text("\n");
  const bool flushed = flush_output();
  return !f && flushed ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  int status = kExitFailed;
  // run() catches the allocation failures of its work; this one is reading
  // the arguments.
  try {
    status = run(plat_arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    print_no_memory_before_mode(argc > 3 && std::string_view(argv[1]) == "c" ? argv[3]
                                : argc > 2                                   ? argv[2]
                                                                             : "");
  }
  plat_wait_if_own_console();
  return status;
}
