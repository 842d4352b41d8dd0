#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cloud/stored.h"
#include "common/app.h"
#include "common/result.h"

// connector.json has one owner: every change is a read, a change and a save under one lock, and
// every decision that turns on which connector is stored (forgetting a pairing, the tray status a
// request found) is taken under the same lock. Plain reads (load_stored) need no lock: the file
// is replaced whole. save_stored (stored.h) takes the lock too. The lock is never held across a
// request.
namespace velmora::cloud {

// Edits the record as connector.json holds it now and saves the result. A change that fails
// leaves the file as it is and answers its text; so does a failed save. Answers the saved record.
using StoredChange = std::function<Result<void>(Stored&)>;
Result<Stored> change_stored(const App& app, const StoredChange& change);

// Turns a paired computer into an unpaired one: connector.json keeps only `api_url` and
// `update_channel`, then device.key is deleted, the cached token and the pending pairing are
// dropped and the tray shows unpaired. With `only_for`, nothing happens unless connector.json
// still holds that connector: a refusal of a request made for an earlier pairing never undoes
// the current one. Answers whether the pairing was forgotten; when connector.json cannot be
// saved nothing changes (the key stays) and the save's text is the answer.
Result<bool> forget_stored_pairing(App& app, const std::optional<std::string>& only_for);

// The tray status that a request for `connector` found. It is shown while that connector is
// still the stored one; once none is stored the tray shows unpaired; a newer pairing is left to
// its own requests.
void show_tray_for(App& app, const std::optional<std::string>& connector, TrayStatus status,
                   const std::optional<std::string>& organisation = std::nullopt);

}  // namespace velmora::cloud
