#pragma once

#include <optional>
#include <string>
#include <vector>

// Exit statuses of slzpack.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = -1;  // 255 on the host

// The usage lines, each beginning with "\n".
void print_usage();

// Calls the handler the mode word names (exact, case-sensitive match) or
// prints "\nWRONG MODE\n" and the usage. `second_path` is the third
// argument, when there is one; without it unpack and pack print the usage
// and return kExitUsage. Returns the exit status for the run.
int dispatch_mode(const std::string& mode, const std::string& first_path,
                  const std::optional<std::string>& second_path);

// The whole program: locale, argument check, dispatch, final "\n".
// `args` are the program's arguments in UTF-8, the program's name first.
int slzpack_main(const std::vector<std::string>& args);
