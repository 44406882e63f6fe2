#include "cli/dispatch.h"

#include <new>

#include "archive/archive.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/platform.h"
#include "mglk/mglk.h"

void print_usage() {
  // The first two lines are the original ones, kept byte for byte for the
  // front ends and scripts that look for them.
  print_text("\nUsage: *.exe  unpack/pack  *.BIN *.TBL");
  print_text("\nUsage: *.exe  unmglk/mglk  *.mglk");
  print_text("\nUsage: *.exe  list         *.BIN *.TBL  or  *.mglk");
  print_text("\nUsage: *.exe  check        *.BIN *.TBL  or  *.mglk");
  print_text("\nOne SLZ stream: slz d/c decodes/encodes it; run slz alone for its usage");
}

int dispatch_mode(const std::string& mode, const std::string& first_path,
                  const std::optional<std::string>& second) {
  // unpack and pack need both paths; list and check take one as a container.
  if (!second && (mode == "unpack" || mode == "pack")) {
    print_usage();
    return kExitUsage;
  }
  bool ok;
  // The one place an allocation failure reaches: the handler's outputs and
  // workers are cleaned up as its stack unwinds, and the run fails like any
  // other, naming the file it was working on.
  try {
    if (mode == "unpack") {
      ok = unpack_archive(first_path, *second);
    } else if (mode == "pack") {
      ok = pack_archive(first_path, *second);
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
      print_text("\nWRONG MODE\n");
      print_usage();
      ok = false;
    }
  } catch (const std::bad_alloc&) {
    print_failure(Failure::no_memory(first_path));
    ok = false;
  }
  return ok ? kExitOk : kExitFailed;
}

int slzpack_main(const std::vector<std::string>& args) {
  plat_set_locale();
  // Output may go to a pipe that closes early (slzpack unpack ... | head):
  // the run still completes every file it started.
  plat_ignore_sigpipe();
  if (args.size() < 3) {
    print_usage();
    print_text("\n");
    flush_output();
    return kExitUsage;
  }
  // Arguments past the second path are ignored.
  std::optional<std::string> second_path;
  if (args.size() >= 4) second_path = args[3];
  int status = dispatch_mode(args[1], args[2], second_path);
  print_text("\n");
  if (!flush_output() && status == kExitOk) status = kExitFailed;
  return status;
}
