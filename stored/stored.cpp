#include "stored/stored.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "common/platform.h"
#include "common/work_queue.h"

namespace {

// Stored bytes move through the copy buffer in pieces of this size.
constexpr size_t kRangePiece = 256 * 1024;

// The new stored bytes of `content` as `form` says, into `stored`; false
// when the encoder cannot fit them in a stream's 32-bit sizes. `content` is
// emptied once encoded when `free_content` is set, before the magic's insert
// may copy the stream.
bool encode_content(std::vector<uint8_t>& content, bool free_content, const StoredForm& form,
                    unsigned threads, std::vector<uint8_t>& stored) {
  if (!slz_build_stream(content, form.type, stored, work_queue_threads(threads))) return false;
  if (free_content) content = std::vector<uint8_t>();
  if (form.magic) stored.insert(stored.begin(), std::begin(kSlzMagic), std::end(kSlzMagic));
  return true;
}

LoadedReplacement load_whole(const std::string& path, const StoredForm& form,
                             const ReplacementLimit& limit, unsigned threads,
                             ReplacementScratch& scratch) {
  LoadedReplacement out;
  FilePtr file = open_file(path, "rb");
  if (!file) {
    out.failure = open_failure(path);
    return out;
  }
  // Measured before it is read: a file of many GiB must not be held first.
  const int64_t length = plat_file_length(file.get());
  if (length < 0) {
    out.failure = Failure::cant_read(path);
    return out;
  }
  if (static_cast<uint64_t>(length) > limit.max_content) {
    out.failure = limit.too_large;
    return out;
  }
  // A stream of a small file is encoded in the scratch and copied out at its
  // exact size; a large one, or stored content, is moved out whole.
  const bool reuse = form.stream && static_cast<uint64_t>(length) <= kReplacementScratchKeep;
  std::vector<uint8_t> own;
  std::vector<uint8_t>& content = reuse ? scratch.content : own;
  if (!read_whole_file(file.get(), content)) {
    out.failure = Failure::cant_read(path);
    return out;
  }
  file.reset();
  if (content.size() > limit.max_content) {
    out.failure = limit.too_large;
    return out;
  }
  out.content_length = static_cast<uint32_t>(content.size());
  if (!form.stream) {
    out.stored = std::move(content);
    return out;
  }
  if (!reuse || content.size() > kReplacementScratchKeep) {
    if (!encode_content(content, true, form, threads, out.stored)) out.failure = limit.cant_encode;
    return out;
  }
  if (!encode_content(content, false, form, threads, scratch.stream)) {
    out.failure = limit.cant_encode;
    return out;
  }
  out.stored.assign(scratch.stream.begin(), scratch.stream.end());
  return out;
}

}  // namespace

LoadedReplacement load_replacement(const std::string& path, const StoredForm& form,
                                   const ReplacementLimit& limit, unsigned threads,
                                   ReplacementScratch& scratch) {
  // One of the places besides the mode dispatch that meet an allocation
  // failure: a replacement is what a run holds most of, so the message can
  // name it.
  try {
    return load_whole(path, form, limit, threads, scratch);
  } catch (const std::bad_alloc&) {
    // A buffer that could not grow may be left half way: the next job
    // starts from none.
    scratch = ReplacementScratch();
    LoadedReplacement out;
    out.failure = Failure::no_memory(path);
    return out;
  }
}

LoadedReplacement load_replacement(const std::string& path, const StoredForm& form,
                                   const ReplacementLimit& limit, unsigned threads) {
  ReplacementScratch scratch;
  return load_replacement(path, form, limit, threads, scratch);
}

Failure range_content_empty(const InputRange& in, bool& empty) {
  empty = in.size == 0;
  if (empty || !in.stream) return {};
  uint8_t head[kSlzMagicSize + kSlzHeaderSize];
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(in.size, sizeof head));
  if (plat_read_at(in.input.get(), in.offset, head, wanted) != wanted) {
    return Failure::cant_read(in.input.path);
  }
  SlzHeader header;
  size_t body_offset = 0;
  empty = slz_parse_header({head, wanted}, header, body_offset) && header.unpacked_size == 0;
  return {};
}

Failure decode_range(const InputRange& in, const ContentSink& sink, RangeScratch& scratch) {
  const Failure cant_read = Failure::cant_read(in.input.path);
  if (!in.stream) {
    uint8_t* data = copy_buffer_reserve(
        scratch.copy, static_cast<size_t>(std::min<uint64_t>(in.size, kRangePiece)));
    for (uint64_t done = 0; done < in.size;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(in.size - done, kRangePiece));
      const size_t got = plat_read_at(in.input.get(), in.offset + done, data, piece);
      // Never pass on bytes that were not read.
      if (got > 0) {
        if (Failure f = sink({data, got})) return f;
      }
      if (got != piece) return cant_read;
      done += piece;
    }
    return {};
  }

  uint8_t head[kSlzMagicSize + kSlzHeaderSize];
  const size_t head_size = static_cast<size_t>(std::min<uint64_t>(in.size, sizeof head));
  if (plat_read_at(in.input.get(), in.offset, head, head_size) != head_size) return cant_read;
  const Failure damaged = damaged_entry_stream(in.input.path, in.entry);
  SlzHeader header;
  size_t body_offset = 0;
  // The probe that took the range for a stream read this header already; a
  // range too short for one is not taken for a stream.
  if (!slz_parse_header({head, head_size}, header, body_offset)) return damaged;
  uint64_t position = in.offset + body_offset;
  auto read = [&](uint8_t* data, size_t count) {
    const bool ok = plat_read_at(in.input.get(), position, data, count) == count;
    position += count;
    return ok;
  };
  Failure sink_failure;
  auto write = [&](std::span<const uint8_t> data) {
    sink_failure = sink(data);
    return !sink_failure;
  };
  switch (slz_decompress_chunked(header, in.size - body_offset, read, write, scratch.decode)) {
    case SlzChunkStatus::Ok:
      return {};
    case SlzChunkStatus::Damaged:
      return damaged;
    case SlzChunkStatus::ReadFailed:
      return cant_read;
    case SlzChunkStatus::WriteFailed:
      return sink_failure;
  }
  return cant_read;
}

void replacement_loading_start(ReplacementLoading& l, unsigned threads) {
  l.scratch.resize(work_queue_threads(threads));
  ordered_results_start_open(l.results, threads, kEncodeAheadBudget,
                             [&l](size_t job, size_t worker) {
                               ReplacementJob planned;
                               {
                                 std::lock_guard<std::mutex> lock(l.mutex);
                                 planned = l.jobs[job];
                               }
                               return load_replacement(planned.path, planned.form, planned.limit,
                                                       l.share, l.scratch[worker]);
                             });
}

void replacement_loading_add(ReplacementLoading& l, ReplacementJob job) {
  const uint64_t cost = replacement_cost(job.length);
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    l.jobs.push_back(std::move(job));
  }
  work_queue_add(l.results.queue, cost);
}

void replacement_loading_complete(ReplacementLoading& l, unsigned threads) {
  // A single large replacement, the usual edit, gets every core.
  l.share = work_queue_share(threads, l.jobs.size());
  work_queue_complete(l.results.queue);
}
