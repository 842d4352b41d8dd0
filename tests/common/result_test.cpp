/*
 * Tests Result and VV_TRY: VV_TRY evaluates its Result expression once, yields the value on
 * success, and otherwise returns the error text unchanged from the enclosing function. Chained
 * helpers built on fail() show where a failure stops control, that a move-only value is moved out,
 * and how often the expression runs.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(std::string("nie cyfra: ") + c);
  return c - '0';
}

// An empty brace initializer is the success of a Result<void>.
Result<void> check_even(int n) {
  if (n % 2 != 0) return fail("nieparzysta");
  return {};
}

// Each step either fails the whole or hands its value on; `reached` shows where a failure stopped.
Result<std::string> digits_doubled(const std::string& text, std::vector<std::string>& reached) {
  std::string out;
  for (char c : text) {
    const int n = VV_TRY(parse_digit(c));
    reached.push_back("parsed");
    VV_TRY(check_even(n));
    reached.push_back("checked");
    // VV_TRY used inside an expression: for n = 4 it parses '4' again and appends "8".
    out += std::to_string(VV_TRY(parse_digit(static_cast<char>('0' + n))) * 2);
  }
  return out;
}

TEST(Try, YieldsValuesAndStopsAtTheFirstFailureWithItsTextUnchanged) {
  struct Case {
    std::string input;
    std::string answer;  // empty: the error below
    std::string error;
    std::vector<std::string> reached;
  };
  // For "23", '2' passes both steps and '3' is parsed but fails check_even, so reached ends on a
  // lone "parsed".
  const Case cases[] = {
      {.input = "24", .answer = "48", .reached = {"parsed", "checked", "parsed", "checked"}},
      {.input = "", .answer = ""},
      {.input = "2x4", .error = "nie cyfra: x", .reached = {"parsed", "checked"}},
      {.input = "23", .error = "nieparzysta", .reached = {"parsed", "checked", "parsed"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> reached;
    const auto result = digits_doubled(c.input, reached);
    EXPECT_EQ(result.ok(), c.error.empty()) << c.input;
    EXPECT_EQ(result.ok() ? *result : result.error(), c.error.empty() ? c.answer : c.error)
        << c.input;
    EXPECT_EQ(reached, c.reached) << c.input;
  }
}

Result<std::unique_ptr<int>> boxed(int n) {
  if (n < 0) return fail("ujemna");
  return std::make_unique<int>(n);
}

Result<int> unbox_plus_one(int n) {
  // box holds the unique_ptr moved out of the Result; a move-only type could not be copied out.
  auto box = VV_TRY(boxed(n));
  return *box + 1;
}

TEST(Try, MovesAMoveOnlyValueOut) {
  EXPECT_EQ(*unbox_plus_one(41), 42);
  EXPECT_EQ(unbox_plus_one(-1).error(), "ujemna");
}

TEST(Try, EvaluatesTheExpressionOnce) {
  int calls = 0;
  auto counted = [&](bool ok) -> Result<int> {
    ++calls;
    if (!ok) return fail("raz");
    return calls;
  };
  // If VV_TRY evaluated counted twice, calls would already be 2 after the first run.
  auto run = [&](bool ok) -> Result<int> { return VV_TRY(counted(ok)) * 10; };
  EXPECT_EQ(*run(true), 10);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(run(false).error(), "raz");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace velmora
