/*
 * Checks that interrupted uploads resume without sending any record twice. Each trial writes a
 * random bundle of three entity files and breaks chunk uploads. The breaks come either from
 * replies the fake import API substitutes, or from killing a child runner process mid-upload.
 * Uploads are retried until one succeeds. Then the records stored under the package's external_id,
 * read from the bundle's upload state, are compared with the file lines one by one, and at least
 * one completion is required.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <random>

#include "cloud/upload_state.h"
#include "common/text.h"
#include "upload_fixture.h"

// Passed to posix_spawn so the runner inherits the test's environment.
extern char** environ;

namespace velmora::cloud {
namespace {

using test_support::FakeReply;
using test_support::ImportApi;

// Interruptions at random chunks, in the program and in a process killed outright: whatever
// broke, the uploads that follow leave every record at the service exactly once.
class InterruptedUpload : public UploadTest {
 public:
  struct Bundle {
    std::map<std::string, std::string> files;  // entity -> file text
  };

  // Removes the previous trial's bundle. The manifest time varies with the trial, so each trial is
  // a separate extraction. The lookup file may be empty (0 records), while customers get 601 to
  // 900 records and animals 1 to 250.
  Bundle random_bundle(std::mt19937& random, int trial) {
    std::filesystem::remove_all(bundle());
    write_manifest({}, fill("2026-12-16T10:00:{}Z", 10 + trial));
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(random); };
    Bundle b;
    b.files["lookup"] = records("lookup", between(0, 450));
    b.files["customer"] = records("customer", between(601, 900));
    b.files["animal"] = records("animal", between(1, 250));
    write("lookups.ndjson", b.files["lookup"]);
    write("customers.ndjson", b.files["customer"]);
    write("animals.ndjson", b.files["animal"]);
    return b;
  }

  // Builds the expected lines per entity by splitting the file text on newlines, parsing each line
  // and sorting its keys. They are then compared in order, so a record missing, repeated or out of
  // place fails.
  void expect_each_record_once(const Bundle& b) {
    UploadState s = state();
    for (const auto& [entity, text] : b.files) {
      std::vector<std::string> want;
      size_t at = 0;
      while (at < text.size()) {
        auto end = text.find('\n', at);
        // records() ends every line with '\n', so find always succeeds here; an empty file adds
        // nothing.
        want.push_back(to_compact(sorted_keys(*parse_json(text.substr(at, end - at)))));
        at = end + 1;
      }
      std::vector<std::string> got;
      for (const auto& r : import_.records(s.external_id, entity)) got.push_back(to_compact(r));
      EXPECT_EQ(got, want) << entity;
    }
    auto package = import_.package_by_external_id(s.external_id);
    ASSERT_TRUE(package);
    EXPECT_FALSE(package->completions.empty());
  }
};

struct Break {
  ImportApi::Stage stage;
  FakeReply reply;
};

// The service closes the connection without any answer.
FakeReply dropped() {
  FakeReply r;
  r.close_without_answer = true;
  return r;
}

TEST_F(InterruptedUpload, every_record_arrives_once_after_breaks_at_random_chunks) {
  // A break before store means the service kept nothing. A break after store means the chunk was
  // kept but the client still sees a failure, so a resend must not duplicate it.
  const Break kinds[] = {
      {ImportApi::Stage::BeforeStore, FakeReply::error(503, "UNAVAILABLE", "przerwa")},
      {ImportApi::Stage::BeforeStore, dropped()},
      {ImportApi::Stage::AfterStore, dropped()},
      {ImportApi::Stage::AfterStore, FakeReply::error(502, "BAD_GATEWAY", "brama")},
  };
  std::mt19937 random(16122026);
  std::atomic<int> fail_at{-1};
  std::atomic<int> kind{0};
  // The hook substitutes a reply only at chunk call fail_at and at the stage of the chosen kind.
  // fail_at and kind are atomic because the hook reads them while the test writes them.
  import_.on_chunk([&](int call, ImportApi::Stage stage, const Json&) -> std::optional<FakeReply> {
    const Break& b = kinds[kind];
    if (call != fail_at || stage != b.stage) return std::nullopt;
    return b.reply;
  });
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    Bundle b = random_bundle(random, trial);
    int breaks = 0;
    bool done = false;
    for (int attempt = 0; attempt < 12 && !done; ++attempt) {
      // The first attempt always sets a break point, 0 to 3 chunk calls past those made so far.
      // Later attempts break with probability 0.5, or set fail_at to -1, which no call matches.
      bool breaking = attempt == 0 || std::bernoulli_distribution(0.5)(random);
      fail_at = breaking ? import_.chunk_calls() + std::uniform_int_distribution(0, 3)(random) : -1;
      kind = std::uniform_int_distribution(0, 3)(random);
      auto result = upload();
      done = result.ok();
      if (!done) ++breaks;
    }
    ASSERT_TRUE(done);
    EXPECT_GE(breaks, 1);
    expect_each_record_once(b);
  }
}

// The runner process is killed with SIGKILL during a chunk call, before or after the service
// stores it, so nothing in the program can save its state first.
TEST_F(InterruptedUpload, every_record_arrives_once_after_the_program_is_killed) {
  std::mt19937 random(17122026);
  std::atomic<pid_t> child{0};
  std::atomic<int> kill_at{-1};
  std::atomic<bool> after_store{false};
  import_.on_chunk([&](int call, ImportApi::Stage stage, const Json&) -> std::optional<FakeReply> {
    // at_stage holds when the stage is AfterStore exactly when after_store is set.
    bool at_stage = (stage == ImportApi::Stage::AfterStore) == after_store;
    if (call != kill_at || !at_stage) return std::nullopt;
    ::kill(child, SIGKILL);
    // The killed child gets no answer; the reply only ends the request on the service side.
    return dropped();
  });
  // Starts the runner on the config folder and the bundle, publishes its pid for the hook, and
  // returns its wait status.
  auto run_child = [&]() -> int {
    std::string config = (dir_.path() / "cfg").string();
    std::string folder = bundle().string();
    char* argv[] = {const_cast<char*>(VV_UPLOAD_RUNNER), config.data(), folder.data(), nullptr};
    pid_t pid = 0;
    // A failed spawn returns -1, which counts neither as a kill nor as a success.
    if (posix_spawn(&pid, VV_UPLOAD_RUNNER, nullptr, nullptr, argv, environ) != 0) return -1;
    child = pid;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    Bundle b = random_bundle(random, trial);
    int kills = 0;
    bool done = false;
    for (int attempt = 0; attempt < 12 && !done; ++attempt) {
      bool killing = attempt == 0 || std::bernoulli_distribution(0.5)(random);
      kill_at = killing ? import_.chunk_calls() + std::uniform_int_distribution(0, 3)(random) : -1;
      after_store = std::bernoulli_distribution(0.5)(random);
      int status = run_child();
      // Only a SIGKILL death counts as a kill, and only exit status 0 counts as done.
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++kills;
      done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ASSERT_TRUE(done);
    EXPECT_GE(kills, 1);
    expect_each_record_once(b);
  }
}

}  // namespace
}  // namespace velmora::cloud
