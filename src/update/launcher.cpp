#include "update/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/config_dir.h"
#include "common/files.h"
#include "common/restart.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "update/exit_status.h"

extern char** environ;

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

// The signals that ask a program to stop; the launcher passes them on to the program it watches.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void say(const std::string& text) { std::cerr << "vevudizizu-velmora: " << text << std::endl; }

std::vector<char*> argv_of(const fs::path& program, std::vector<std::string>& arguments) {
  arguments.insert(arguments.begin(), program.string());
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Another copy holds the instance lock: a start then only asks it to show its window, which is
// nothing to watch or to count. Opened as the program opens it (no link followed, nothing but a
// regular file, never waiting), so anything else in its place is left to the program to tell.
bool another_copy_runs(const fs::path& config_folder) {
  UniqueFd fd(open_settings_file(config_folder / kInstanceLockFile, O_RDONLY));
  if (!fd) return false;
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The program in the launcher's place; returns the status after a failed exec.
int run_in_place(const fs::path& program, std::vector<std::string> arguments) {
  ::unsetenv(kLauncherVariable);
  auto argv = argv_of(program, arguments);
  ::execv(program.c_str(), argv.data());
  say(fill("nie mogę uruchomić {}: {}", program.string(), std::strerror(errno)));
  return 127;
}

struct Ended {
  int wait_status = 0;
  bool stop_asked = false;  // the launcher was asked to stop and passed that on
};

// Starts the program as a child that knows its launcher, waits for its end and passes the stop
// signals on. The child dies with the launcher.
Result<Ended> run_watched(const fs::path& program, std::vector<std::string> arguments) {
  sigset_t watched, old;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  for (int s : kStopSignals) sigaddset(&watched, s);
  sigprocmask(SIG_BLOCK, &watched, &old);
  struct RestoreMask {
    sigset_t mask;
    ~RestoreMask() { sigprocmask(SIG_SETMASK, &mask, nullptr); }
  } restore{old};

  // Everything the child needs is made before the fork: after it, only system calls.
  const pid_t launcher = ::getpid();
  const std::string mark = fill("{}={}", kLauncherVariable, launcher);
  std::vector<std::string> environment{mark};
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with(std::string(kLauncherVariable) + "=")) {
      environment.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto argv = argv_of(program, arguments);

  const pid_t child = ::fork();
  if (child < 0) {
    return fail(fill("nie mogę uruchomić {}: {}", program.string(), std::strerror(errno)));
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != launcher) ::_exit(1);  // the launcher is gone already
    sigprocmask(SIG_SETMASK, &old, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  Ended ended;
  for (;;) {
    siginfo_t info{};
    const int signal = sigwaitinfo(&watched, &info);
    if (signal < 0) continue;  // EINTR
    if (signal != SIGCHLD) {
      ended.stop_asked = true;
      ::kill(child, signal);
      continue;
    }
    const pid_t done = ::waitpid(child, &ended.wait_status, WNOHANG);
    if (done == child) return ended;
  }
}

}  // namespace

Result<LaunchChoice> choose_launch(const InstallLayout& layout, const Persisted& state) {
  auto version = linked_version(layout.current());
  if (!version) {
    return fail(fill("{} nie wskazuje zainstalowanej wersji.", layout.current().string()));
  }
  LaunchChoice choice{.version = *version};
  auto previous = linked_version(layout.previous());
  std::error_code error;
  if (previous && *previous != *version &&
      fs::is_regular_file(program_in(layout.versions() / *previous), error)) {
    choice.previous = *previous;
  }
  if (state.confirmed == *version || choice.previous.empty()) return choice;
  const auto& failed = state.failed_starts;
  const int64_t failures = failed && failed->version == *version ? failed->count : 0;
  choice.kind = failures >= kFailedStartsBeforeFallback ? LaunchChoice::Kind::FallBack
                                                        : LaunchChoice::Kind::Supervise;
  return choice;
}

Result<void> fall_back(const InstallLayout& layout, const fs::path& state_file,
                       const LaunchChoice& choice) {
  VV_TRY(point_link(layout.current(), fs::path("versions") / choice.previous));
  // Left in place it would point where current does, which offers nothing to go back to.
  std::error_code ignored;
  fs::remove(layout.previous(), ignored);
  change_persisted_file(state_file, [&](Persisted& p) {
    const std::string reason = p.failed_starts ? p.failed_starts->reason : std::string();
    p.given_up = GivenUp{.version = choice.version, .back_to = choice.previous, .reason = reason};
    p.failed_starts.reset();
    return true;
  });
  return {};
}

void record_failed_start(const fs::path& state_file, const std::string& version,
                         const std::string& reason) {
  change_persisted_file(state_file, [&](Persisted& p) {
    const bool same = p.failed_starts && p.failed_starts->version == version;
    p.failed_starts = FailedStarts{
        .version = version, .count = same ? p.failed_starts->count + 1 : 1, .reason = reason};
    return true;
  });
}

int run_launcher(const InstallLayout& layout, const std::optional<fs::path>& state_file,
                 const std::vector<std::string>& arguments) {
  const fs::path program = program_in(layout.current());
  for (;;) {
    // Questions such as --version go straight to the program, and so does a start that only
    // reaches a copy already running.
    if (!arguments.empty() || !state_file || another_copy_runs(state_file->parent_path())) {
      return run_in_place(program, arguments);
    }
    auto choice = choose_launch(layout, load_persisted_file(*state_file));
    if (!choice) {
      say(choice.error());
      return 1;
    }
    if (choice->kind == LaunchChoice::Kind::FallBack) {
      if (auto back = fall_back(layout, *state_file, *choice); !back) {
        say(back.error());
        return 1;
      }
      continue;
    }
    if (choice->kind == LaunchChoice::Kind::Run) return run_in_place(program, arguments);

    auto ended = run_watched(program, arguments);
    if (!ended) {
      say(ended.error());
      return 1;
    }
    const int status = ended->wait_status;
    if (ended->stop_asked || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      return exit_code_of(status);
    }
    // A restart after an install: the new current is started and watched in its turn.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kRestartStatus &&
        linked_version(layout.current()) != choice->version) {
      continue;
    }
    // An end after the version confirmed is not a failed start.
    if (load_persisted_file(*state_file).confirmed == choice->version) return exit_code_of(status);
    record_failed_start(*state_file, choice->version, exit_status_text(status));
  }
}

}  // namespace velmora::update
