// PLACEHOLDER until the archive modes are built: reports failure.
#include <cstdio>

#include "archive/archive.h"

bool unpack_archive(const std::string&, const std::string&) {
  std::printf("\nunpack is not built yet");
  return false;
}

bool pack_archive(const std::string&, const std::string&) {
  std::printf("\npack is not built yet");
  return false;
}
