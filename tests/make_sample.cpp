// Writes the sample archive (DATA.BIN, DATA.TBL) that demo.sh walks
// through, built by the same code the tests use. Its entry 2 is the sample
// container.
#include <cstdio>
#include <string>

#include "fixtures/archive_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("\nUsage: make_sample DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!write_sample_archive(dir)) {
    std::printf("\nCan't write file %s/DATA.BIN\n", dir.c_str());
    return 1;
  }
  std::printf("\n%s/DATA.BIN\n%s/DATA.TBL\n", dir.c_str(), dir.c_str());
  return 0;
}
