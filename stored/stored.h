// Where the SLZ codec meets files, the same for archives and containers:
// a replacement file read and encoded as the old data was stored, and a
// range of an input decoded (or copied) into an output a piece at a time.
// The layer above both the codec and the host's files.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/file_io.h"
#include "common/work_queue.h"
#include "slz/slz.h"
#include "stored/stored_failure.h"

// How an entry or a piece stores its content.
struct StoredForm {
  bool stream = false;  // an SLZ stream; else the bytes as they are
  bool magic = false;   // the stream has "SLZ" in front of its header
  uint8_t type = 0;     // the stream's SLZ type
};

// Replacements read and encoded ahead of the writer hold at most this much.
constexpr uint64_t kEncodeAheadBudget = uint64_t{256} << 20;

// What a replacement of `length` bytes holds while it is encoded: the
// content and its new stored bytes together.
constexpr uint64_t replacement_cost(uint64_t length) {
  return length + slz_compress_bound(static_cast<size_t>(length)) + kSlzHeaderSize + kSlzMagicSize;
}

struct LoadedReplacement {
  Failure failure;
  std::vector<uint8_t> stored;  // the new stored bytes
  uint32_t content_length = 0;  // the file's length
};

// What a replacement may hold: content longer than `max_content` bytes is
// refused with `too_large`, and content the encoder cannot fit in a stream's
// 32-bit sizes with `cant_encode`.
struct ReplacementLimit {
  uint64_t max_content;
  Failure too_large;
  Failure cant_encode;
};

// Replacements up to this length are read and encoded in a loading
// thread's ReplacementScratch; longer ones get buffers of their own, freed
// with the job, so that no thread keeps more than a few MiB between jobs.
constexpr uint64_t kReplacementScratchKeep = uint64_t{1} << 20;

// One loading thread's buffers, reused from replacement to replacement:
// thousands of small jobs would otherwise each allocate, fault in and give
// back fresh memory, and every return of pages to the host stops every core
// that runs the process to flush its address translations.
struct ReplacementScratch {
  std::vector<uint8_t> content;
  std::vector<uint8_t> stream;
};

// Reads the replacement file `path` whole and makes its new stored bytes:
// encoded as `form` says, or unchanged when that is no stream. Memory and
// this one file only, and prints nothing, so that it can run on any thread;
// the encoder may use `threads` threads of its own. Memory that cannot be
// had is a NoMemory failure naming the file. The result is the same with
// any scratch; `scratch` is one thread's at a time.
LoadedReplacement load_replacement(const std::string& path, const StoredForm& form,
                                   const ReplacementLimit& limit, unsigned threads,
                                   ReplacementScratch& scratch);
LoadedReplacement load_replacement(const std::string& path, const StoredForm& form,
                                   const ReplacementLimit& limit, unsigned threads = 1);

// One replacement for the loading below to read and make stored bytes of.
struct ReplacementJob {
  std::string path;
  StoredForm form;
  uint64_t length = 0;  // the file's, as the plan found it
  ReplacementLimit limit;
};

// The replacements a rebuild takes, read and encoded by workers ahead of it
// in the order it takes them, each one from the moment its plan takes the
// file. The files are opened again to be read; names alone are kept, so
// that thousands of replacements hold no open files.
struct ReplacementLoading {
  std::mutex mutex;  // the plan adds to `jobs` while workers read them
  std::vector<ReplacementJob> jobs;
  // Threads each job's encoder may use, set once every job is known: no
  // job starts before that unless one per worker is known already.
  std::atomic<unsigned> share{1};
  std::vector<ReplacementScratch> scratch{};  // one per worker; outlives the workers
  OrderedResults<LoadedReplacement> results{};
};

// Starts the workers (none on one thread: a job is then loaded when it is
// taken), before any job is added.
void replacement_loading_start(ReplacementLoading& l, unsigned threads);
// Adds the next job; only the thread that started the loading adds.
void replacement_loading_add(ReplacementLoading& l, ReplacementJob job);
// Says there are no more jobs.
void replacement_loading_complete(ReplacementLoading& l, unsigned threads);

// One decoding or copying thread's memory, reused from range to range: a
// few hundred KiB however large the ranges.
struct RangeScratch {
  CopyBuffer copy;
  SlzChunkScratch decode;
};

// `size` bytes of the file `path` at `offset`: an SLZ stream, header first,
// when `stream` is set, else bytes stored as they are. `entry` names the
// range in a damage failure.
struct InputRange {
  const InputFile& input;
  uint64_t offset;
  uint64_t size;
  bool stream;
  int entry;
};

// Takes the next bytes of the content; a failure stops the decoding.
using ContentSink = std::function<Failure(std::span<const uint8_t> data)>;

// Whether the range holds no content: no bytes, or a stream whose header
// gives an unpacked size of 0 (what unpack and unmglk write as an empty
// file). Reads only the header; CantRead for the input.
Failure range_content_empty(const InputRange& in, bool& empty);

// Gives `sink` the range's content in order, decoded when it is a stream.
// Reads with plat_read_at, so that threads may share one input, and only
// inside the range. CantRead for the input, DamagedEntryStream when the
// stream does not decode to what its header says (what the sink was given
// must then be discarded), or the sink's own failure.
Failure decode_range(const InputRange& in, const ContentSink& sink, RangeScratch& scratch);
