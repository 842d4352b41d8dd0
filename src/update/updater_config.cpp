#include "update/updater_config.h"

#include "common/json.h"
#include "common/text.h"

namespace velmora::update {

bool updates_disabled(const App& app) {
  return app.app_config_text().find(kPubkeyPlaceholder) != std::string::npos;
}

Result<UpdaterConfig> read_updater_config(std::string_view config_text) {
  auto config = parse_json(config_text);
  if (!config) return fail(fill("Nieczytelna konfiguracja aplikacji: {}", config.error()));
  const Json* section = nullptr;
  if (config->is_object()) {
    auto it = config->find("updater");
    if (it != config->end() && it->is_object()) section = &*it;
  }
  if (!section) return fail("Konfiguracja aplikacji nie ma sekcji aktualizacji.");
  auto pubkey = section->find("pubkey");
  if (pubkey == section->end() || !pubkey->is_string()) {
    return fail("Konfiguracja aplikacji nie podaje klucza aktualizacji.");
  }
  auto key = VV_TRY(parse_minisign_public_key(pubkey->get<std::string>()));
  UpdaterConfig out{.key = key};
  // Anything but an explicit false keeps the signed-version demand.
  auto require = section->find("requireSignedVersion");
  if (require != section->end() && require->is_boolean()) out.require_signed_version = *require;
  return out;
}

}  // namespace velmora::update
