#pragma once

#include <optional>
#include <string>

// Exit statuses of slzpack.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = -1;  // 255 on the host

// Calls the handler the mode word names (exact, case-sensitive match) or
// prints "\nWRONG MODE\n". `second_path` is the third argument, when there
// is one. Returns the exit status for the run.
int dispatch_mode(const std::string& mode, const std::string& first_path,
                  const std::optional<std::string>& second_path);

// The whole program: locale, argument check, dispatch, final "\n".
int slzpack_main(int argc, char** argv);
