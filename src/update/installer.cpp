/*
 * Installs a downloaded package as a new version folder, swaps the layout's links to it and
 * restarts into it. Installer::install unpacks into a staging folder, runs the new program with
 * --version through run_program and renames the folder into versions/. It then points previous at
 * the old current, and current at the new folder; each refusal undoes what it had done. A
 * successful install records a Swap, which roll_back uses to restore both links and delete the
 * folder. install_and_restart chains install, restart and roll_back.
 */
#include "update/installer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "common/unique_fd.h"
#include "update/exit_status.h"
#include "update/package_unpack.h"
#include "update/semver.h"

extern char** environ;

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

// Reading goes on past the cap so that the program never blocks on a full pipe; one chunk can
// carry the text up to 4095 bytes beyond it.
constexpr size_t kMaxCheckOutput = 64 * 1024;

// Reads errno, so it must run before any other call can change it, as the pidfd branch does by
// keeping the text before kill.
std::string system_text() { return std::strerror(errno); }

// The folder name of a version: the version without leading "v", which must be a semantic
// version (so it holds no "/" and is never "." or "..").
Result<std::string> version_folder(std::string_view version) {
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  if (!parse_semver(version)) return fail(fill("Nieprawidłowy numer wersji: {}", version));
  return std::string(version);
}

// One file system step, its failure told with its own text: {} the path, {} the system's reason.
template <class Step>
Result<void> fs_step(std::string_view text, const fs::path& path, Step step) {
  std::error_code error;
  step(error);
  if (error) return fail(fill(text, path.string(), error.message()));
  return {};
}

void sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The folder's fsync makes the renames and links inside it durable; a folder that cannot be
  // opened is skipped.
  if (fd) ::fsync(fd.get());
}

// Runs the program with no input; answers its exit status and what it wrote.
struct Run {
  int status = -1;
  bool timed_out = false;
  std::string output;
};

// Reads what is already there without waiting; false once the output has ended.
bool read_available(int fd, std::string& output, int wait_ms) {
  char buffer[4096];
  for (;;) {
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    // A poll error other than EINTR counts as ended output; a timeout means the pipe is open with
    // nothing to read yet.
    if (ready <= 0) return ready == 0;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (output.size() < kMaxCheckOutput) output.append(buffer, static_cast<size_t>(n));
    // After the first chunk, poll no longer waits, so the loop drains only what is already
    // buffered.
    wait_ms = 0;
  }
}

Result<Run> run_program(const fs::path& program, std::vector<std::string> arguments,
                        std::chrono::milliseconds timeout) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(system_text());
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads /dev/null and writes both output streams into the pipe; the dup2 copies lose
  // close-on-exec, and every descriptor from 3 up is closed.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  arguments.insert(arguments.begin(), program.string());
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end whether or not the spawn worked; while it held one, the pipe
  // would never report the end of the output.
  write_end.reset();
  // posix_spawn returns the error number instead of setting errno.
  if (spawned != 0) return fail(std::strerror(spawned));

  // The program's end and its output are both awaited against one deadline: a program that
  // closes its output and runs on is as late as one that never answers.
  Run run;
  // A pidfd becomes readable when the process ends, so poll can wait on the end and the output
  // together.
  UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!ended) {
    // Without a pidfd the child cannot be watched, so it is killed and reaped.
    const std::string why = system_text();
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(why);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool output_open = true, running = true;
  while (running) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    // poll ignores a negative descriptor, so once the output has ended only the pidfd is watched.
    pollfd watch[2] = {{output_open ? read_end.get() : -1, POLLIN, 0}, {ended.get(), POLLIN, 0}};
    const int ready = ::poll(watch, 2, static_cast<int>(left.count()));
    // A real poll failure leaves running true, so the child is killed below; EINTR retries with
    // the time left computed again.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (watch[0].revents) output_open = read_available(read_end.get(), run.output, 0);
    if (watch[1].revents) running = false;
  }
  // What the program wrote before it ended; a descendant that keeps the pipe is not waited for.
  if (output_open && !run.timed_out) (void)read_available(read_end.get(), run.output, 0);
  // The child is killed only when it was not seen to end; waitpid then reaps it either way.
  if (running) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = status;
  return run;
}

// Text without a newline is its own first line.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

Result<void> check_new_program(const fs::path& program, std::string_view version,
                               std::chrono::milliseconds timeout) {
  auto run = run_program(program, {"--version"}, timeout);
  if (!run) return fail(fill("Nowa wersja się nie uruchamia: {}", run.error()));
  if (run->timed_out) return fail("Nowa wersja nie odpowiada na --version.");
  const std::string line(trim(first_line(run->output)));
  // A signal or a nonzero code refuses, naming the status such as "sygnał 11" and adding the first
  // line when there is one.
  if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0) {
    return fail(fill("Nowa wersja się nie uruchamia ({}){}", exit_status_text(run->status),
                     line.empty() ? "." : ": " + line));
  }
  // Example: the line "velmora 0.3.1" gives the word "0.3.1"; a line with no space or tab is taken
  // whole.
  auto last_space = line.find_last_of(" \t");
  auto answered = last_space == std::string::npos ? line : line.substr(last_space + 1);
  if (!same_version(answered, version)) {
    return fail(fill("Nowa wersja przedstawia się jako {} zamiast {}.", line, version));
  }
  return {};
}

Result<fs::path> Installer::install(std::string_view package, std::string_view version) {
  auto folder = VV_TRY(version_folder(version));
  std::error_code error;
  // The link's own text, such as "versions/0.3.0", kept so that previous can later be pointed at
  // exactly that; an unreadable current refuses before anything is written.
  const fs::path old_current = fs::read_symlink(layout_.current(), error);
  if (error)
    return fail(fill("Nie mogę odczytać {}: {}", layout_.current().string(), error.message()));
  const fs::path target = layout_.versions() / folder;
  std::error_code not_there;  // the usual case: this version has no folder yet
  // equivalent follows current to its folder; when the target does not exist yet it sets not_there
  // and answers false, and the install goes on.
  if (fs::equivalent(layout_.current(), target, not_there)) {
    return fail(fill("Wersja {} jest już zainstalowana.", folder));
  }

  // mkdtemp makes the folder with mode 0700, which is widened to 0755 before it is placed; it sits
  // in the root, beside versions/, for the rename below.
  std::string pattern = (layout_.root / ".staging-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    return fail(
        fill("Nie mogę przygotować instalacji w {}: {}", layout_.root.string(), system_text()));
  }
  const fs::path staging = pattern;
  // Until the rename, every refusal removes the staging folder, so a failed unpack or check leaves
  // nothing behind.
  auto refuse = [&](std::string text) -> Result<fs::path> {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return fail(std::move(text));
  };
  if (auto unpacked = unpack_package(package, staging); !unpacked) return refuse(unpacked.error());
  if (auto checked = check_new_program(program_in(staging), version, check_timeout_); !checked) {
    return refuse(checked.error());
  }
  auto placed = [&]() -> Result<void> {
    VV_TRY(fs_step("Nie mogę ustawić uprawnień {}: {}", staging,
                   [&](std::error_code& e) { fs::permissions(staging, fs::perms(0755), e); }));
    // A folder of this version left by an attempt that was rolled back.
    VV_TRY(fs_step("Nie mogę usunąć {}: {}", target,
                   [&](std::error_code& e) { fs::remove_all(target, e); }));
    return fs_step("Nie mogę umieścić nowej wersji w {}: {}", target,
                   [&](std::error_code& e) { fs::rename(staging, target, e); });
  }();
  if (!placed) return refuse(placed.error());
  sync_folder(layout_.versions());

  // Once the rename is done the staging folder is gone, so refusals from here remove the placed
  // version folder instead.
  auto undo_folder = [&](std::string text) -> Result<fs::path> {
    std::error_code ignored;
    fs::remove_all(target, ignored);
    return fail(std::move(text));
  };
  Swap swap{.version_dir = target, .old_current = old_current, .old_previous = std::nullopt};
  // When previous is not a link, the swap records none, and a rollback removes previous instead of
  // restoring it.
  if (fs::is_symlink(fs::symlink_status(layout_.previous(), error))) {
    swap.old_previous = fs::read_symlink(layout_.previous(), error);
    if (error) {
      return undo_folder(
          fill("Nie mogę odczytać {}: {}", layout_.previous().string(), error.message()));
    }
  }
  // previous moves first, so that once current moves, previous already names the version to go
  // back to.
  if (auto kept = point_link(layout_.previous(), old_current); !kept) {
    return undo_folder(kept.error());
  }
  // The target is relative to the root, like the other links; when the swap fails, previous is put
  // back before the folder goes.
  if (auto swapped = point_link(layout_.current(), fs::path("versions") / folder); !swapped) {
    // Best effort: the failure of the swap is what the caller needs to hear.
    if (swap.old_previous) {
      (void)point_link(layout_.previous(), *swap.old_previous);
    } else {
      std::error_code ignored;
      fs::remove(layout_.previous(), ignored);
    }
    return undo_folder(swapped.error());
  }
  sync_folder(layout_.root);
  // Recorded only after both links have moved, so roll_back undoes nothing for an install that
  // refused.
  swap_ = std::move(swap);
  // The path runs through the current link, not through the version folder.
  return program_in(layout_.current());
}

Result<void> Installer::roll_back() {
  if (!swap_) return {};
  Swap swap = std::move(*swap_);
  // The record is cleared before any step, so a second call does nothing even when this one failed
  // partway.
  swap_.reset();
  // current goes back first; a failed link step returns at once, leaving the version folder in
  // place and skipping the sync.
  VV_TRY(point_link(layout_.current(), swap.old_current));
  if (swap.old_previous) {
    VV_TRY(point_link(layout_.previous(), *swap.old_previous));
  } else {
    VV_TRY(fs_step("Nie mogę usunąć {}: {}", layout_.previous(),
                   [&](std::error_code& e) { fs::remove(layout_.previous(), e); }));
  }
  // A failed removal of the folder is still returned, but only after the root has been synced for
  // the restored links.
  auto removed = fs_step("Nie mogę usunąć {}: {}", swap.version_dir,
                         [&](std::error_code& e) { fs::remove_all(swap.version_dir, e); });
  sync_folder(layout_.root);
  return removed;
}

std::string install_and_restart(App& app, const PendingUpdate& update,
                                const InstallLayout& layout) {
  Installer installer(layout);
  auto program = installer.install(update.package, update.release.version);
  if (!program) return program.error();
  // Through the launcher where there is one: it watches the new version's first starts and
  // goes back to this one when they fail.
  std::error_code error;
  // The error_code keeps a missing launcher from throwing; without a launcher the new program is
  // started directly.
  const auto start = fs::is_regular_file(layout.launcher(), error) ? layout.launcher() : *program;
  // Whatever app.restart answers once it comes back is taken as the reason the new version did not
  // start, and the install is rolled back.
  std::string failure = fill("Nowa wersja nie wystartowała: {}", app.restart(start));
  if (auto undone = installer.roll_back(); !undone) {
    // A failed rollback adds its own text, so the caller hears about both failures.
    failure += fill(" Nie udało się też wrócić do poprzedniej wersji: {}", undone.error());
  }
  return failure;
}

}  // namespace velmora::update
