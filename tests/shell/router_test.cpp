/*
 * Tests the command router. command_table gives each command its kind and the one argument key it
 * reads, and find_command matches names exactly. invoke returns whether a name is known and
 * answers each known call once through the Reply callback. Argument errors are answered without
 * running the command body. run_guarded turns a failure or a thrown exception into the command's
 * own error text.
 */
#include "shell/router.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace velmora::shell {
namespace {

TEST(Router, TableHoldsTheTwentyThreeCommands) {
  struct Row {
    const char* name;
    CommandKind kind;
    const char* arg;
  };
  using K = CommandKind;
  const Row rows[] = {
      {"open_settings", K::Task, ""},
      {"run_extraction", K::Task, "cfg"},
      {"test_connection", K::Immediate, "conn"},
      {"count_entities", K::Immediate, "conn"},
      {"autodetect", K::Task, ""},
      {"ostrevo_detected", K::Immediate, ""},
      {"cloud_status", K::Task, ""},
      {"cloud_set_api_url", K::Task, "url"},
      {"cloud_request_pairing", K::Task, ""},
      {"cloud_poll_pairing", K::Task, ""},
      {"cloud_pair_with_code", K::Task, "code"},
      {"cloud_unpair", K::Task, ""},
      {"cloud_upload", K::Task, "dir"},
      {"fiscal_config_get", K::Immediate, ""},
      {"fiscal_config_set", K::Immediate, "config"},
      {"fiscal_ports", K::Immediate, ""},
      {"fiscal_detect", K::Immediate, ""},
      {"fiscal_status", K::Immediate, ""},
      {"fiscal_test_print", K::Task, "config"},
      {"fiscal_scan_network", K::Task, "port"},
      {"update_status", K::Immediate, ""},
      {"update_check_now", K::Task, ""},
      {"update_restart_now", K::Task, ""},
  };
  // Comparing the size first makes an added or removed command fail here even when every listed
  // row still matches.
  ASSERT_EQ(command_table().size(), std::size(rows));
  int immediate = 0;
  for (const auto& row : rows) {
    const CommandSpec* decl = find_command(row.name);
    ASSERT_NE(decl, nullptr) << row.name;
    EXPECT_EQ(decl->kind, row.kind) << row.name;
    EXPECT_EQ(decl->arg, row.arg) << row.name;
    // The bool adds one for each Immediate row; nine of the twenty-three are Immediate.
    immediate += decl->kind == K::Immediate;
  }
  EXPECT_EQ(immediate, 9);
}

TEST(Router, UnknownNamesAreNotHandled) {
  for (const char* name : {"Open_settings", "open_settings ", "", "nope"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  // The name is used as given, so its trailing space shows as a double space before "not".
  EXPECT_EQ(not_found_text("open_settings "), "Command open_settings  not found");
}

// Collects the answers of a router, waiting for task answers.
class Answers {
 public:
  // Each answer becomes one string, the compact JSON of a success or the error prefixed with ERR:.
  // Answers are pushed under the mutex because they come from pool threads as well as the calling
  // thread.
  Router::Reply reply() {
    return [this](const Answer& a) {
      std::lock_guard lock(mutex_);
      answers_.push_back(a.ok() ? to_compact(*a) : "ERR:" + a.error());
      cv_.notify_all();
    };
  }
  std::vector<std::string> wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    // Gives up after ten seconds and returns what has arrived, so a missing answer shows as a
    // short vector rather than a hang.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_.size() >= n; });
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> answers_;
};

TEST(Router, ArgumentErrorsAnswerBeforeTheBodyRuns) {
  test_support::TempDir dir;
  test_support::FakeApp app(dir.path());
  BlockingPool pool;
  Router router(app, pool);
  struct Case {
    const char* name;
    Json args;
    std::string answer;
  };
  const Case cases[] = {
      {"fiscal_scan_network", Json{{"port", 70000}},
       "ERR:invalid args `port` for command `fiscal_scan_network`: invalid value: integer `70000`, "
       "expected u16"},
      {"fiscal_scan_network", Json{{"port", "9100"}},
       "ERR:invalid args `port` for command `fiscal_scan_network`: invalid type: string \"9100\", "
       "expected u16"},
      {"fiscal_config_set", Json{{"config", 5}},
       "ERR:invalid args `config` for command `fiscal_config_set`: invalid type: integer `5`, "
       "expected struct FiscalConfig"},
      {"cloud_upload", Json::object(),
       "ERR:invalid args `dir` for command `cloud_upload`: command cloud_upload missing required "
       "key dir"},
  };
  Answers answers;
  for (const auto& c : cases) ASSERT_TRUE(router.invoke(c.name, c.args, answers.reply()));
  auto got = answers.wait_for(std::size(cases));
  // Task answers can arrive in any order, so the comparison uses multisets rather than sequences.
  std::multiset<std::string> expected, actual(got.begin(), got.end());
  for (const auto& c : cases) expected.insert(c.answer);
  EXPECT_EQ(actual, expected);
}

TEST(Router, EveryCallIsAnsweredExactlyOnce) {
  test_support::TempDir dir;
  test_support::FakeApp app(dir.path());
  BlockingPool pool;
  Router router(app, pool);
  Answers answers;
  for (const auto& decl : command_table()) {
    Json args = Json::object();
    EXPECT_TRUE(router.invoke(decl.name, args, answers.reply())) << decl.name;
  }
  // An unknown name returns false, and the final count shows it adds no answer.
  EXPECT_FALSE(router.invoke("Command", Json::object(), answers.reply()));
  auto got = answers.wait_for(command_table().size());
  // The pause lets a stray second answer arrive before the count is read again. wait_for(0)
  // returns at once with everything collected so far.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers.wait_for(0).size(), command_table().size());
}

TEST(Router, OpenSettingsFailureText) {
  test_support::TempDir dir;
  test_support::FakeApp app(dir.path());
  app.set_settings_error("brak ekranu");
  // run_guarded runs the body on this thread, so no pool or waiting is needed here.
  auto answer = Router::run_guarded(*find_command("open_settings"), app, Json::object());
  EXPECT_EQ(answer.error(), "Nie moge otworzyc ustawien: brak ekranu");
}

TEST(Router, AbnormalEndGivesTheCommandsText) {
  test_support::TempDir dir;
  test_support::FakeApp app(dir.path());
  // The spec's format text receives the exception message in its braces.
  CommandSpec throwing{"fiscal_test_print", CommandKind::Task, "", "Sprawdzenie przerwane: {}",
                       [](App&, const Json&) -> Answer { throw std::runtime_error("boom"); }};
  EXPECT_EQ(Router::run_guarded(throwing, app, Json::object()).error(),
            "Sprawdzenie przerwane: boom");
}

}  // namespace
}  // namespace velmora::shell
