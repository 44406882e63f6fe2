#include "cli/dispatch.h"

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
    plat_write_stdout("\nWRONG MODE\n");
    ok = false;
  }
  return ok ? kExitOk : kExitFailed;
}

int slzpack_main(const std::vector<std::string>& args) {
  plat_set_locale();
  if (args.size() < 3) {
    plat_write_stdout("\nUsage: *.exe  unpack/pack  *.BIN *.TBL");
    plat_write_stdout("\nUsage: *.exe  unmglk/mglk  *.mglk");
    plat_write_stdout("\n");
    plat_flush_stdout();
    return kExitUsage;
  }
  // Arguments past the second path are ignored.
  std::optional<std::string> second_path;
  if (args.size() >= 4) second_path = args[3];
  int status = dispatch_mode(args[1], args[2], second_path);
  plat_write_stdout("\n");
  if (!plat_flush_stdout() && status == kExitOk) status = kExitFailed;
  return status;
}
