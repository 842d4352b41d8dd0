// The write of a receipt's closing command fails. When nothing of it left, the printer never saw
// it: a plain failure, and the job may print again. When it left in part, or whole without the
// confirmation (a serial port whose drain failed), the printer may have printed the receipt: the
// printer's number decides where the protocol has one, else the outcome is unknown.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "elzab_test_bench.h"
#include "elzab_thermal_test_bench.h"
#include "fiscal/elzab.h"
#include "fiscal/elzab_thermal.h"
#include "posnet_test_bench.h"

namespace velmora::fiscal {
namespace {

enum class Way { NothingWritten, Unconfirmed };

// A link whose next write of a closing frame fails one of the two ways.
class FailingClosing final : public PrinterLink {
 public:
  FailingClosing(std::unique_ptr<PrinterLink> inner, std::function<bool(std::string_view)> closing,
                 Way way)
      : PrinterLink(system_clock()),
        inner_(std::move(inner)),
        closing_(std::move(closing)),
        way_(way) {}

  LinkWrite write(std::string_view bytes) override {
    if (done_ || !closing_(bytes)) return inner_->write(bytes);
    done_ = true;
    Error failure = fail("Blad zapisu do drukarki: Input/output error");
    if (way_ == Way::NothingWritten) return failure;
    EXPECT_TRUE(inner_->write(bytes).ok());
    return LinkWrite::maybe_sent(std::move(failure));
  }
  void drain_input() override { inner_->drain_input(); }
  Result<size_t> read_chunk(char* buffer, size_t size) override {
    return inner_->read_chunk(buffer, size);
  }

 private:
  std::unique_ptr<PrinterLink> inner_;
  std::function<bool(std::string_view)> closing_;
  Way way_;
  bool done_ = false;
};

struct Printed {
  PrintResult result;
  std::function<size_t()> journal;
  std::optional<std::string> journal_number;
};

// Waits until the printer has taken the receipt, at most a limit that only a fault reaches.
size_t journal_after(const std::function<size_t()>& journal, size_t expected) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (journal() < expected && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return journal();
}

// One receipt on a driver whose link fails the closing as `way` says.
template <class Bench, class Driver>
Printed print_once(Bench& bench, std::function<bool(std::string_view)> closing, Way way) {
  bench.printer.reset();
  auto link = bench.open_link();
  EXPECT_TRUE(link.ok());
  Driver driver(std::make_unique<FailingClosing>(std::move(*link), std::move(closing), way));
  PrintResult result = driver.print_receipt(two_line_visit(), "", false);
  auto journal = bench.simulator.journal();
  std::optional<std::string> number;
  if constexpr (std::is_same_v<decltype(journal.back().number), std::string>) {
    if (!journal.empty()) number = journal.back().number;
  }
  return {std::move(result), [&bench] { return bench.simulator.journal().size(); }, number};
}

bool contains(std::string_view bytes, std::string_view part) {
  return bytes.find(part) != std::string_view::npos;
}

struct Case {
  const char* name;
  std::function<Printed(Way)> print;
  bool has_number;
};

class ClosingWrite : public testing::TestWithParam<Way> {};

TEST_P(ClosingWrite, OnlyAClosingThatNeverLeftIsAPlainFailure) {
  PosnetBench posnet{Transport::Pty, system_clock()};
  ElzabThermalBench thermal{Transport::Pty, system_clock()};
  ElzabBench elzab{Transport::Pty, system_clock()};
  const Case cases[] = {
      {"posnet",
       [&](Way way) {
         return print_once<PosnetBench, PosnetPrinter>(
             posnet, [](std::string_view b) { return contains(b, "trend\t"); }, way);
       },
       true},
      {"thermal",
       [&](Way way) {
         return print_once<ElzabThermalBench, ElzabThermalPrinter>(
             thermal,
             [](std::string_view b) {
               return contains(b, test_support::ElzabThermalSimulator::kCashClose);
             },
             way);
       },
       true},
      {"elzab",
       [&](Way way) {
         return print_once<ElzabBench, ElzabPrinter>(
             elzab, [](std::string_view b) { return b == std::string_view("\x1b\x24", 2); }, way);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto printed = c.print(GetParam());
    if (GetParam() == Way::NothingWritten) {
      ASSERT_FALSE(printed.result.ok());
      EXPECT_FALSE(printed.result.outcome_unknown());
      EXPECT_EQ(printed.result.error(), "Blad zapisu do drukarki: Input/output error");
      EXPECT_EQ(printed.journal(), 0u);
    } else if (c.has_number) {
      ASSERT_TRUE(printed.result.ok()) << printed.result.error();
      EXPECT_EQ(printed.journal(), 1u);
      EXPECT_EQ(printed.result->fiscal_number, printed.journal_number);
    } else {
      ASSERT_FALSE(printed.result.ok());
      EXPECT_TRUE(printed.result.outcome_unknown());
      // Nothing was read after the closing: the printer takes it in its own time.
      EXPECT_EQ(journal_after(printed.journal, 1), 1u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingWrite, testing::Values(Way::NothingWritten, Way::Unconfirmed),
                         [](const auto& info) {
                           return info.param == Way::NothingWritten ? "NothingWritten"
                                                                    : "Unconfirmed";
                         });

}  // namespace
}  // namespace velmora::fiscal
