// PLACEHOLDER until the container modes are built: reports failure.
#include <cstdio>

#include "mglk/mglk.h"

bool unmglk_container(const std::string&) {
  std::printf("\nunmglk is not built yet");
  return false;
}

bool mglk_container(const std::string&) {
  std::printf("\nmglk is not built yet");
  return false;
}
