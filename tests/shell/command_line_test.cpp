/*
 * Tests that answer_command_line handles --version and --help itself, returning exit status 0 and
 * writing their text. It returns no status and writes nothing for any other arguments, which it
 * leaves to the desktop. A leading "-platform offscreen" pair does not hide --version.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace velmora::shell {
namespace {

TEST(CommandLine, AnswersVersionAndHelpAndLeavesEverythingElseToTheDesktop) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<int> status;
    const char* says;
  };
  const Case cases[] = {
      {{"vevudizizu-velmora", "--version"}, 0, "Vevudizizu Velmora 0.3.0\n"},
      {{"vevudizizu-velmora", "-platform", "offscreen", "--version"},
       0,
       "Vevudizizu Velmora 0.3.0\n"},
      {{"vevudizizu-velmora", "--help"}, 0, "Użycie: vevudizizu-velmora [--version | --help]\n"},
      {{"vevudizizu-velmora"}, std::nullopt, ""},
      {{"vevudizizu-velmora", "-platform", "offscreen"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(answer_command_line(static_cast<int>(c.argv.size()), c.argv.data(), out), c.status);
    EXPECT_EQ(out.str().substr(0, std::string(c.says).size()), c.says);
    if (!c.status) {
      EXPECT_EQ(out.str(), "");
    }
  }
}

}  // namespace
}  // namespace velmora::shell
