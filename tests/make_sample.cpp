// PLACEHOLDER until the sample builders exist.
#include <cstdio>

int main() {
  std::fprintf(stderr, "make_sample: not built yet\n");
  return 1;
}
