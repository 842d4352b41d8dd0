#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/files.h"
#include "support/temp_dir.h"

namespace velmora::update::signing {

// Runs a program with its arguments (no shell) and gives its exit status.
inline int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minisign key pair made by the minisign program in a folder of the test.
class MinisignKeyPair {
 public:
  explicit MinisignKeyPair(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    EXPECT_EQ(run_program({"minisign", "-G", "-W", "-f", "-p", pub(), "-s", sec()}), 0);
  }

  // The public-key file as the application configuration carries it.
  std::string configured_key() const { return base64_encode(read_file(pub()).bytes); }

  // The secret-key file (no password), for programs that sign with it.
  std::string secret_key() const { return sec(); }

  // Signs the bytes; `legacy` signs the file itself instead of its BLAKE2b-512 hash. Gives the
  // base64 of the whole .minisig text, as a manifest carries it.
  std::string sign(const std::string& bytes, const std::string& trusted_comment,
                   bool legacy = false) const {
    auto file = dir_ / "package";
    EXPECT_TRUE(write_file(file, bytes).ok());
    std::vector<std::string> args = {"minisign", "-S",          "-s", sec(),
                                     "-m",       file.string(), "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    EXPECT_EQ(run_program(args), 0);
    return base64_encode(read_file(file.string() + ".minisig").bytes);
  }

 private:
  std::string pub() const { return (dir_ / "key.pub").string(); }
  std::string sec() const { return (dir_ / "key.sec").string(); }
  std::filesystem::path dir_;
};

// A suite with two key pairs, ours and another signer's, made once for all its tests: making a
// key pair is the slow part.
class KeyPairsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_dir_ = new test_support::TempDir;
    ours_ = new MinisignKeyPair(keys_dir_->path() / "ours");
    theirs_ = new MinisignKeyPair(keys_dir_->path() / "theirs");
  }
  static void TearDownTestSuite() {
    delete theirs_;
    delete ours_;
    delete keys_dir_;
  }

  static inline test_support::TempDir* keys_dir_ = nullptr;
  static inline MinisignKeyPair* ours_ = nullptr;
  static inline MinisignKeyPair* theirs_ = nullptr;
};

}  // namespace velmora::update::signing
