/*
 * Tests the installer and the install gate: a package is unpacked into the versions folder, its
 * program must answer --version with the expected version, then the current and previous links are
 * swapped and the new program is restarted. The fixture builds a layout with 0.3.0 behind the
 * current link, and gate() runs the whole gate on a pending 0.4.0 package. Refused or failed
 * installs are judged by comparing tree() snapshots taken before and after. The C-library
 * overrides below inject EIO into chosen mode changes and renames, so failures of those steps can
 * be reached.
 */
#include "update/installer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "common/restart.h"
#include "common/text.h"
#include "fiscal/worker_state.h"
#include "package_builder.h"
#include "support/manual_clock.h"
#include "update/install_gate.h"
#include "update/setters.h"
#include "update_fixture.h"

// Changing the mode of a path, or renaming onto a path, that holds the hook's text fails with
// EIO; everything else goes to the real call. The test program's own definitions take the place
// of the C library's, also for the calls that the standard library's file system functions make.
std::atomic<const char*> fail_chmod_of{nullptr};
std::atomic<const char*> fail_rename_to{nullptr};

namespace {
// A null hook matches nothing; otherwise any path containing the hook's text fails and errno is
// set as the real call would set it. For example, the hook ".staging-" fails a mode change of
// ".../.staging-x/bin/p".
bool fails_for(const std::atomic<const char*>& hook, const char* path) {
  const char* part = hook.load();
  if (!part || !std::strstr(path, part)) return false;
  errno = EIO;
  return true;
}
bool chmod_fails(const char* path) { return fails_for(fail_chmod_of, path); }
}  // namespace

// The real rename is looked up once through RTLD_NEXT, the next definition after the test
// program's, and kept in a function-local static. Only the target path is matched, so a failure
// can be aimed at the rename over current.
extern "C" int rename(const char* from, const char* to) {
  if (fails_for(fail_rename_to, to)) return -1;
  static const auto real =
      reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

// fchmodat and chmod share one hook, so the failure hits whichever of the two calls does the mode
// change.
extern "C" int fchmodat(int dir, const char* path, mode_t mode, int flags) {
  if (chmod_fails(path)) return -1;
  static const auto real =
      reinterpret_cast<int (*)(int, const char*, mode_t, int)>(::dlsym(RTLD_NEXT, "fchmodat"));
  return real(dir, path, mode, flags);
}

extern "C" int chmod(const char* path, mode_t mode) {
  if (chmod_fails(path)) return -1;
  static const auto real =
      reinterpret_cast<int (*)(const char*, mode_t)>(::dlsym(RTLD_NEXT, "chmod"));
  return real(path, mode);
}

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// A stand-in for the program: answers --version with its version and otherwise tells what it
// was started with, and whether descriptor 57 came through the restart.
std::string program_script(const std::string& version, int version_status = 0) {
  // With version_status 3, "--version" prints the version line but exits 3, which is the "fails
  // --version" case. Otherwise the script prints one line that shows its version, its arguments,
  // VV_MARK and whether descriptor 57 is open.
  return "#!/bin/sh\n"
         "if [ \"$1\" = --version ]; then echo \"Vevudizizu Velmora " +
         version + "\"; exit " + std::to_string(version_status) +
         "; fi\n"
         "if [ -e /proc/$$/fd/57 ]; then fd=kept; else fd=closed; fi\n"
         "echo \"started " +
         version + " args=$* mark=$VV_MARK fd57=$fd\"\n";
}

PackageEntry program_entry(const std::string& version, int version_status = 0) {
  // Mode 04777 sets the set-user-id bit and makes the file writable by others, so the install test
  // can check that both are masked away.
  return {.path = "./bin/vevudizizu-velmora",
          .content = program_script(version, version_status),
          .mode = 04777};
}

// Every path under the root with its kind, mode and link text: what "unchanged" compares.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // symlink_status does not follow links, so a link is recorded by its text and is never
    // followed out of the root.
    const auto status = it->symlink_status();
    std::string what;
    if (fs::is_symlink(status)) {
      what = "-> " + fs::read_symlink(it->path()).string();
    } else {
      what = std::to_string(static_cast<unsigned>(status.permissions()));
      if (fs::is_regular_file(status)) what += " " + std::to_string(fs::file_size(it->path()));
    }
    // Keys are relative to the root, so snapshots taken at different times compare entry by entry.
    out[fs::relative(it->path(), root).string()] = what;
  }
  return out;
}

class InstallerTest : public UpdateTest {
 protected:
  // The current link holds the relative text "versions/0.3.0", as the swap checks expect. The
  // installing flag is cleared so each test starts with it off.
  InstallerTest() : layout_{dir_.path() / "share" / "pl.velmora.vevudizizu"} {
    const fs::path running = layout_.versions() / "0.3.0";
    fs::create_directories(running / "bin");
    write_program(program_in(running), program_script("0.3.0"));
    fs::create_symlink("versions/0.3.0", layout_.current());
    fiscal::printer_state().installing = false;
  }

  static void write_program(const fs::path& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, before the mode is
    // set.
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms(0755));
  }

  PendingUpdate pending_of(std::string package, std::string version = "0.4.0") {
    Release release;
    release.version = std::move(version);
    return PendingUpdate{std::move(release), std::move(package)};
  }

  // The gate with its installer in the test's layout.
  std::optional<std::string> gate() {
    // Stores a pending 0.4.0 package and marks 0.4.0 as downloaded. The locate callback hands over
    // the test's layout instead of one found from the running program's path.
    updater_state().store_pending(pending_of(make_package({program_entry("0.4.0")})));
    set_update_already_downloaded(app_, "0.4.0", 1'700'000'000'000);
    GateOptions options{.clock = &clock_,
                        .locate = [this] { return Result<InstallLayout>(layout_); }};
    return update_install_gate(app_, InstallTrigger::User, options);
  }

  InstallLayout layout_;
  test_support::ManualClock clock_;
};

TEST_F(InstallerTest, NewVersionRunsAfterTheSwapWithTheStartEnvironment) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // The child runs the gate because a successful restart replaces its process. If the gate returns
  // instead, the child prints what it returned and exits 1, so a status of 0 together with the
  // exact line shows that the new program ran.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], 1);
    // As the program started: its arguments and environment, then changed while running.
    ::setenv("VV_MARK", "at-start", 1);
    char name[] = "vevudizizu-velmora", arg[] = "--tray";
    char* argv[] = {name, arg, nullptr};
    // remember_start records the arguments and environment before VV_MARK is changed. The expected
    // "mark=at-start" shows that the restart uses this recorded environment.
    remember_start(2, argv);
    ::setenv("VV_MARK", "changed-later", 1);
    ::dup2(::open("/dev/null", O_RDONLY), 57);  // a descriptor left open by mistake
    app_.set_restart([](const fs::path& program) { return exec_program(program); });
    auto text = gate();
    std::printf("gate returned: %s\n", text.value_or("nothing").c_str());
    std::fflush(stdout);
    ::_exit(1);
  }
  ::close(out[1]);
  std::string said;
  char buffer[512];
  // read returns 0 only once every write end is closed, which works here because the parent closed
  // its own copy first.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(said, "started 0.4.0 args=--tray mark=at-start fd57=closed\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/0.4.0");
  EXPECT_EQ(fs::read_symlink(layout_.previous()), "versions/0.3.0");
  // The old version's folder survives the swap, so previous still has something to point at.
  const auto installed = program_in(layout_.versions() / "0.4.0");
  // Modes are masked: no set-id bit, nothing writable by others.
  EXPECT_EQ(fs::status(installed).permissions(), fs::perms(0755));
  EXPECT_TRUE(fs::exists(program_in(layout_.versions() / "0.3.0")));
}

TEST_F(InstallerTest, RefusedPackagesLeaveTheTreeUnchanged) {
  struct Case {
    const char* name;
    std::vector<PackageEntry> entries;
    const char* says;
  };
  const PackageEntry good = program_entry("0.4.0");
  // Each package is wrong in exactly one way, and each must be refused with the text of its own
  // cause.
  const Case cases[] = {
      {"dot-dot", {good, {.path = "bin/../../evil", .content = "x"}}, "wychodzi poza paczkę"},
      {"absolute", {good, {.path = "/tmp/vv-evil", .content = "x"}}, "wychodzi poza paczkę"},
      {"symlink",
       {{.path = "bin", .type = AE_IFDIR, .mode = 0755},
        {.path = "bin/vevudizizu-velmora", .type = AE_IFLNK, .link = "/bin/sh"}},
       "dowiązanie symboliczne"},
      {"hard link",
       {good, {.path = "lib.so", .link = "bin/vevudizizu-velmora", .hardlink = true}},
       "dowiązaniem twardym"},
      {"device", {good, {.path = "null", .type = AE_IFCHR}}, "urządzenie"},
      {"fifo", {good, {.path = "pipe", .type = AE_IFIFO}}, "FIFO"},
      {"fails --version", {program_entry("0.4.0", 3)}, "nie uruchamia"},
      {"wrong version", {program_entry("0.3.9")}, "zamiast 0.4.0"},
      {"no program", {{.path = "README", .content = "x"}}, "nie uruchamia"},
  };
  const auto before = tree(layout_.root);
  for (const auto& c : cases) {
    // A fresh installer for each case, so no case relies on state left by an earlier one.
    Installer installer(layout_);
    auto result = installer.install(make_package(c.entries), "0.4.0");
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_THAT(result.error(), HasSubstr(c.says)) << c.name;
    EXPECT_EQ(tree(layout_.root), before) << c.name;
  }
  // The absolute entry must not have been written outside the layout.
  EXPECT_FALSE(fs::exists("/tmp/vv-evil"));

  Installer installer(layout_);
  // Empty bytes and bytes that are not an archive are both refused as damaged.
  for (const char* garbage : {"", "not a tar.gz at all"}) {
    auto result = installer.install(garbage, "0.4.0");
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), HasSubstr("uszkodzona"));
  }
  // A version containing ".." is refused before anything lands outside versions.
  EXPECT_FALSE(installer.install(make_package({good}), "../0.4.0").ok());
  EXPECT_EQ(tree(layout_.root), before);
}

TEST_F(InstallerTest, AFailedPermissionsStepRefusesTheInstall) {
  const auto before = tree(layout_.root);
  // ".staging-" makes every mode change under the staging folder fail. The hook is cleared before
  // any ASSERT, so an early return cannot leave it set for later tests.
  fail_chmod_of = ".staging-";
  Installer installer(layout_);
  auto result = installer.install(make_package({program_entry("0.4.0")}), "0.4.0");
  fail_chmod_of = nullptr;
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), HasSubstr("Input/output error"));
  EXPECT_EQ(tree(layout_.root), before);
}

// A link step that fails gives its own text, as the other steps do, and leaves the tree as it was.
TEST_F(InstallerTest, AFailedLinkStepTellsItsOwnCause) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* cause;
  };
  const Case cases[] = {
      {"a folder in previous' place", [&] { fs::create_directories(layout_.previous() / "kept"); },
       "Is a directory"},
      {"an I/O error on the rename over current",
       [&] {
         // previous first points at 0.2.0, so the previous step can succeed and only the rename
         // over current fails.
         fs::create_directories(layout_.versions() / "0.2.0");
         fs::create_symlink("versions/0.2.0", layout_.previous());
         fail_rename_to = "/current";
       },
       "Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the last case left, so the folder from the first case cannot affect the second.
    fs::remove_all(layout_.previous());
    c.arrange();
    const auto before = tree(layout_.root);
    auto text = gate();
    // Cleared before the ASSERT for the same reason as in the permissions test.
    fail_rename_to = nullptr;
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, HasSubstr(c.cause));
    // "Success" is strerror(0); it must not appear, because the text has to carry the errno of the
    // step that failed.
    EXPECT_THAT(*text, testing::Not(HasSubstr("Success")));
    EXPECT_EQ(status().message, "Instalacja wersji 0.4.0 się nie udała: " + *text);
    EXPECT_EQ(tree(layout_.root), before);
  }
}

// A program that closes its output and goes on running: the check keeps its deadline, then the
// program is killed and reaped.
TEST_F(InstallerTest, VersionCheckKeepsItsDeadlineWhenTheOutputCloses) {
  // Both forms close stdout and stderr at once, so the end of output arrives early. With "exec"
  // the shell becomes sleep; with the loop the shell itself keeps running. The check must still
  // wait until its 1 s deadline and then report no answer.
  for (const char* rest : {"exec sleep 30", "while :; do sleep 1; done"}) {
    const fs::path program = dir_.path() / "silent";
    const fs::path pid_file = dir_.path() / "silent.pid";
    write_program(program,
                  fill("#!/bin/sh\necho $$ > {}\nexec >&- 2>&-\n{}\n", pid_file.string(), rest));
    auto checked = check_new_program(program, "0.4.0", std::chrono::seconds(1));
    ASSERT_FALSE(checked.ok()) << rest;
    EXPECT_EQ(checked.error(), "Nowa wersja nie odpowiada na --version.") << rest;
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0) << rest;
    // Reaped: not even a zombie is left under that number.
    EXPECT_EQ(::kill(pid, 0), -1) << rest;
    EXPECT_EQ(errno, ESRCH) << rest;
  }
}

TEST_F(InstallerTest, FailingRestartRollsBackAndKeepsTheUpdate) {
  fs::create_directories(layout_.versions() / "0.2.0");
  // previous points at 0.2.0 before the gate runs, so the rollback must restore both links, not
  // only current.
  fs::create_symlink("versions/0.2.0", layout_.previous());
  const auto before = tree(layout_.root);
  // The fake shell's restart fails.
  auto text = gate();
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr("Nowa wersja nie wystartowała"));
  // Exactly one restart was tried, and it targeted the program through the current link.
  ASSERT_EQ(app_.restarts().size(), 1u);
  EXPECT_EQ(app_.restarts()[0], program_in(layout_.current()));
  EXPECT_EQ(tree(layout_.root), before);
  // After the rollback the update stays pending and ready, and the installing flag is off again.
  EXPECT_EQ(status().state, "ready");
  EXPECT_EQ(status().message, "Instalacja wersji 0.4.0 się nie udała: " + *text);
  EXPECT_EQ(pending_update_version(), "0.4.0");
  EXPECT_FALSE(fiscal::installing_flag());
}

TEST_F(InstallerTest, ACopyOutsideTheLayoutCannotUpdateItself) {
  const auto installed = program_in(layout_.versions() / "0.3.0");
  EXPECT_TRUE(locate_install_layout(installed).ok());
  EXPECT_EQ(locate_install_layout(installed)->root, layout_.root);
  fs::create_directories(dir_.path() / "build");
  for (const auto& elsewhere :
       {dir_.path() / "build" / "vevudizizu-velmora",
        dir_.path() / "versions" / "0.3.0" / "bin" / "vevudizizu-velmora"}) {
    auto found = locate_install_layout(elsewhere);
    ASSERT_FALSE(found.ok());
    EXPECT_THAT(found.error(), HasSubstr("nie może sama się zaktualizować"));
  }
}

}  // namespace
}  // namespace velmora::update
