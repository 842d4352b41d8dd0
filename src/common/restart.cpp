/*
 * Remembers the arguments and environment at start, then replaces the process with a given program
 * using them, after marking every descriptor above standard error close-on-exec. If a waiting
 * launcher is the parent, a restart exits with kRestartStatus instead. A mutex guards the shared
 * start state; without remember_start, the program gets no arguments and the current environment.
 */
#include "common/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace velmora {
namespace {

struct StartState {
  std::mutex mutex;
  bool remembered = false;
  std::vector<std::string> arguments;  // without the program name
  std::vector<std::string> environment;
};

StartState& start_state() {
  static StartState state;
  return state;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

// The pointers refer into texts, which must outlive the array unchanged; the trailing null ends
// the list as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void remember_start(int argc, char** argv) {
  auto& state = start_state();
  std::lock_guard lock(state.mutex);
  state.arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  state.environment = current_environment();
  state.remembered = true;
}

void close_descriptors_on_exec() {
  // Marks descriptors 3 and up close-on-exec rather than closing them, so they stay usable if
  // execve fails.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: walk the open descriptors instead.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (auto* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not plain numbers (such as . and ..), the standard streams, and the
    // directory's own descriptor, which closedir releases.
    if (*end != '\0' || end == entry->d_name || fd <= 2 || fd == own) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

std::string exec_program(const std::filesystem::path& program) {
  std::vector<std::string> arguments{program.string()};
  std::vector<std::string> environment;
  {
    auto& state = start_state();
    std::lock_guard lock(state.mutex);
    arguments.insert(arguments.end(), state.arguments.begin(), state.arguments.end());
    environment = state.remembered ? state.environment : current_environment();
  }
  auto argv = pointers(arguments);
  auto envp = pointers(environment);
  close_descriptors_on_exec();
  ::execve(arguments[0].c_str(), argv.data(), envp.data());
  // execve returns only on failure, so reaching here means the program was not replaced.
  return std::strerror(errno);
}

bool launcher_waits_for_me() {
  const char* named = std::getenv(kLauncherVariable);
  if (!named || !*named) return false;
  char* end = nullptr;
  const long pid = std::strtol(named, &end, 10);
  // The variable must hold exactly the parent's pid in decimal; a trailing character, or a pid of
  // 0 or 1, means no launcher.
  return *end == '\0' && pid > 1 && pid == static_cast<long>(::getppid());
}

std::string restart_program(const std::filesystem::path& program) {
  if (launcher_waits_for_me()) {
    // _Exit does not flush stdio, hence the explicit flush first.
    std::fflush(nullptr);
    std::_Exit(kRestartStatus);
  }
  return exec_program(program);
}

}  // namespace velmora
