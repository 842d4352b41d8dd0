#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/app.h"
#include "common/clock.h"
#include "common/result.h"
#include "update/install_layout.h"
#include "update/release.h"

// The only way a downloaded update gets installed: it never costs the clinic a receipt.
namespace velmora::update {

enum class InstallTrigger { Startup, Scheduled, User };

inline constexpr std::chrono::seconds kPrinterWait{180};
inline constexpr std::chrono::milliseconds kPrinterRetry{250};
inline constexpr std::chrono::seconds kQuietPrinter{600};

inline constexpr const char* kUnsentResultText =
    "Ostatni paragon wydrukował się, ale serwer jeszcze o nim nie wie. Aktualizacja poczeka.";
inline constexpr const char* kNightWindowText =
    "Aktualizacja zainstaluje się w nocy, między 01:00 a 05:00.";
inline constexpr const char* kQuietPrinterText =
    "Drukarka niedawno drukowała. Aktualizacja poczeka na ciszę.";
inline constexpr const char* kNothingDownloadedText = "Nie ma pobranej aktualizacji.";
inline constexpr const char* kPrinterBusyText =
    "Drukarka nadal drukuje. Spróbuję ponownie za godzinę.";

// Puts the package in place in the layout and restarts into it; returns only when that failed,
// with the text.
using InstallAndRestart =
    std::function<std::string(App&, const PendingUpdate&, const InstallLayout&)>;

struct GateOptions {
  Clock* clock = nullptr;  // the system clock when absent
  // The layout of the running copy, or why it cannot update itself; locate_running_install when
  // absent.
  std::function<Result<InstallLayout>()> locate;
  InstallAndRestart install;  // install_and_restart when absent
};

// The first rule that forbids installing now, in the order the rules are applied: a printed
// receipt not yet reported; for a scheduled install off the dev channel, the night window and a
// quiet printer.
std::optional<std::string> install_refusal(const App& app, InstallTrigger trigger,
                                           const Clock& clock);

// Installs the waiting update and restarts when the rules allow it; otherwise answers the
// refusal or failure text (also written as the status message) and keeps the update.
std::optional<std::string> update_install_gate(App& app, InstallTrigger trigger,
                                               const GateOptions& options = {});

}  // namespace velmora::update
