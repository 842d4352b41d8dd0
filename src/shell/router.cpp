#include "shell/router.h"

#include <algorithm>

#include "common/text.h"

namespace velmora::shell {

std::string not_found_text(std::string_view name) { return fill("Command {} not found", name); }

const CommandSpec* find_command(std::string_view name) {
  auto table = command_table();
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const CommandSpec& spec) { return spec.name == name; });
  return it == table.end() ? nullptr : &*it;
}

Answer Router::run_guarded(const CommandSpec& spec, App& app, const Json& args) {
  auto invalid = [&](std::string_view description) {
    return fail(fill("invalid args `{}` for command `{}`: {}", spec.arg, spec.name, description));
  };
  static const Json kNone;
  const Json* value = &kNone;
  if (!spec.arg.empty()) {
    auto name = std::string(spec.arg);
    if (!args.is_object() || !args.contains(name)) {
      return invalid(fill("command {} missing required key {}", spec.name, spec.arg));
    }
    value = &args.at(name);
  }
  try {
    return spec.run(app, *value);
  } catch (const ArgError& e) {
    return invalid(e.what());
  } catch (const std::exception& e) {
    return fail(fill(spec.abort_text, e.what()));
  } catch (...) {
    return fail(fill(spec.abort_text, "nieznany blad"));
  }
}

bool Router::invoke(std::string_view name, const Json& args, Reply reply) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  if (spec->kind == CommandKind::Immediate) {
    reply(run_guarded(*spec, app_, args));
    return true;
  }
  pool_.spawn([spec, args, reply = std::move(reply), &app = app_] {
    reply(run_guarded(*spec, app, args));
  });
  return true;
}

}  // namespace velmora::shell
