// Writes BASE.BIN and BASE.TBL holding COUNT small stored entries (0.5 to
// 4 KiB, spread over several content categories), the shape of the game's
// archives that unpack_many.sh measures against tar and compare.sh times
// unpack and list on. Standalone: the script builds it with the system
// compiler, the benchmark build as a target of its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: many_entries BASE COUNT\n");
    return 2;
  }
  const std::string base = argv[1];
  const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  // Magics that send entries to different directories; the last is none.
  const char* magics[] = {"TIM2", "iTPK", "iSE2", "EFFE", "MGLK", ""};
  std::vector<uint8_t> bin;
  std::vector<uint8_t> tbl;
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t size = 512 + (i * 7919u) % 3585u;
    const char* magic = magics[i % 6];
    std::vector<uint8_t> entry(size);
    for (uint8_t& b : entry) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>('a' + (seed >> 16) % 26);
    }
    std::memcpy(entry.data(), magic, std::strlen(magic));
    const uint32_t pad = static_cast<uint32_t>((64 - size % 64) % 64);
    put_u32(tbl, static_cast<uint32_t>(bin.size()) | pad);
    put_u32(tbl, 0);
    bin.insert(bin.end(), entry.begin(), entry.end());
    bin.resize(bin.size() + pad, 0);
  }
  put_u32(tbl, static_cast<uint32_t>(bin.size()));
  put_u32(tbl, 0);
  for (const auto& [name, data] :
       {std::pair{base + ".BIN", &bin}, std::pair{base + ".TBL", &tbl}}) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f || std::fwrite(data->data(), 1, data->size(), f) != data->size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
