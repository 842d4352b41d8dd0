#include "update/install_gate.h"

#include "fiscal/printer_hold.h"
#include "update/channel.h"
#include "update/installer.h"
#include "update/setters.h"
#include "update/updater_state.h"

namespace velmora::update {

std::optional<std::string> install_refusal(const App& app, InstallTrigger trigger,
                                           const Clock& clock) {
  auto since = fiscal::printer_state().since_last_print(clock);
  if (since.pending) return kUnsentResultText;
  if (trigger != InstallTrigger::Scheduled || is_dev_channel(app)) return std::nullopt;
  const int hour = clock.local_hour();
  if (hour < 1 || hour > 4) return kNightWindowText;
  if (since.elapsed &&
      std::chrono::duration_cast<std::chrono::seconds>(*since.elapsed) < kQuietPrinter) {
    return kQuietPrinterText;
  }
  return std::nullopt;
}

namespace {

// One status change: an "installing" state goes back to "ready", the message is the text.
std::string refuse(App& app, std::string text) {
  updater_state().change(app, [&](UpdateStatus& s) {
    if (s.state == "installing") s.state = "ready";
    s.message = text;
  });
  return text;
}

}  // namespace

std::optional<std::string> update_install_gate(App& app, InstallTrigger trigger,
                                               const GateOptions& options) {
  Clock& clock = options.clock ? *options.clock : system_clock();
  auto& state = updater_state();
  std::lock_guard update(state.update_lock);

  if (auto text = install_refusal(app, trigger, clock)) return refuse(app, std::move(*text));
  if (!state.pending_version()) return refuse(app, kNothingDownloadedText);
  // A copy that cannot update itself says so before it takes the update or the printer.
  auto layout = options.locate ? options.locate() : locate_running_install();
  if (!layout) return refuse(app, layout.error());
  auto pending = state.take_pending();
  if (!pending) return refuse(app, kNothingDownloadedText);

  auto printer =
      fiscal::PrinterHold::take(fiscal::printer_state(), clock, kPrinterWait, kPrinterRetry);
  if (!printer) {
    state.restore_pending(std::move(*pending));
    return refuse(app, kPrinterBusyText);
  }

  if (auto text = install_refusal(app, trigger, clock)) {
    printer->release();
    state.restore_pending(std::move(*pending));
    return refuse(app, std::move(*text));
  }

  const std::string version = pending->release.version;
  set_update_installing(app, version);
  const InstallAndRestart install = options.install ? options.install : install_and_restart;
  // Returns only when the install or the restart failed; the installer rolled back by then.
  std::string failure = install(app, *pending, *layout);
  printer->release();
  state.restore_pending(std::move(*pending));
  // One status change for a failed install: the state "ready" and the message naming the version;
  // the caller gets the bare text.
  set_update_install_failed(app, version, failure);
  return failure;
}

}  // namespace velmora::update
