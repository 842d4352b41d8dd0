/*
 * Lists every command the page may call; command_table hands the list to the router. Each entry
 * pairs a name with a Task or Immediate kind, an argument name (empty for none), a text template
 * with one {} slot, and a body taking (App&, const Json&).
 */
#include "cloud/commands.h"
#include "common/text.h"
#include "extract/commands.h"
#include "fiscal/commands.h"
#include "shell/router.h"
#include "update/commands.h"

namespace velmora::shell {
namespace {

constexpr std::string_view kThreadFailed = "Blad watku: {}";

// An error from the app becomes a failed answer with its reason filled into the message; success
// answers JSON null.
Answer open_settings(App& app, const Json&) {
  auto opened = app.open_settings_window();
  if (!opened) return fail(fill("Nie moge otworzyc ustawien: {}", opened.error()));
  return Json(nullptr);
}

using K = CommandKind;

// Bodies without an argument ignore the placeholder value the router passes them.
template <Answer (*F)(App&)>
Answer no_arg(App& app, const Json&) {
  return F(app);
}

// An empty argument name pairs with a body that ignores its Json: the no_arg wrappers, or
// open_settings.
constexpr CommandSpec kCommands[] = {
    {"open_settings", K::Task, "", "{}", open_settings},
    {"run_extraction", K::Task, "cfg", kThreadFailed, extract::run_extraction},
    {"test_connection", K::Immediate, "conn", "{}", extract::test_connection},
    {"count_entities", K::Immediate, "conn", "{}", extract::count_entities},
    {"autodetect", K::Task, "", kThreadFailed, no_arg<extract::autodetect>},
    {"ostrevo_detected", K::Immediate, "", "{}", no_arg<extract::ostrevo_detected>},
    {"cloud_status", K::Task, "", kThreadFailed, no_arg<cloud::cloud_status>},
    {"cloud_set_api_url", K::Task, "url", kThreadFailed, cloud::cloud_set_api_url},
    {"cloud_request_pairing", K::Task, "", kThreadFailed, no_arg<cloud::cloud_request_pairing>},
    {"cloud_poll_pairing", K::Task, "", kThreadFailed, no_arg<cloud::cloud_poll_pairing>},
    {"cloud_pair_with_code", K::Task, "code", kThreadFailed, cloud::cloud_pair_with_code},
    {"cloud_unpair", K::Task, "", kThreadFailed, no_arg<cloud::cloud_unpair>},
    {"cloud_upload", K::Task, "dir", kThreadFailed, cloud::cloud_upload},
    {"fiscal_config_get", K::Immediate, "", "{}", no_arg<fiscal::fiscal_config_get>},
    {"fiscal_config_set", K::Immediate, "config", "{}", fiscal::fiscal_config_set},
    {"fiscal_ports", K::Immediate, "", "{}", no_arg<fiscal::fiscal_ports>},
    {"fiscal_detect", K::Immediate, "", "{}", no_arg<fiscal::fiscal_detect>},
    {"fiscal_status", K::Immediate, "", "{}", no_arg<fiscal::fiscal_status>},
    {"fiscal_test_print", K::Task, "config", "Sprawdzenie przerwane: {}",
     fiscal::fiscal_test_print},
    {"fiscal_scan_network", K::Task, "port", "Wyszukiwanie przerwane: {}",
     fiscal::fiscal_scan_network},
    {"update_status", K::Immediate, "", "{}", no_arg<update::update_status>},
    {"update_check_now", K::Task, "", "{}", no_arg<update::update_check_now>},
    {"update_restart_now", K::Task, "", "{}", no_arg<update::update_restart_now>},
};

}  // namespace

// The span covers the whole static array, 23 entries, and stays valid for the life of the program.
std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace velmora::shell
