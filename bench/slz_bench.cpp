// Encode and decode throughput of the project's SLZ codec, the plain
// reference coder and, when built in, zlib and lz4, on the generated corpus.
// Names are DIRECTION/CODER/PART, e.g. enc/slz1/text or dec/zlib6/bitmap;
// bytes/second always counts the uncompressed bytes. The label holds the
// input and output sizes so that a report can weigh the parts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "common/work_queue.h"
#include "slz/slz.h"
#include "testsupport/slz_plain.h"

#ifdef SLZ_BENCH_ZLIB
#include <zlib.h>
#endif
#ifdef SLZ_BENCH_LZ4
#include <lz4.h>
#endif

namespace {

constexpr int kTypes[] = {1, 3};
constexpr unsigned kThreadCounts[] = {2, 4, 0};

std::string sizes_label(size_t in, size_t out) {
  return "in=" + std::to_string(in) + " out=" + std::to_string(out);
}

// What one (part, type) cell needs, computed once: both coders' token data,
// and whether the project codec agrees with the plain one. A throughput of a
// codec that gives other bytes is not a result, so such cells report an error.
struct SlzCell {
  std::vector<uint8_t> plain_tokens;
  std::vector<uint8_t> stream;  // the project's, header included
  std::string encode_error;
  std::string decode_error;
  std::string plain_error;
};

const SlzCell& slz_cell(const CorpusPart& part, int type) {
  static std::map<std::pair<std::string, int>, SlzCell> cells;
  auto [it, fresh] = cells.try_emplace({part.name, type});
  SlzCell& cell = it->second;
  if (!fresh) return cell;

  cell.plain_tokens = plain_slz_compress(part.data, type);
  if (plain_slz_decompress(cell.plain_tokens, type, static_cast<uint32_t>(part.data.size())) !=
      part.data) {
    cell.plain_error = "plain coder does not round-trip";
  }

  std::vector<uint8_t> tokens(slz_compress_bound(part.data.size()));
  const auto written = slz_compress(part.data, type, tokens.data(), tokens.size());
  if (!written) {
    cell.encode_error = "slz_compress failed";
  } else {
    tokens.resize(*written);
    if (tokens != cell.plain_tokens) cell.encode_error = "token data differs from the plain coder";
  }
  if (!slz_build_stream(part.data, type, cell.stream)) {
    cell.decode_error = "slz_build_stream failed";
    return cell;
  }
  const SlzDecoded decoded = slz_decompress(cell.stream);
  if (decoded.status != SlzStatus::Ok || decoded.data != part.data) {
    cell.decode_error = "slz_decompress does not round-trip";
  }
  return cell;
}

void finish(benchmark::State& state, size_t in, size_t out) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in));
  state.SetLabel(sizes_label(in, out));
}

// Runs `body` (which returns a pointer into what it produced) as the timed
// loop, unless the cell found the coder wrong.
template <typename Body>
void measure(benchmark::State& state, const std::string& error, size_t in, size_t out, Body body) {
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(body());
    benchmark::ClobberMemory();
  }
  finish(state, in, out);
}

void bm_slz_encode(benchmark::State& state, const CorpusPart* part, int type) {
  const SlzCell& cell = slz_cell(*part, type);
  std::vector<uint8_t> out(slz_compress_bound(part->data.size()));
  measure(state, cell.encode_error, part->data.size(), cell.plain_tokens.size(), [&] {
    slz_compress(part->data, type, out.data(), out.size());
    return out.data();
  });
}

// The same encoder on `threads` threads (0: one per allowed CPU); its own
// check, since the threaded path is another way to the same bytes.
void bm_slz_encode_threads(benchmark::State& state, const CorpusPart* part, int type,
                           unsigned asked) {
  const unsigned threads = work_queue_threads(asked);
  const SlzCell& cell = slz_cell(*part, type);
  std::vector<uint8_t> out(slz_compress_bound(part->data.size()));
  const auto written = slz_compress(part->data, type, out.data(), out.size(), threads);
  std::string error = cell.encode_error;
  if (error.empty() &&
      (!written || !std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(*written),
                               cell.plain_tokens.begin(), cell.plain_tokens.end()))) {
    error = "threaded token data differs from the plain coder";
  }
  measure(state, error, part->data.size(), cell.plain_tokens.size(), [&] {
    slz_compress(part->data, type, out.data(), out.size(), threads);
    return out.data();
  });
}

void bm_slz_decode(benchmark::State& state, const CorpusPart* part, int type) {
  const SlzCell& cell = slz_cell(*part, type);
  measure(state, cell.decode_error, part->data.size(), cell.stream.size() - kSlzHeaderSize,
          [&] { return slz_decompress(cell.stream).data.size(); });
}

void bm_plain_encode(benchmark::State& state, const CorpusPart* part, int type) {
  const SlzCell& cell = slz_cell(*part, type);
  measure(state, cell.plain_error, part->data.size(), cell.plain_tokens.size(),
          [&] { return plain_slz_compress(part->data, type).size(); });
}

void bm_plain_decode(benchmark::State& state, const CorpusPart* part, int type) {
  const SlzCell& cell = slz_cell(*part, type);
  const auto size = static_cast<uint32_t>(part->data.size());
  measure(state, cell.plain_error, part->data.size(), cell.plain_tokens.size(),
          [&] { return plain_slz_decompress(cell.plain_tokens, type, size).size(); });
}

#ifdef SLZ_BENCH_ZLIB
// zlib's one-shot calls at level 6, the level gzip uses by default.
std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& input) {
  uLongf length = compressBound(static_cast<uLong>(input.size()));
  std::vector<uint8_t> out(length);
  if (compress2(out.data(), &length, input.data(), static_cast<uLong>(input.size()), 6) != Z_OK) {
    return {};
  }
  out.resize(length);
  return out;
}

void bm_zlib_encode(benchmark::State& state, const CorpusPart* part) {
  const std::vector<uint8_t> packed = zlib_compress(part->data);
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(part->data.size())));
  measure(state, packed.empty() ? "zlib failed" : "", part->data.size(), packed.size(), [&] {
    uLongf length = static_cast<uLongf>(out.size());
    compress2(out.data(), &length, part->data.data(), static_cast<uLong>(part->data.size()), 6);
    return length;
  });
}

void bm_zlib_decode(benchmark::State& state, const CorpusPart* part) {
  const std::vector<uint8_t> packed = zlib_compress(part->data);
  std::vector<uint8_t> out(part->data.size());
  const auto inflate_once = [&] {
    uLongf length = static_cast<uLongf>(out.size());
    return uncompress(out.data(), &length, packed.data(), static_cast<uLong>(packed.size()));
  };
  const bool ok = !packed.empty() && inflate_once() == Z_OK && out == part->data;
  measure(state, ok ? "" : "zlib does not round-trip", part->data.size(), packed.size(),
          inflate_once);
}
#endif

#ifdef SLZ_BENCH_LZ4
std::vector<char> lz4_compress(const std::vector<uint8_t>& input) {
  const int in = static_cast<int>(input.size());
  std::vector<char> out(static_cast<size_t>(LZ4_compressBound(in)));
  const int length = LZ4_compress_default(reinterpret_cast<const char*>(input.data()), out.data(),
                                          in, static_cast<int>(out.size()));
  out.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return out;
}

void bm_lz4_encode(benchmark::State& state, const CorpusPart* part) {
  const std::vector<char> packed = lz4_compress(part->data);
  const int in = static_cast<int>(part->data.size());
  std::vector<char> out(static_cast<size_t>(LZ4_compressBound(in)));
  const char* src = reinterpret_cast<const char*>(part->data.data());
  measure(state, packed.empty() ? "lz4 failed" : "", part->data.size(), packed.size(),
          [&] { return LZ4_compress_default(src, out.data(), in, static_cast<int>(out.size())); });
}

void bm_lz4_decode(benchmark::State& state, const CorpusPart* part) {
  const std::vector<char> packed = lz4_compress(part->data);
  const int in = static_cast<int>(part->data.size());
  std::vector<char> out(part->data.size());
  const auto decode_once = [&] {
    return LZ4_decompress_safe(packed.data(), out.data(), static_cast<int>(packed.size()), in);
  };
  const bool ok = !packed.empty() && decode_once() == in &&
                  std::memcmp(out.data(), part->data.data(), out.size()) == 0;
  measure(state, ok ? "" : "lz4 does not round-trip", part->data.size(), packed.size(),
          decode_once);
}
#endif

// One encoder call on one thread per allowed CPU, timed in the CPU seconds
// of the whole process: set beside the one-thread encoder, what a split
// costs in CPU time for the same bytes.
void register_cpu_time(const CorpusPart* part, int type) {
  const std::string t = std::to_string(type);
  benchmark::RegisterBenchmark(("enc/slz" + t + "cpu/" + part->name).c_str(), bm_slz_encode_threads,
                               part, type, 0u)
      ->MeasureProcessCPUTime();
}

void register_all() {
  // Deep trees: the encoders only, on one core, with zlib beside them.
  for (const CorpusPart& part : bench_deep_corpus()) {
    const CorpusPart* p = &part;
    benchmark::AddCustomContext("corpus." + part.name, part.source);
    for (int type : kTypes) {
      const std::string t = std::to_string(type);
      benchmark::RegisterBenchmark(("enc/slz" + t + "/" + part.name).c_str(), bm_slz_encode, p,
                                   type);
      benchmark::RegisterBenchmark(("enc/plain" + t + "/" + part.name).c_str(), bm_plain_encode, p,
                                   type);
    }
    register_cpu_time(p, 1);
#ifdef SLZ_BENCH_ZLIB
    benchmark::RegisterBenchmark(("enc/zlib6/" + part.name).c_str(), bm_zlib_encode, p);
#endif
  }
  for (const CorpusPart& part : bench_corpus()) {
    const CorpusPart* p = &part;
    benchmark::AddCustomContext("corpus." + part.name, part.source);
    for (int type : kTypes) {
      const std::string t = std::to_string(type);
      benchmark::RegisterBenchmark(("enc/slz" + t + "/" + part.name).c_str(), bm_slz_encode, p,
                                   type);
      // enc/slz1x2, enc/slz1x4 and enc/slz1xall (one thread per core).
      for (unsigned threads : kThreadCounts) {
        const std::string x = threads == 0 ? "all" : std::to_string(threads);
        benchmark::RegisterBenchmark(("enc/slz" + t + "x" + x + "/" + part.name).c_str(),
                                     bm_slz_encode_threads, p, type, threads)
            ->UseRealTime();
      }
      if (type == 1) register_cpu_time(p, type);
      benchmark::RegisterBenchmark(("dec/slz" + t + "/" + part.name).c_str(), bm_slz_decode, p,
                                   type);
      benchmark::RegisterBenchmark(("enc/plain" + t + "/" + part.name).c_str(), bm_plain_encode, p,
                                   type);
      benchmark::RegisterBenchmark(("dec/plain" + t + "/" + part.name).c_str(), bm_plain_decode, p,
                                   type);
    }
#ifdef SLZ_BENCH_ZLIB
    benchmark::RegisterBenchmark(("enc/zlib6/" + part.name).c_str(), bm_zlib_encode, p);
    benchmark::RegisterBenchmark(("dec/zlib6/" + part.name).c_str(), bm_zlib_decode, p);
#endif
#ifdef SLZ_BENCH_LZ4
    benchmark::RegisterBenchmark(("enc/lz4/" + part.name).c_str(), bm_lz4_encode, p);
    benchmark::RegisterBenchmark(("dec/lz4/" + part.name).c_str(), bm_lz4_decode, p);
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
