#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fiscal/elzab.h"
#include "fiscal/elzab_commands.h"
#include "support/manual_clock.h"

// The driver's exchange seen byte by byte on a scripted link: what it writes, when it discards
// stale input, and what it makes of the bytes that come back.
namespace velmora::fiscal {
namespace {

using testing::ElementsAre;

// A printer that answers from a script: the answer to each write lands in the input at once.
class ScriptedLink final : public PrinterLink {
 public:
  ScriptedLink(const Clock& clock, std::function<std::string(std::string_view)> answer)
      : PrinterLink(clock), answer_(std::move(answer)) {}

  LinkWrite write(std::string_view bytes) override {
    events.push_back(trace_hex_text(bytes));
    input_ += answer_(bytes);
    return {};
  }
  void drain_input() override {
    events.push_back("drain");
    input_.clear();
  }
  Result<size_t> read_chunk(char* buffer, size_t size) override {
    size_t n = std::min(size, input_.size());
    std::copy_n(input_.begin(), n, buffer);
    input_.erase(0, n);
    return n;
  }

  std::vector<std::string> events;  // writes in hexadecimal, and "drain"

 private:
  std::function<std::string(std::string_view)> answer_;
  std::string input_;
};

// An ELZAB printer in good order: 23 % in slot 0. After the probe's status byte and each line
// it also sends a stray ACK, as some firmware does.
std::string good_printer(std::string_view written) {
  const std::string ack = "\x06";
  switch (static_cast<uint8_t>(written[1])) {
    case 0x54:
    case 0x55: return ack + std::string(1, '\0') + ack;
    case 0xD1: return ack + std::string("\x08\xFC", 2) + std::string(12, '\0');
    case 0x06: return "\x15";  // late noise about a line: must not pass for the end's answer
    case 0x07: return "";
    default: return ack;
  }
}

class ElzabExchange : public testing::Test {
 protected:
  ElzabExchange() { clock.set_step(std::chrono::seconds(1)); }

  ElzabPrinter printer_with(std::function<std::string(std::string_view)> answer) {
    auto link = std::make_unique<ScriptedLink>(clock, std::move(answer));
    link_ = link.get();
    return ElzabPrinter(std::move(link));
  }

  test_support::ManualClock clock;
  ScriptedLink* link_ = nullptr;
};

Payload kot() {
  Payload payload;
  payload.lines = {{"Kot", "1", 1250, 1250, "23"}};
  payload.total_gross = 1250;
  return payload;
}

TEST_F(ElzabExchange, StaleInputIsDiscardedBeforeEveryAwaitedAnswer) {
  auto printer = printer_with(good_printer);
  auto outcome = printer.print_receipt(kot(), "", false);
  ASSERT_TRUE(outcome.ok()) << outcome.error() << "\n" << printer.trace_text();
  EXPECT_THAT(link_->events,
              ElementsAre("drain", "1B 54", "drain", "1B 55", "drain", "1B D1", "drain", "1B 21",
                          trace_hex_text(elzab_esc_line_frame("Kot", {1, 0}, 1250, 1, 1250)),
                          "1B 07 E2 04 00 00", "drain", "1B 24"));
  // The noise is read as what the printer said about the lines, before the end is sent.
  EXPECT_THAT(printer.trace_text(), testing::EndsWith("> 1B 07 E2 04 00 00\n< 15\n> 1B 24\n< 06"));
}

TEST_F(ElzabExchange, EveryAnswerByteHasItsMeaning) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x15", "Drukarka odrzucila rozkaz (NAK)."},
      {std::string(1, '\0'), "Nieczytelna odpowiedz drukarki: 00"},
      {"\xFF\x06", "Nieczytelna odpowiedz drukarki: FF"},  // only the first byte is taken
      {"", "Drukarka nie odpowiada."},
  };
  for (const auto& [reply, text] : cases) {
    auto printer = printer_with([answer = reply](std::string_view) { return answer; });
    auto status = printer.check_status();
    ASSERT_FALSE(status.ok()) << text;
    EXPECT_EQ(status.error(), text);
    std::string expected_trace = "> 1B 54";
    if (!reply.empty()) expected_trace += "\n< " + trace_hex_text(reply.substr(0, 1));
    EXPECT_EQ(printer.trace_text(), expected_trace);
  }
}

}  // namespace
}  // namespace velmora::fiscal
