#include "cli/dispatch.h"
#include "common/platform.h"

int main(int argc, char** argv) {
  const int status = slzpack_main(plat_arguments(argc, argv));
  plat_wait_if_own_console();
  return status;
}
