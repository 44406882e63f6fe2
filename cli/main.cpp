#include <new>

#include "cli/dispatch.h"
#include "common/failure.h"
#include "common/platform.h"

int main(int argc, char** argv) {
  int status = kExitFailed;
  // The modes catch their own allocation failures; this one is reading the
  // arguments.
  try {
    status = slzpack_main(plat_arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    print_no_memory_before_mode(argc > 2 ? argv[2] : "");
  }
  plat_wait_if_own_console();
  return status;
}
