#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/app.h"
#include "update/persisted.h"

// The setters of the update status. Each is one status change: the channel is derived again,
// the progress rule applies, update:status goes out and the tray follows.
namespace velmora::update {

void set_update_checking(App& app);
void set_update_disabled(App& app);
void set_update_prepare_error(App& app, const std::string& error);
void set_update_uptodate(App& app, int64_t checked_at_ms);
void set_update_already_downloaded(App& app, const std::string& version, int64_t checked_at_ms);
void set_update_downloading(App& app, const std::string& version, int64_t checked_at_ms);
void set_update_progress(App& app, std::optional<uint8_t> percent);
void set_update_ready(App& app, const std::string& version);
void set_update_download_failed(App& app, const std::optional<std::string>& waiting_version,
                                const std::string& failed_version, const std::string& error);
void set_update_installing(App& app, const std::string& version);
void set_update_install_failed(App& app, const std::string& version, const std::string& error);
// The launcher went back from a version that failed its starts; the same version is not
// installed again. State "error", nothing offered.
void set_update_given_up(App& app, const GivenUp& given_up,
                         std::optional<int64_t> checked_at_ms = std::nullopt);

}  // namespace velmora::update
