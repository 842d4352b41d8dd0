// The installed launcher, run as it is installed (a copy of the real binary in a layout), with
// shell scripts for the versions it starts.
#include "update/launcher.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/config_dir.h"
#include "common/files.h"
#include "common/restart.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "support/temp_dir.h"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

// One start of a version script, as it wrote it into the log.
struct Started {
  std::string version;
  pid_t pid = 0;
  std::string launcher;  // what VEVUDIZIZU_LAUNCHER said, "none" when unset
  std::string args;
};

struct StartOptions {
  const char* first_pause_ms = "10";  // before a failed version is started again
  // Runs in the launcher's process before it starts; false leaves with status 125.
  std::function<bool()> before_exec;
};

struct Launch {
  pid_t pid = 0;
  int status = 0;  // the launcher's wait status
};

class LauncherTest : public testing::Test {
 protected:
  LauncherTest() : layout_{dir_.path() / "root"} {
    fs::create_directories(layout_.versions());
    fs::copy_file(VV_LAUNCHER_BINARY, layout_.launcher());
    fs::permissions(layout_.launcher(), fs::perms(0755));
  }

  // A version whose program logs its start, then runs `then` (shell).
  void version(const std::string& name, const std::string& then) {
    const fs::path program = program_in(layout_.versions() / name);
    fs::create_directories(program.parent_path());
    std::ofstream(program) << fill("#!/bin/sh\necho \"{} $$ ${{}:-none} $*\" >> \"$LOG\"\n{}\n",
                                   name, kLauncherVariable, then);
    fs::permissions(program, fs::perms(0755));
  }
  // 0.4.0 installed over 0.3.0, which exits at once; 0.4.0 runs `then` after logging its start.
  void updated(const std::string& then) {
    version("0.3.0", "exit 0");
    version("0.4.0", then);
    link(layout_.current(), "0.4.0");
    link(layout_.previous(), "0.3.0");
  }
  void link(const fs::path& link, const std::string& version) {
    fs::remove(link);
    fs::create_symlink("versions/" + version, link);
  }
  void save(const Persisted& state) {
    fs::create_directories(config());
    ASSERT_TRUE(write_file(state_file(), persisted_to_text(state)).ok());
  }
  Persisted state() const { return load_persisted_file(state_file()); }

  fs::path config() const { return dir_.path() / "config" / "pl.velmora.vevudizizu"; }
  fs::path state_file() const { return config() / "update.json"; }
  fs::path log() const { return dir_.path() / "log"; }
  // What the launcher said.
  std::string said() const { return read_file(dir_.path() / "launcher.err").bytes; }

  pid_t start(const std::vector<std::string>& args = {}, const StartOptions& options = {}) {
    const fs::path err = dir_.path() / "launcher.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (options.before_exec && !options.before_exec()) ::_exit(125);
      ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
      ::setenv("LOG", log().c_str(), 1);
      ::setenv("ROOT", layout_.root.c_str(), 1);
      ::setenv(kRestartPauseVariable, options.first_pause_ms, 1);
      ::unsetenv(kLauncherVariable);
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) ::dup2(fd, 2);
      std::vector<std::string> words{layout_.launcher().string()};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(126);
    }
    return pid;
  }
  static int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
  Launch launch(const std::vector<std::string>& args = {}) {
    const pid_t pid = start(args);
    return Launch{pid, wait_for(pid)};
  }

  // What a wait of the launcher wakes on: a file of the test's folder written (the versions'
  // log, what the launcher said) or the launcher's end. 30 s at most, which only a fault reaches.
  class Watch {
   public:
    Watch(const fs::path& folder, pid_t launcher)
        : changes_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          end_(static_cast<int>(::syscall(SYS_pidfd_open, launcher, 0))),
          deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(30)) {
      EXPECT_TRUE(changes_ && end_) << std::strerror(errno);
      ::inotify_add_watch(changes_.get(), folder.c_str(), IN_MODIFY | IN_CREATE);
    }
    bool ended() const {
      pollfd end{.fd = end_.get(), .events = POLLIN, .revents = 0};
      return ::poll(&end, 1, 0) == 1;
    }
    // Waits for the next change or the end; false once the limit has passed.
    bool next() {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[] = {{.fd = changes_.get(), .events = POLLIN, .revents = 0},
                      {.fd = end_.get(), .events = POLLIN, .revents = 0}};
      ::poll(fds, 2, static_cast<int>(left.count()));
      char events[4096];
      while (::read(changes_.get(), events, sizeof events) > 0) {
      }
      return true;
    }

   private:
    UniqueFd changes_;
    UniqueFd end_;
    std::chrono::steady_clock::time_point deadline_;
  };

  // Waits until `done` holds or the launcher has ended; true when `done` held.
  template <class Done>
  bool wait_until(pid_t launcher, Done done) const {
    Watch watch(dir_.path(), launcher);
    while (!done()) {
      if (watch.ended() || !watch.next()) return false;
    }
    return true;
  }
  // The launcher's wait status once it has ended by itself; one that is still there after more
  // than `most_starts` starts, or after the wait's limit, is killed and answers nothing, so that
  // a launcher that loops or hangs fails the test instead of stopping it.
  std::optional<int> finish(pid_t launcher, size_t most_starts = 10) {
    Watch watch(dir_.path(), launcher);
    while (!watch.ended()) {
      if (started().size() > most_starts || !watch.next()) {
        ::kill(launcher, SIGKILL);
        wait_for(launcher);
        return std::nullopt;
      }
    }
    return wait_for(launcher);
  }

  std::vector<Started> started() const {
    std::vector<Started> out;
    std::istringstream lines(read_file(log()).bytes);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      Started s;
      words >> s.version >> s.pid >> s.launcher;
      std::getline(words >> std::ws, s.args);
      out.push_back(s);
    }
    return out;
  }
  std::vector<std::string> versions_started() const {
    std::vector<std::string> out;
    for (const auto& s : started()) out.push_back(s.version);
    return out;
  }

  test_support::TempDir dir_;
  InstallLayout layout_;
};

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST_F(LauncherTest, AConfirmedVersionRunsInTheLaunchersPlace) {
  updated("exit 3");
  save(Persisted{.confirmed = "0.4.0"});

  const auto run = launch();
  EXPECT_EQ(exit_code(run.status), 3);
  ASSERT_EQ(started().size(), 1u);
  EXPECT_EQ(started()[0].version, "0.4.0");
  EXPECT_EQ(started()[0].pid, run.pid);
  EXPECT_EQ(started()[0].launcher, "none");
  EXPECT_EQ(state(), Persisted{.confirmed = "0.4.0"});
}

TEST_F(LauncherTest, AVersionThatFailsTwoStartsGivesWayToPrevious) {
  const std::pair<const char*, const char*> failures[] = {{"kill -SEGV $$", "sygnał 11"},
                                                          {"exit 3", "kod wyjścia 3"}};
  for (const auto& [how, reason] : failures) {
    SCOPED_TRACE(how);
    fs::remove(log());
    updated(how);
    save(Persisted{.last_success_ms = 5, .confirmed = "0.3.0"});

    const auto run = launch();
    EXPECT_EQ(exit_code(run.status), 0);
    EXPECT_THAT(versions_started(), ElementsAre("0.4.0", "0.4.0", "0.3.0"));
    // The new version was watched; the old one, confirmed, took the launcher's place.
    const auto starts = started();
    EXPECT_EQ(starts[0].launcher, std::to_string(run.pid));
    EXPECT_NE(starts[0].pid, run.pid);
    EXPECT_EQ(starts[2].pid, run.pid);
    EXPECT_EQ(starts[2].launcher, "none");

    EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/0.3.0");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(layout_.previous())));
    EXPECT_EQ(state(), (Persisted{.last_success_ms = 5,
                                  .confirmed = "0.3.0",
                                  .given_up = GivenUp{"0.4.0", "0.3.0", reason}}));
  }
}

TEST_F(LauncherTest, FailedStartsCountAcrossLaunchesOfOneVersion) {
  updated("exit 0");

  // Two failures of another version start no count for this one.
  save(Persisted{.failed_starts = FailedStarts{"0.3.9", 2, "sygnał 11"}});
  EXPECT_EQ(exit_code(launch().status), 0);
  EXPECT_THAT(versions_started(), ElementsAre("0.4.0"));

  // Two failures of this one, from earlier launches: back to previous without a third try.
  fs::remove(log());
  save(Persisted{.failed_starts = FailedStarts{"0.4.0", 2, "sygnał 6"}});
  EXPECT_EQ(exit_code(launch().status), 0);
  EXPECT_THAT(versions_started(), ElementsAre("0.3.0"));
  EXPECT_EQ(state().given_up, (GivenUp{"0.4.0", "0.3.0", "sygnał 6"}));
  EXPECT_EQ(state().failed_starts, std::nullopt);
}

TEST_F(LauncherTest, EndsThatAreNoFailedStart) {
  struct Case {
    const char* name;
    std::string then;
    int status;
  };
  const Case cases[] = {
      // The user quit, or the start only showed the window of a copy already running.
      {"quit", "exit 0", 0},
      // A failure after the version confirmed is its own, not a failed start.
      {"after confirming",
       "printf '{\"confirmed\":\"0.4.0\"}' > \"$XDG_CONFIG_HOME/pl.velmora.vevudizizu/update.json\""
       "; exit 4",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log());
    updated(c.then);
    save(Persisted{});
    EXPECT_EQ(exit_code(launch().status), c.status);
    EXPECT_THAT(versions_started(), ElementsAre("0.4.0"));
    EXPECT_EQ(state().failed_starts, std::nullopt);
    EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/0.4.0");
  }
}

TEST_F(LauncherTest, AStopAskedOfTheLauncherReachesTheProgramAndCountsNothing) {
  updated("exec sleep 60");
  save(Persisted{});
  const pid_t launcher = start();
  ASSERT_TRUE(wait_until(launcher, [&] { return !started().empty(); }));
  ASSERT_EQ(started().size(), 1u);
  const pid_t program = started()[0].pid;
  ASSERT_EQ(::kill(launcher, SIGTERM), 0);
  const int status = wait_for(launcher);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(::kill(program, 0), -1);  // ended, and reaped by the launcher
  EXPECT_EQ(state(), Persisted{});
}

TEST_F(LauncherTest, ARestartStartsTheNewCurrentAndWatchesItToo) {
  version("0.3.0", "exit 0");
  // As an install does: the new version in place, then the end that asks for a restart.
  version("0.4.0", fill("ln -sfn versions/0.4.0 \"$ROOT/previous\"; ln -sfn versions/0.5.0 "
                        "\"$ROOT/current\"; exit {}",
                        kRestartStatus));
  version("0.5.0", "exit 0");
  link(layout_.current(), "0.4.0");
  link(layout_.previous(), "0.3.0");
  save(Persisted{.confirmed = "0.3.0"});
  const auto run = launch();
  EXPECT_EQ(exit_code(run.status), 0);
  EXPECT_THAT(versions_started(), ElementsAre("0.4.0", "0.5.0"));
  EXPECT_EQ(started()[1].launcher, std::to_string(run.pid));
}

TEST_F(LauncherTest, QuestionsASecondStartAndNothingToGoBackToRunInPlace) {
  updated("exit 0");
  save(Persisted{});

  auto run = launch({"--version"});
  ASSERT_EQ(started().size(), 1u);
  EXPECT_EQ(started()[0].pid, run.pid);
  EXPECT_EQ(started()[0].args, "--version");

  {
    // A running copy holds the instance lock.
    UniqueFd lock(
        ::open((config() / kInstanceLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    run = launch();
    ASSERT_EQ(started().size(), 2u);
    EXPECT_EQ(started()[1].pid, run.pid);
  }

  fs::remove(layout_.previous());
  run = launch();
  ASSERT_EQ(started().size(), 3u);
  EXPECT_EQ(started()[2].pid, run.pid);
  EXPECT_EQ(state(), Persisted{});
}

TEST_F(LauncherTest, AFailingVersionGivesWayEvenWhenUpdateJsonCannotBeSaved) {
  const std::string folder = config().string();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<bool()> before_exec;
  };
  const Case cases[] = {
      // Nothing is read from it, and no count is kept in it.
      {"a folder in update.json's place",
       [&] { fs::create_directories(state_file() / "in the way"); }, nullptr},
      // A full tmpfs over the configuration folder, in a mount namespace of the launcher's own.
      {"a full disk", [&] { fs::create_directories(config()); },
       [&folder] {
         if (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k") != 0) {
           return false;
         }
         const std::string fill = folder + "/fill";
         UniqueFd fd(::open(fill.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
         char block[1024] = {};
         while (fd && ::write(fd.get(), block, sizeof block) > 0) {
         }
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log());
    fs::remove(dir_.path() / "launcher.err");
    fs::remove_all(config());
    updated("exit 3");
    c.arrange();

    const auto ended = finish(start({}, {.before_exec = c.before_exec}));
    if (!ended) {
      ADD_FAILURE() << "the launcher kept starting 0.4.0: " << versions_started().size();
      continue;
    }
    if (exit_code(*ended) == 125 && started().empty()) {
      GTEST_SKIP() << "no mount namespace for a full tmpfs here";
    }
    EXPECT_EQ(exit_code(*ended), 0);
    EXPECT_THAT(versions_started(), ElementsAre("0.4.0", "0.4.0", "0.3.0"));
    EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/0.3.0");
    EXPECT_THAT(said(), HasSubstr("(wersja 0.4.0 może zostać zainstalowana ponownie)"));

    // Nothing was kept, and there is nothing to go back to: the next start runs 0.3.0 in place.
    fs::remove(log());
    const auto run = launch();
    EXPECT_EQ(exit_code(run.status), 0);
    ASSERT_EQ(started().size(), 1u);
    EXPECT_EQ(started()[0].version, "0.3.0");
    EXPECT_EQ(started()[0].pid, run.pid);
  }
}

TEST_F(LauncherTest, AFailedVersionIsStartedAgainAfterAPauseThatAStopEnds) {
  updated("exit 3");
  save(Persisted{});
  const pid_t launcher = start({}, {.first_pause_ms = "600000"});
  ASSERT_TRUE(wait_until(launcher, [&] {
    return said().find("następna próba") != std::string::npos;
  })) << said();
  ASSERT_EQ(::kill(launcher, SIGTERM), 0);
  const auto ended = finish(launcher);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(*ended));
  EXPECT_EQ(WEXITSTATUS(*ended), 128 + SIGTERM);
  EXPECT_THAT(versions_started(), ElementsAre("0.4.0"));
  EXPECT_EQ(state().failed_starts, (FailedStarts{"0.4.0", 1, "kod wyjścia 3"}));
  EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/0.4.0");
}

TEST(RestartPause, GrowsWithEachFailureUpToTheLongest) {
  const std::pair<int64_t, std::chrono::milliseconds> cases[] = {
      {1, kFirstRestartPause},
      {2, 2 * kFirstRestartPause},
      {3, 4 * kFirstRestartPause},
      {1000, kLongestRestartPause},
  };
  for (const auto& [failures, pause] : cases) {
    EXPECT_EQ(restart_pause(failures, kFirstRestartPause), pause) << failures;
  }
}

TEST_F(LauncherTest, AFifoAtTheInstanceLockLeavesTheStartToTheProgram) {
  updated("exit 0");
  save(Persisted{.confirmed = "0.4.0"});
  ASSERT_EQ(::mkfifo((config() / kInstanceLockFile).c_str(), 0600), 0);

  const pid_t launcher = start();
  const auto ended = finish(launcher);
  ASSERT_TRUE(ended) << "the launcher waits on the FIFO";
  EXPECT_EQ(exit_code(*ended), 0);
  ASSERT_EQ(started().size(), 1u);
  EXPECT_EQ(started()[0].version, "0.4.0");
  EXPECT_EQ(started()[0].pid, launcher);
}

TEST(RestartProgram, AProgramThatItsLauncherWaitsForEndsWithTheRestartStatus) {
  test_support::TempDir dir;
  const fs::path other = dir.path() / "other";
  std::ofstream(other) << "#!/bin/sh\nexit 7\n";
  fs::permissions(other, fs::perms(0755));
  for (bool watched : {true, false}) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Named by the launcher that waits for it, or by one that is gone.
      const pid_t named = watched ? ::getppid() : ::getppid() + 100000;
      ::setenv(kLauncherVariable, std::to_string(named).c_str(), 1);
      (void)restart_program(other);
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), watched ? kRestartStatus : 7);
  }
}

}  // namespace
}  // namespace velmora::update
