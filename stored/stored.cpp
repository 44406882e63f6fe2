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

LoadedReplacement load_whole(const std::string& path, const StoredForm& form,
                             const ReplacementLimit& limit, unsigned threads) {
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
  std::vector<uint8_t> content;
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
  if (!slz_build_stream(content, form.type, out.stored, work_queue_threads(threads))) {
    out.failure = limit.cant_encode;
    return out;
  }
  content = std::vector<uint8_t>();  // gone before the magic's insert may copy the stream
  if (form.magic) out.stored.insert(out.stored.begin(), std::begin(kSlzMagic), std::end(kSlzMagic));
  return out;
}

}  // namespace

LoadedReplacement load_replacement(const std::string& path, const StoredForm& form,
                                   const ReplacementLimit& limit, unsigned threads) {
  // One of the places besides the mode dispatch that meet an allocation
  // failure: a replacement is what a run holds most of, so the message can
  // name it.
  try {
    return load_whole(path, form, limit, threads);
  } catch (const std::bad_alloc&) {
    LoadedReplacement out;
    out.failure = Failure::no_memory(path);
    return out;
  }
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
