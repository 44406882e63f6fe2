#include "cli/dispatch.h"

#include <cstdio>

#include "archive/archive.h"
#include "common/platform.h"
#include "mglk/mglk.h"

int dispatch_mode(const std::string& mode, const std::string& first_path,
                  const std::optional<std::string>& second) {
  // A missing second path is passed on as "0".
  const std::string second_path = second.value_or("0");
  bool ok;
  if (mode == "unpack") {
    ok = unpack_archive(first_path, second_path);
  } else if (mode == "pack") {
    ok = pack_archive(first_path, second_path);
  } else if (mode == "unmglk") {
    ok = unmglk_container(first_path);
  } else if (mode == "mglk") {
    ok = mglk_container(first_path);
  } else if (mode == "list") {
    // Two paths name a BIN and its TBL, one path a container.
    ok = second ? list_archive(first_path, *second) : list_container(first_path);
  } else if (mode == "check") {
    ok = second ? check_archive(first_path, *second) : check_container(first_path);
  } else {
    std::printf("\nWRONG MODE\n");
    ok = false;
  }
  return ok ? kExitOk : kExitFailed;
}

int slzpack_main(int argc, char** argv) {
  plat_set_locale();
  if (argc < 3) {
    std::printf("\nUsage: *.exe  unpack/pack  *.BIN *.TBL");
    std::printf("\nUsage: *.exe  unmglk/mglk  *.mglk");
    std::printf("\n");
    std::fflush(stdout);
    return kExitUsage;
  }
  // Arguments past the second path are ignored.
  std::optional<std::string> second_path;
  if (argc >= 4) second_path = argv[3];
  int status = dispatch_mode(argv[1], argv[2], second_path);
  std::printf("\n");
  if (std::fflush(stdout) != 0 && status == kExitOk) status = kExitFailed;
  return status;
}
