// Writes large BIN/TBL archives for timing unpack and pack:
//
//   make_big_archive stored BASE MIB
//     BASE.BIN and BASE.TBL with about MIB MiB of stored entries of 1 to
//     256 KiB (first byte 0xAA, so none probes as SLZ), 64-byte aligned.
//   make_big_archive packed BASE COUNT [KIB]
//     BASE.BIN and BASE.TBL with COUNT small SLZ type-1 entries, and in
//     BASE_FILES/ a replacement of KIB KiB (default 256) for each, cut from
//     the benchmark corpus, so that pack has to encode every one.
//   make_big_archive container BASE COUNT [KIB]
//     BASE.mglk, an MGLK container of COUNT small SLZ type-1 indexed
//     entries, and in BASE/ a replacement BASE_NN.dat of KIB KiB (default
//     256) for each, so that mglk has to encode every one.
//   make_big_archive large BASE MIB
//     BASE.BIN and BASE.TBL with two entries of MIB MiB each, one stored and
//     one SLZ type 1, for the peak memory of unpack on entries larger than
//     any buffer it should hold.
//   make_big_archive verify BASE < LIST
//     checks the files that unpack wrote from a stored archive, one path a
//     line on standard input, named after their entry numbers: every entry
//     must be there once, with the bytes it has in BASE.BIN.
//   make_big_archive corpus DIR
//     the benchmark corpus, one file DIR/PART.bin per part, for timing the
//     gzip and lz4 programs on the same bytes; prints the part names in order.
//
// Everything is derived from fixed seeds: the same arguments give the same
// files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "common/bytes.h"
#include "common/file_io.h"
#include "slz/slz.h"

namespace {

constexpr uint32_t kAlign = 64;
constexpr size_t kStoredMin = 1024;
constexpr size_t kStoredMax = 256 * 1024;
constexpr size_t kPackedOriginal = 4096;
constexpr uint8_t kStoredMark = 0xAA;

// Builds the BIN sequentially and collects its TBL records.
struct ArchiveWriter {
  FilePtr bin;
  std::vector<uint8_t> tbl;
  uint64_t length = 0;
  bool ok = true;

  void add(std::span<const uint8_t> data) {
    const uint32_t pad = static_cast<uint32_t>((kAlign - (length + data.size()) % kAlign) % kAlign);
    append_u32le(tbl, static_cast<uint32_t>(length) | pad);
    append_u32le(tbl, data.size() >= 9 ? load_u32le(data.data() + 5) : 0);
    ok = ok && write_all(bin.get(), data) && write_zeros(bin.get(), pad);
    length += data.size() + pad;
  }

  bool finish(const std::string& base) {
    append_u32le(tbl, static_cast<uint32_t>(length));
    append_u32le(tbl, 0);
    FilePtr f = open_file(base + ".TBL", "wb");
    ok = ok && f && write_all(f.get(), tbl) && close_written(f) && close_written(bin);
    return ok;
  }
};

// `count` bytes of corpus part `n`, starting anywhere in it, wrapping round.
void corpus_slice(size_t n, uint64_t seed, size_t count, std::vector<uint8_t>& out) {
  const std::vector<uint8_t>& src = bench_corpus()[n % bench_corpus().size()].data;
  size_t at = static_cast<size_t>(seed % src.size());
  out.clear();
  while (out.size() < count) {
    const size_t take = std::min(count - out.size(), src.size() - at);
    out.insert(out.end(), src.begin() + static_cast<ptrdiff_t>(at),
               src.begin() + static_cast<ptrdiff_t>(at + take));
    at = 0;
  }
}

bool make_stored(const std::string& base, uint64_t mib) {
  ArchiveWriter w{open_file(base + ".BIN", "wb"), {}, 0, true};
  if (!w.bin) return false;
  BenchRandom rng(0x5707ED);
  const uint64_t target = mib << 20;
  std::vector<uint8_t> data;
  size_t count = 0;
  uint64_t stored = 0;
  while (w.ok && w.length < target) {
    const size_t size = std::min<uint64_t>(kStoredMin + rng.below(kStoredMax - kStoredMin + 1),
                                           std::max<uint64_t>(target - w.length, 16));
    corpus_slice(count, rng.next(), size, data);
    data[0] = kStoredMark;
    w.add(data);
    ++count;
    stored += size;
  }
  if (!w.finish(base)) return false;
  std::printf("%s.BIN: %zu stored entries, %llu data bytes, %llu bytes\n", base.c_str(), count,
              static_cast<unsigned long long>(stored), static_cast<unsigned long long>(w.length));
  return true;
}

bool make_packed(const std::string& base, size_t count, size_t kib) {
  ArchiveWriter w{open_file(base + ".BIN", "wb"), {}, 0, true};
  if (!w.bin) return false;
  const std::string files = base + "_FILES";
  std::error_code ec;
  std::filesystem::create_directories(files, ec);
  if (ec) return false;
  BenchRandom rng(0x9ACCED);
  std::vector<uint8_t> data;
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < count && w.ok; ++i) {
    corpus_slice(i, rng.next(), kPackedOriginal, data);
    if (!slz_build_stream(data, 1, stream)) return false;
    w.add(stream);

    corpus_slice(i, rng.next(), kib * 1024, data);
    char name[32];
    std::snprintf(name, sizeof name, "/%05zu.bin", i);
    FilePtr f = open_file(files + name, "wb");
    if (!f || !write_all(f.get(), data) || !close_written(f)) return false;
  }
  if (!w.finish(base)) return false;
  std::printf("%s.BIN: %zu SLZ type-1 entries; %s/: %zu replacements of %zu KiB\n", base.c_str(),
              count, files.c_str(), count, kib);
  return true;
}

bool make_container(const std::string& base, size_t count, size_t kib) {
  // Header, no chained entries, the index table; the entries behind it,
  // 4-aligned, and an empty middle block at the end.
  constexpr size_t kHeader = 40;
  constexpr size_t kIndexBase = kHeader;
  std::vector<uint8_t> file(kHeader, 0);
  std::copy_n("MGLK", 4, file.begin());
  append_u32le(file, static_cast<uint32_t>(count));
  const size_t table = file.size();
  file.resize(table + 8 * count, 0);
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return false;
  const std::string prefix = std::filesystem::path(base).filename().string();
  BenchRandom rng(0xC0DE);
  std::vector<uint8_t> data;
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < count; ++i) {
    corpus_slice(i, rng.next(), kPackedOriginal, data);
    if (!slz_build_stream(data, 1, stream)) return false;
    store_u32le(&file[table + 8 * i], static_cast<uint32_t>(file.size() - kIndexBase));
    store_u32le(&file[table + 8 * i + 4], static_cast<uint32_t>(stream.size()));
    file.insert(file.end(), stream.begin(), stream.end());
    file.resize((file.size() + 3) & ~size_t{3}, 0);

    corpus_slice(i, rng.next(), kib * 1024, data);
    char name[64];
    std::snprintf(name, sizeof name, "/%s_%02zu.dat", prefix.c_str(), i);
    FilePtr f = open_file(base + name, "wb");
    if (!f || !write_all(f.get(), data) || !close_written(f)) return false;
  }
  store_u32le(&file[32], static_cast<uint32_t>(file.size() - kIndexBase));
  FilePtr f = open_file(base + ".mglk", "wb");
  if (!f || !write_all(f.get(), file) || !close_written(f)) return false;
  std::printf("%s.mglk: %zu SLZ type-1 entries; %s/: %zu replacements of %zu KiB\n", base.c_str(),
              count, base.c_str(), count, kib);
  return true;
}

bool make_large(const std::string& base, uint64_t mib) {
  ArchiveWriter w{open_file(base + ".BIN", "wb"), {}, 0, true};
  if (!w.bin) return false;
  // Long zero runs: quick to encode whatever the encoder's state.
  const auto& corpus = bench_corpus();
  const size_t zeros =
      static_cast<size_t>(std::find_if(corpus.begin(), corpus.end(),
                                       [](const CorpusPart& p) { return p.name == "zeros"; }) -
                          corpus.begin());
  std::vector<uint8_t> data;
  corpus_slice(zeros, 0, mib << 20, data);
  data[0] = kStoredMark;
  w.add(data);
  corpus_slice(zeros, 12345, mib << 20, data);
  std::vector<uint8_t> stream;
  if (!slz_build_stream(data, 1, stream)) return false;
  w.add(stream);
  return w.finish(base);
}

bool verify_unpacked(const std::string& base) {
  FilePtr tbl = open_file(base + ".TBL", "rb");
  FilePtr bin = open_file(base + ".BIN", "rb");
  std::vector<uint8_t> records;
  if (!tbl || !bin || !read_whole_file(tbl.get(), records) || records.size() < 16) return false;
  const size_t entries = records.size() / 8 - 1;
  std::vector<bool> seen(entries, false);
  std::vector<uint8_t> expected;
  std::vector<uint8_t> actual;
  char line[4096];
  while (std::fgets(line, sizeof line, stdin)) {
    std::string path(line);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t i = std::strtoull(name.c_str(), nullptr, 10);
    if (i >= entries || seen[i]) {
      std::printf("unexpected file %s\n", path.c_str());
      return false;
    }
    seen[i] = true;
    const uint32_t word = load_u32le(&records[8 * i]);
    const uint32_t pad = word & (kAlign - 1);
    const uint32_t offset = word - pad;
    const uint32_t next = load_u32le(&records[8 * (i + 1)]) & ~(kAlign - 1);
    expected.resize(next - offset - pad);
    FilePtr f = open_file(path, "rb");
    if (std::fseek(bin.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
        !read_exact(bin.get(), expected.data(), expected.size()) || !f ||
        !read_whole_file(f.get(), actual) || actual != expected) {
      std::printf("%s differs from entry %zu\n", path.c_str(), i);
      return false;
    }
  }
  size_t missing = 0;
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t offset = load_u32le(&records[8 * i]) & ~(kAlign - 1);
    const uint32_t next = load_u32le(&records[8 * (i + 1)]) & ~(kAlign - 1);
    const uint32_t pad = load_u32le(&records[8 * i]) & (kAlign - 1);
    if (!seen[i] && next - offset - pad != 0) ++missing;
  }
  if (missing != 0) {
    std::printf("%zu entries have no file\n", missing);
    return false;
  }
  std::printf("all %zu entries intact\n", entries);
  return true;
}

bool write_corpus(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  for (const CorpusPart& part : bench_corpus()) {
    FilePtr f = open_file(dir + "/" + part.name + ".bin", "wb");
    if (!f || !write_all(f.get(), part.data) || !close_written(f)) return false;
    std::printf("%s\n", part.name.c_str());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc >= 4 && mode == "stored") {
    return make_stored(argv[2], std::strtoull(argv[3], nullptr, 10)) ? 0 : 1;
  }
  if (argc >= 4 && mode == "packed") {
    const size_t kib = argc >= 5 ? std::strtoull(argv[4], nullptr, 10) : 256;
    return make_packed(argv[2], std::strtoull(argv[3], nullptr, 10), kib) ? 0 : 1;
  }
  if (argc >= 4 && mode == "container") {
    const size_t kib = argc >= 5 ? std::strtoull(argv[4], nullptr, 10) : 256;
    return make_container(argv[2], std::strtoull(argv[3], nullptr, 10), kib) ? 0 : 1;
  }
  if (argc >= 4 && mode == "large") {
    return make_large(argv[2], std::strtoull(argv[3], nullptr, 10)) ? 0 : 1;
  }
  if (argc >= 3 && mode == "verify") return verify_unpacked(argv[2]) ? 0 : 1;
  if (argc >= 3 && mode == "corpus") return write_corpus(argv[2]) ? 0 : 1;
  std::fprintf(stderr,
               "usage: make_big_archive stored BASE MIB\n"
               "       make_big_archive packed BASE COUNT [KIB]\n"
               "       make_big_archive container BASE COUNT [KIB]\n"
               "       make_big_archive large BASE MIB\n"
               "       make_big_archive verify BASE < LIST\n"
               "       make_big_archive corpus DIR\n");
  return 2;
}
