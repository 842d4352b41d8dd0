#include "update/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iostream>
#include <optional>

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

// Blocks the stop signals (and `also`) while it lives, for a wait that takes them as they come.
class BlockedSignals {
 public:
  explicit BlockedSignals(std::initializer_list<int> also = {}) {
    sigemptyset(&set_);
    for (int s : kStopSignals) sigaddset(&set_, s);
    for (int s : also) sigaddset(&set_, s);
    sigprocmask(SIG_BLOCK, &set_, &old_);
  }
  ~BlockedSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

  const sigset_t& set() const { return set_; }
  const sigset_t& old() const { return old_; }

 private:
  sigset_t set_, old_;
};

// Waits `pause` before a version that failed is started again; answers the stop signal that cut
// it short.
std::optional<int> pause_before_start(const FailedStarts& failed, std::chrono::milliseconds pause) {
  BlockedSignals blocked;  // before the text, so that a stop sent on reading it is taken here
  say(fill("wersja {} nie wystartowała ({}); następna próba za {} ms", failed.version,
           failed.reason, pause.count()));
  const auto deadline = std::chrono::steady_clock::now() + pause;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const timespec wait{.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000),
                        .tv_nsec = static_cast<long>(left.count() % 1'000'000'000)};
    const int signal = sigtimedwait(&blocked.set(), nullptr, &wait);
    if (signal > 0) return signal;
    if (errno != EINTR && errno != EAGAIN) return std::nullopt;
  }
}

struct Ended {
  int wait_status = 0;
  bool stop_asked = false;  // the launcher was asked to stop and passed that on
};

// Starts the program as a child that knows its launcher, waits for its end and passes the stop
// signals on. The child dies with the launcher.
Result<Ended> run_watched(const fs::path& program, std::vector<std::string> arguments) {
  BlockedSignals watched({SIGCHLD});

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
    sigprocmask(SIG_SETMASK, &watched.old(), nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  Ended ended;
  for (;;) {
    siginfo_t info{};
    const int signal = sigwaitinfo(&watched.set(), &info);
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

// The count of failed starts of `version` with one more, ended as `reason` (a failure of another
// version starts the count afresh).
FailedStarts one_more(const std::optional<FailedStarts>& so_far, const std::string& version,
                      const std::string& reason) {
  const bool same = so_far && so_far->version == version;
  return FailedStarts{.version = version, .count = same ? so_far->count + 1 : 1, .reason = reason};
}

// update.json's record of starts with the failed starts that this run saw itself, which count even
// when the file could not keep them.
Persisted with_seen(Persisted state, const std::optional<FailedStarts>& seen) {
  const auto& saved = state.failed_starts;
  if (seen && (!saved || saved->version != seen->version || saved->count < seen->count)) {
    state.failed_starts = seen;
  }
  return state;
}

}  // namespace

std::chrono::milliseconds restart_pause(int64_t failures, std::chrono::milliseconds first) {
  auto pause = first;
  for (int64_t i = 1; i < failures && pause < kLongestRestartPause; ++i) pause *= 2;
  return std::min(pause, kLongestRestartPause);
}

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
  const bool counted = failed && failed->version == *version;
  if (counted && failed->count >= kFailedStartsBeforeFallback) {
    choice.kind = LaunchChoice::Kind::FallBack;
    choice.reason = failed->reason;
  } else {
    choice.kind = LaunchChoice::Kind::Supervise;
  }
  return choice;
}

Result<void> fall_back(const InstallLayout& layout, const LaunchChoice& choice) {
  VV_TRY(point_link(layout.current(), fs::path("versions") / choice.previous));
  // Left in place it would point where current does, which offers nothing to go back to.
  std::error_code ignored;
  fs::remove(layout.previous(), ignored);
  return {};
}

Result<void> record_given_up(const fs::path& state_file, const LaunchChoice& choice) {
  return change_persisted_file(state_file, [&](Persisted& p) {
    p.given_up =
        GivenUp{.version = choice.version, .back_to = choice.previous, .reason = choice.reason};
    p.failed_starts.reset();
    return true;
  });
}

Result<void> record_failed_start(const fs::path& state_file, const std::string& version,
                                 const std::string& reason) {
  return change_persisted_file(state_file, [&](Persisted& p) {
    p.failed_starts = one_more(p.failed_starts, version, reason);
    return true;
  });
}

int run_launcher(const InstallLayout& layout, const std::optional<fs::path>& state_file,
                 const std::vector<std::string>& arguments, std::chrono::milliseconds first_pause) {
  const fs::path program = program_in(layout.current());
  // The failed starts of one version that this run saw: the fall-back must not hang on
  // update.json keeping them.
  std::optional<FailedStarts> seen;
  bool told_unsaved = false;  // a count that cannot be saved is told once
  for (;;) {
    // Questions such as --version go straight to the program, and so does a start that only
    // reaches a copy already running.
    if (!arguments.empty() || !state_file || another_copy_runs(state_file->parent_path())) {
      return run_in_place(program, arguments);
    }
    auto choice = choose_launch(layout, with_seen(load_persisted_file(*state_file), seen));
    if (!choice) {
      say(choice.error());
      return 1;
    }
    if (choice->kind == LaunchChoice::Kind::FallBack) {
      if (auto back = fall_back(layout, *choice); !back) {
        say(back.error());
        return 1;
      }
      if (auto saved = record_given_up(*state_file, *choice); !saved) {
        say(fill("{} (wersja {} może zostać zainstalowana ponownie)", saved.error(),
                 choice->version));
      }
      continue;
    }
    if (seen && seen->version == choice->version) {
      if (auto stop = pause_before_start(*seen, restart_pause(seen->count, first_pause))) {
        return 128 + *stop;
      }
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
    const std::string reason = exit_status_text(status);
    seen = one_more(seen, choice->version, reason);
    if (auto saved = record_failed_start(*state_file, choice->version, reason);
        !saved && !told_unsaved) {
      say(saved.error());
      told_unsaved = true;
    }
  }
}

}  // namespace velmora::update
