/*
 * Runs one update cycle: the channel's endpoint, the updater from the application's config text,
 * then a check. A failed check goes to note_check_failure; a successful one is recorded. What
 * follows depends on the release: none, the given-up version, the version already downloaded, or a
 * download stored as pending. Each step publishes its state through the setters.
 */
#include "update/cycle.h"

#include <algorithm>

#include "common/text.h"
#include "update/channel.h"
#include "update/check_failure.h"
#include "update/manifest.h"
#include "update/persisted.h"
#include "update/semver.h"
#include "update/setters.h"
#include "update/updater_state.h"

namespace velmora::update {

std::string update_endpoint_url(std::string_view base_url, bool dev, std::string_view os_word) {
  return fill("{}/{}/latest-{}.json", base_url, dev ? "dev" : "stable", os_word);
}

std::optional<uint8_t> DownloadProgress::after_chunk(uint64_t length,
                                                     std::optional<uint64_t> total) {
  // Bytes are counted even when no total is known. received_ is clamped to total, and the product
  // is 128-bit so that times 100 cannot overflow.
  received_ += length;
  if (!total || *total == 0) return std::nullopt;
  auto done = static_cast<unsigned __int128>(std::min(received_, *total)) * 100 / *total;
  auto percent = static_cast<uint8_t>(done);
  // For a total of 1000, chunks of 333 give 0, 33 and 66. A repeat of the same percent returns
  // nothing.
  if (percent == published_) return std::nullopt;
  published_ = percent;
  return percent;
}

bool run_update_cycle(App& app, const CycleOptions& options) {
  // A disabled updater counts as a failed check.
  if (updates_disabled(app)) {
    set_update_disabled(app);
    return false;
  }
  const Clock& clock = options.clock ? *options.clock : system_clock();
  auto endpoint = update_endpoint_url(options.base_url, is_dev_channel(app), kOsWord);
  set_update_checking(app);

  auto config = read_updater_config(app.app_config_text());
  if (!config) {
    set_update_prepare_error(app, config.error());
    return false;
  }
  auto updater = Updater::create(std::move(*config), endpoint, options.updater);
  if (!updater) {
    set_update_prepare_error(app, updater.error());
    return false;
  }

  auto checked = updater->check();
  if (!checked) {
    note_check_failure(app, checked.error(), now_ms(clock));
    return false;
  }
  const int64_t checked_at = now_ms(clock);
  record_check_success(app, checked_at);

  auto& state = updater_state();
  // An empty result means nothing newer is offered, so any pending download is dropped.
  if (!*checked) {
    state.clear_pending();
    set_update_uptodate(app, checked_at);
    return true;
  }
  Release release = std::move(**checked);
  // A version that the launcher gave up is not fetched again; a newer one is.
  if (auto given_up = load_persisted(app).given_up;
      given_up && same_version(release.version, given_up->version)) {
    set_update_given_up(app, *given_up, checked_at);
    return true;
  }
  if (pending_update_version() == release.version) {
    set_update_already_downloaded(app, release.version, checked_at);
    return true;
  }

  set_update_downloading(app, release.version, checked_at);
  DownloadProgress progress;
  auto package = updater->download(release, [&](uint64_t length, std::optional<uint64_t> total) {
    if (auto percent = progress.after_chunk(length, total)) set_update_progress(app, percent);
  });
  if (!package) {
    // The check succeeded, so the result is true. The pending version lets the status keep an
    // earlier download.
    set_update_download_failed(app, pending_update_version(), release.version, package.error());
    return true;
  }
  // The version is copied before release is moved into the pending state.
  auto version = release.version;
  state.store_pending(PendingUpdate{std::move(release), std::move(*package)});
  set_update_ready(app, version);
  return true;
}

}  // namespace velmora::update
