/*
 * Each public setter makes one edit of the shared UpdateStatus through updater_state().change.
 * Each sets the state and message, and, where the step knows them, the offered version, the
 * progress and the check time. set_state changes only the state and message, so the offered
 * version and check time from an earlier step carry over, as from downloading to ready or from
 * ready to installing.
 */
#include "update/setters.h"

#include "common/text.h"
#include "update/updater_state.h"

namespace velmora::update {
namespace {

void change(App& app, const std::function<void(UpdateStatus&)>& edit) {
  updater_state().change(app, edit);
}

void set_state(App& app, const char* state, std::string message) {
  change(app, [&](UpdateStatus& s) {
    s.state = state;
    s.message = std::move(message);
  });
}

std::string waiting_text(const std::string& version) {
  return fill("Wersja {} czeka na instalację.", version);
}

}  // namespace

void set_update_checking(App& app) { set_state(app, "checking", "Sprawdzam aktualizacje…"); }

void set_update_disabled(App& app) {
  set_state(app, "disabled", "Aktualizacje jeszcze nie są włączone.");
}

void set_update_prepare_error(App& app, const std::string& error) {
  set_state(app, "error", fill("Nie mogę przygotować aktualizacji: {}", error));
}

void set_update_uptodate(App& app, int64_t checked_at_ms) {
  change(app, [&](UpdateStatus& s) {
    s.state = "uptodate";
    // Clearing the offered version makes offered_version report nothing after a check that found
    // no release.
    s.available.reset();
    s.checked_at_ms = checked_at_ms;
    s.message = "Masz najnowszą wersję.";
  });
}

void set_update_already_downloaded(App& app, const std::string& version, int64_t checked_at_ms) {
  change(app, [&](UpdateStatus& s) {
    s.state = "ready";
    s.available = version;
    s.checked_at_ms = checked_at_ms;
    s.message = waiting_text(version);
  });
}

void set_update_downloading(App& app, const std::string& version, int64_t checked_at_ms) {
  change(app, [&](UpdateStatus& s) {
    s.state = "downloading";
    s.available = version;
    s.checked_at_ms = checked_at_ms;
    // The previous download's percentage is dropped, so the new download starts with no progress
    // shown.
    s.progress.reset();
    s.message = fill("Pobieram wersję {}…", version);
  });
}

void set_update_progress(App& app, std::optional<uint8_t> percent) {
  change(app, [&](UpdateStatus& s) { s.progress = percent; });
}

void set_update_ready(App& app, const std::string& version) {
  set_state(app, "ready", waiting_text(version));
}

void set_update_download_failed(App& app, const std::optional<std::string>& waiting_version,
                                const std::string& failed_version, const std::string& error) {
  change(app, [&](UpdateStatus& s) {
    // A failed download keeps an older waiting version on offer as "ready". With none waiting, the
    // state is "error" and available is cleared. Progress and check time stay as they were.
    s.state = waiting_version ? "ready" : "error";
    s.available = waiting_version;
    s.message = fill("Nie udało się pobrać wersji {}: {}", failed_version, error);
  });
}

void set_update_installing(App& app, const std::string& version) {
  set_state(app, "installing", fill("Instaluję wersję {}…", version));
}

void set_update_install_failed(App& app, const std::string& version, const std::string& error) {
  // The state goes back to "ready" without touching available, so the same version stays offered
  // for another attempt.
  set_state(app, "ready", fill("Instalacja wersji {} się nie udała: {}", version, error));
}

void set_update_given_up(App& app, const GivenUp& given_up, std::optional<int64_t> checked_at_ms) {
  change(app, [&](UpdateStatus& s) {
    s.state = "error";
    s.available.reset();
    // Without a new check time, the previous one is kept.
    if (checked_at_ms) s.checked_at_ms = checked_at_ms;
    s.message = fill(
        "Wersja {} nie uruchomiła się ({}), więc wróciłem do wersji {}. Zainstaluję "
        "dopiero nowszą.",
        given_up.version, given_up.reason, given_up.back_to);
  });
}

}  // namespace velmora::update
