// PLACEHOLDER until the single-stream tool is built.
#include <cstdio>

int main() {
  std::fprintf(stderr, "slz: not built yet\n");
  return 1;
}
