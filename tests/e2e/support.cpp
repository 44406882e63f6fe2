#include "e2e/support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

std::string g_slzpack_exe = SLZPACK_DEFAULT_EXE;
std::string g_slz_exe = SLZ_DEFAULT_EXE;
std::string g_slzpack_faulty_exe = SLZPACK_FAULTY_DEFAULT_EXE;
std::string g_slz_faulty_exe = SLZ_FAULTY_DEFAULT_EXE;
std::string g_runner;  // e.g. the Wine loader; empty to run directly

const std::string& exe_of(Program program) {
  switch (program) {
    case Program::Slzpack:
      return g_slzpack_exe;
    case Program::Slz:
      return g_slz_exe;
    case Program::SlzpackFaulty:
      return g_slzpack_faulty_exe;
    case Program::SlzFaulty:
      return g_slz_faulty_exe;
  }
  return g_slzpack_exe;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string absolute_or_same(const std::string& p) {
  if (p.empty()) return p;
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs.string();
}

// Wine maps some of its own pages at fixed addresses when a process starts
// (the shared user data at 0x7ffe0000 first). With the address space laid
// out at random, now and then something else already sits there; Wine then
// ends the process with status 1 before the program runs, and says so on
// stderr only ("failed to map the shared user data"). A fixed layout
// leaves those addresses free.
bool start_without_random_layout() {
  const int current = personality(0xffffffff);
  return current != -1 && personality(current | ADDR_NO_RANDOMIZE) != -1;
}

// Lines of the runner's stderr that are Wine's own ("wine: ..."): with
// them the run said nothing of the program's answer.
std::string runner_failures(const std::string& err) {
  std::string found;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(start, end - start);
    if (line.find("wine: ") != std::string::npos) found += line + "\n";
    start = end + 1;
  }
  return found;
}

std::string fold_crlf(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    out += in[i];
  }
  return out;
}

// A pseudo-terminal: the controlling side [0] and the program's side [1],
// neither inherited past exec.
bool open_terminal(int fds[2]) {
  fds[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fds[0] < 0) return false;
  const char* name = grantpt(fds[0]) == 0 && unlockpt(fds[0]) == 0 ? ptsname(fds[0]) : nullptr;
  fds[1] = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (fds[1] >= 0) return true;
  close(fds[0]);
  return false;
}

}  // namespace

bool is_windows_exe(const std::string& exe) {
  return exe.size() >= 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0;
}

std::string native_path(std::string path) {
  if (testing_windows_build()) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool testing_windows_build() { return is_windows_exe(g_slzpack_exe); }

bool can_drop_privileges() { return geteuid() == 0; }

bool unprivileged_run_possible() {
  const std::string temp = fs::temp_directory_path().string();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const bool dropped = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    _exit(dropped && access(g_slzpack_exe.c_str(), X_OK) == 0 &&
                  access(temp.c_str(), W_OK | X_OK) == 0
              ? 0
              : 1);
  }
  int wstatus = 0;
  return waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

RunResult run_program(Program program, const std::vector<std::string>& args, const fs::path& cwd,
                      const RunOptions& options) {
  const std::string& exe = exe_of(program);
  std::vector<std::string> argv_s;
  if (!g_runner.empty()) argv_s.push_back(g_runner);
  argv_s.push_back(exe);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A name of its own for each run, so that runs may go on side by side.
  static std::atomic<unsigned> runs{0};
  const std::string run_name = cwd.filename().string() + "." + std::to_string(++runs);
  const fs::path out_path = cwd.parent_path() / (run_name + ".stdout");
  // The program itself never writes to stderr: there a runner speaks.
  const bool runner = !g_runner.empty();
  const fs::path err_path = cwd.parent_path() / (run_name + ".stderr");
  int pipe_fds[2] = {-1, -1};
  if (options.closed_stdout && pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  // Both ends opened here: the terminal side stays open until the child,
  // which has its own copy, ends, so that the reads below see all it wrote.
  int terminal_fds[2] = {-1, -1};
  if (options.on_terminal && !open_terminal(terminal_fds)) {
    throw std::runtime_error("no pseudo-terminal");
  }
  RunResult result;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out_fd = options.closed_stdout ? pipe_fds[1]
                 : options.on_terminal ? terminal_fds[1]
                                       : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = open("/dev/null", O_RDONLY);
    int err_fd = runner ? open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : 2;
    if (out_fd < 0 || null_fd < 0 || err_fd < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    if (runner && !start_without_random_layout()) _exit(127);
    if (options.closed_stdout) close(pipe_fds[0]);  // nobody reads: a write gets EPIPE
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (options.file_size_limit >= 0) {
      // Ignored, a write past the limit fails, as on a full disk; kept, it
      // ends the run there.
      const rlimit no_core{0, 0};
      if (options.file_size_kills ? setrlimit(RLIMIT_CORE, &no_core) != 0
                                  : signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
        _exit(127);
      }
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (options.address_space_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                         static_cast<rlim_t>(options.address_space_limit)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    if (options.unprivileged &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(127);
    }
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    // Kept across exec: a run that blocks is ended, not waited for forever.
    if (options.timeout_seconds > 0) alarm(options.timeout_seconds);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (options.closed_stdout) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
  }
  if (options.on_terminal) {
    close(terminal_fds[1]);
    // Read as the program writes, so that it never waits on a full
    // terminal; the end comes once the child's side is closed.
    char buffer[4096];
    for (ssize_t got; (got = read(terminal_fds[0], buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      result.raw_out.append(buffer, static_cast<size_t>(got));
    }
    close(terminal_fds[0]);
  }
  int wstatus = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  if (options.kill_when) {
    for (;;) {
      const pid_t done = wait4(pid, &wstatus, WNOHANG, &usage);
      if (done == pid) break;
      if (done < 0) throw std::runtime_error("wait failed");
      if (options.kill_when()) {
        kill(pid, SIGKILL);
        if (wait4(pid, &wstatus, 0, &usage) != pid) throw std::runtime_error("wait failed");
        break;
      }
      usleep(200);
    }
  } else if (wait4(pid, &wstatus, 0, &usage) != pid) {
    throw std::runtime_error("wait failed");
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = 128 + WTERMSIG(wstatus);  // a crash: never a valid status here
  }
  result.peak_rss_kib = usage.ru_maxrss;
  // A child killed early may not have made its output file yet.
  std::error_code ec;
  if (!options.closed_stdout && !options.on_terminal && fs::exists(out_path, ec)) {
    Bytes out = read_file(out_path);
    fs::remove(out_path);
    result.raw_out.assign(out.begin(), out.end());
  }
  if (runner && fs::exists(err_path, ec)) {
    const Bytes bytes = read_file(err_path);
    fs::remove(err_path);
    const std::string err(bytes.begin(), bytes.end());
    std::fputs(err.c_str(), stderr);
    const std::string failures = runner_failures(err);
    if (!failures.empty()) {
      ADD_FAILURE() << "the runner (" << g_runner << ") failed, not the program: the status and "
                    << "output below are Wine's, not an answer of the program:\n"
                    << failures;
    }
  }
  // Folded by the program that ran: a fault-point build may be another
  // host's than the program under test.
  const bool windows = is_windows_exe(exe);
  result.native_out = windows ? fold_crlf(result.raw_out) : result.raw_out;
  result.out = result.native_out;
  if (windows) std::replace(result.out.begin(), result.out.end(), '\\', '/');
  return result;
}

// Every directory that holds one of `paths`, with "/" at the end.
std::set<std::string> parents_of(const std::vector<std::string>& paths) {
  std::set<std::string> dirs;
  for (const std::string& p : paths) {
    for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
      dirs.insert(p.substr(0, slash + 1));
    }
  }
  return dirs;
}

bool in_child(const std::function<bool()>& work) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) _exit(work() ? 0 : 1);
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid) throw std::runtime_error("wait failed");
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  g_slzpack_exe = env_or("SLZPACK_EXE", g_slzpack_exe);
  g_slz_exe = env_or("SLZ_EXE", g_slz_exe);
  g_slzpack_faulty_exe = env_or("SLZPACK_FAULTY_EXE", g_slzpack_faulty_exe);
  g_slz_faulty_exe = env_or("SLZ_FAULTY_EXE", g_slz_faulty_exe);
  g_runner = env_or("SLZPACK_RUNNER", "");
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--exe=", 0) == 0)
      g_slzpack_exe = a.substr(6);
    else if (a.rfind("--slz-exe=", 0) == 0)
      g_slz_exe = a.substr(10);
    else if (a.rfind("--runner=", 0) == 0)
      g_runner = a.substr(9);
  }
  g_slzpack_exe = absolute_or_same(g_slzpack_exe);
  g_slz_exe = absolute_or_same(g_slz_exe);
  g_slzpack_faulty_exe = absolute_or_same(g_slzpack_faulty_exe);
  g_slz_faulty_exe = absolute_or_same(g_slz_faulty_exe);
  return RUN_ALL_TESTS();
}
