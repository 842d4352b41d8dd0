// scripts/release against a small configured CMake project that installs a stand-in program the
// way the real build does; what it makes is read by the program's own manifest reader, signature
// check and installer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "common/base64.h"
#include "common/files.h"
#include "signing.h"
#include "support/temp_dir.h"
#include "update/installer.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// The name the script gives the package of project version 0.4.1; it appears both in the manifest
// URL and in the output folder.
constexpr const char* kPackageName = "vevudizizu-velmora-0.4.1-linux-x86_64.tar.gz";

// Wraps text in single quotes for sh. Each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct ShellRun {
  // Stays -1 when popen failed or the shell did not exit normally.
  int status = -1;
  std::string output;
};

ShellRun run_shell(const std::string& command) {
  ShellRun run;
  // Runs through sh with stderr merged into the output, so a failing assertion prints the script's
  // own messages.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A sh program that prints its name and version for --version and exits 3 otherwise; the installer
// asks an unpacked program for its version this way.
std::string program_script(const std::string& version) {
  return "#!/bin/sh\n[ \"$1\" = --version ] && echo \"Vevudizizu Velmora " + version +
         "\" && exit 0\nexit 3\n";
}

class ReleaseScriptTest : public signing::KeyPairsTest {
 protected:
  ReleaseScriptTest() {
    const fs::path project = dir_.path() / "project";
    fs::create_directories(project);
    // Version 0.4.1 with no languages, so no compiler is needed. The cache entries are the ones
    // configure() sets, and the install rule puts the program under versions/0.4.1/bin as the
    // package layout expects.
    std::ofstream(project / "CMakeLists.txt") << R"(cmake_minimum_required(VERSION 3.25)
project(vevudizizu_velmora VERSION 0.4.1 LANGUAGES NONE)
set(VV_APP_ID "pl.velmora.vevudizizu" CACHE STRING "")
set(VV_UPDATE_BASE_URL "https://updates.velmora.example/vevudizizu" CACHE STRING "")
set(VV_UPDATE_PUBKEY "VLM_UPDATER_PUBKEY_PLACEHOLDER" CACHE STRING "")
option(VV_TEST_BUILD "" OFF)
add_custom_target(vevudizizu-velmora)
install(PROGRAMS program.sh RENAME vevudizizu-velmora
        DESTINATION share/${VV_APP_ID}/versions/${PROJECT_VERSION}/bin)
)";
    std::ofstream(project / "program.sh") << program_script("0.4.1");
    fs::permissions(project / "program.sh", fs::perms(0755));
  }

  // Configures the project with these cache entries; false when cmake failed.
  bool configure(const std::string& pubkey, bool test_build = false) {
    // Needs ninja on the path. The key is always quoted, so an empty key still reaches cmake as an
    // empty value.
    auto done =
        run_shell("cmake -S " + quoted((dir_.path() / "project").string()) + " -B " +
                  quoted(build_dir().string()) + " -G Ninja -DVV_UPDATE_PUBKEY=" + quoted(pubkey) +
                  " -DVV_TEST_BUILD=" + (test_build ? "ON" : "OFF"));
    EXPECT_EQ(done.status, 0) << done.output;
    return done.status == 0;
  }

  // `extra` is appended as raw shell words, so callers quote values in it themselves, as the
  // base-url cases do.
  ShellRun run_release(const std::string& secret_key, const std::string& extra = "") {
    return run_shell(quoted(std::string(VV_SOURCE_DIR) + "/scripts/release") + " --build-dir " +
                     quoted(build_dir().string()) + " --secret-key " + quoted(secret_key) +
                     " --out " + quoted(out().string()) + " " + extra);
  }

  fs::path build_dir() const { return dir_.path() / "build"; }
  fs::path out() const { return dir_.path() / "out"; }
  std::string read(const fs::path& path) const { return read_file(path).bytes; }

  test_support::TempDir dir_;
};

TEST_F(ReleaseScriptTest, ReleaseIsReadCheckedAndInstalledByTheProgram) {
  ASSERT_TRUE(configure(ours_->configured_key()));
  auto done = run_release(ours_->secret_key());
  ASSERT_EQ(done.status, 0) << done.output;

  const auto manifest_text = read(out() / "stable" / "latest-linux.json");
  // A release manifest must pass with plain http refused.
  auto release = parse_manifest(manifest_text, /*allow_http=*/false);
  ASSERT_TRUE(release.ok()) << release.error() << "\n" << manifest_text;
  EXPECT_EQ(release->version, "0.4.1");
  EXPECT_EQ(release->url,
            std::string("https://updates.velmora.example/vevudizizu/stable/") + kPackageName);
  EXPECT_TRUE(release->manifest.contains("pub_date"));

  const auto package = read(out() / "stable" / kPackageName);
  auto key = parse_minisign_public_key(ours_->configured_key());
  ASSERT_TRUE(key.ok());
  auto verified = verify_package(*key, package, release->signature, release->version, true);
  EXPECT_TRUE(verified.ok()) << verified.error();
  // verify_minisign returns the trusted comment; the file field sits between tabs there, so it is
  // not the last field.
  auto trusted = verify_minisign(*key, package, release->signature);
  ASSERT_TRUE(trusted.ok());
  EXPECT_THAT(*trusted, HasSubstr(std::string("\tfile:") + kPackageName + "\t"));

  // An installed 0.3.0 takes the package: unpacked, asked for its version, switched to.
  InstallLayout layout{dir_.path() / "root"};
  fs::create_directories(layout.versions() / "0.3.0" / "bin");
  std::ofstream(program_in(layout.versions() / "0.3.0")) << program_script("0.3.0");
  // current is a relative link into versions/, and install must switch it to the new folder.
  fs::create_symlink("versions/0.3.0", layout.current());
  Installer installer(layout);
  auto installed = installer.install(package, release->version);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(fs::read_symlink(layout.current()), "versions/0.4.1");
  EXPECT_EQ(read(program_in(layout.versions() / "0.4.1")), program_script("0.4.1"));
  // Nothing but the application folder's content, with the program in bin/.
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(layout.versions() / "0.4.1")) {
    entries.push_back(fs::relative(entry.path(), layout.versions() / "0.4.1").string());
  }
  EXPECT_THAT(entries, testing::UnorderedElementsAre("bin", "bin/vevudizizu-velmora"));
}

// The base URL's trailing slash is not doubled: ".../vevudizizu/" plus the channel "dev/" plus the
// package name.
TEST_F(ReleaseScriptTest, TestBuildIsReleasedOnlyWhenAskedAndMayUsePlainHttp) {
  ASSERT_TRUE(configure(ours_->configured_key(), /*test_build=*/true));
  auto done =
      run_release(ours_->secret_key(),
                  "--allow-test-build --channel dev --base-url http://127.0.0.1:9/vevudizizu/");
  ASSERT_EQ(done.status, 0) << done.output;
  auto release = parse_manifest(read(out() / "dev" / "latest-linux.json"), /*allow_http=*/true);
  ASSERT_TRUE(release.ok()) << release.error();
  EXPECT_EQ(release->url, std::string("http://127.0.0.1:9/vevudizizu/dev/") + kPackageName);
}

TEST_F(ReleaseScriptTest, RefusesWhatCannotBeAReleaseAndWritesNothing) {
  struct Case {
    const char* name;
    std::string pubkey;
    bool test_build;
    bool their_secret;
    std::string extra;
    const char* says;
  };
  // Each case fails on one input with the other inputs valid. A secret key from theirs_ against
  // our public key must be refused as not the pair.
  const std::vector<Case> cases = {
      {"placeholder key", "VLM_UPDATER_PUBKEY_PLACEHOLDER", false, false, "",
       "no update public key"},
      {"empty key", "", false, false, "", "no update public key"},
      {"key that is no key file", base64_encode(std::string("just text\n")), false, false, "",
       "not base64 of a minisign public-key file"},
      {"secret key of another pair", ours_->configured_key(), false, true, "", "not the pair"},
      {"test build", ours_->configured_key(), true, false, "", "test build"},
      {"plain http for a release", ours_->configured_key(), false, false,
       "--base-url http://updates.velmora.example/vevudizizu", "must be https"},
      {"address that breaks the manifest", ours_->configured_key(), false, false,
       "--base-url 'https://updates.velmora.example/\"x'", "characters"},
      {"unknown channel", ours_->configured_key(), false, false, "--channel beta", "stable or dev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Output is cleared before each case, so the checks below see only this run's files.
    fs::remove_all(out());
    // Reconfigured per case, because the key and the test-build flag are cache entries.
    ASSERT_TRUE(configure(c.pubkey, c.test_build));
    auto done = run_release(c.their_secret ? theirs_->secret_key() : ours_->secret_key(), c.extra);
    EXPECT_NE(done.status, 0);
    EXPECT_THAT(done.output, HasSubstr(c.says));
    EXPECT_FALSE(fs::exists(out() / "stable" / "latest-linux.json"));
    EXPECT_FALSE(fs::exists(out() / "stable" / kPackageName));
  }
}

}  // namespace
}  // namespace velmora::update
