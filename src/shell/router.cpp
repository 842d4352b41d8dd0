/*
 * Finds page commands by name in command_table and runs them. invoke answers an immediate command
 * on the calling thread. It copies the arguments of a task command into a job on the blocking
 * pool, which answers later. run_guarded picks out the one named argument and turns exceptions
 * into failure answers.
 */
#include "shell/router.h"

#include <algorithm>

#include "common/text.h"

namespace velmora::shell {

std::string not_found_text(std::string_view name) { return fill("Command {} not found", name); }

const CommandSpec* find_command(std::string_view name) {
  auto table = command_table();
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const CommandSpec& decl) { return decl.name == name; });
  // The pointer refers to an entry of the span that command_table returns.
  return it == table.end() ? nullptr : &*it;
}

Answer Router::run_guarded(const CommandSpec& decl, App& app, const Json& args) {
  auto invalid = [&](std::string_view description) {
    return fail(fill("invalid args `{}` for command `{}`: {}", decl.arg, decl.name, description));
  };
  // A command without an argument gets this null value, so run always receives a reference. For
  // arg "path", {"path":"x"} passes "x", and [] fails as a missing key.
  static const Json kNone;
  const Json* value = &kNone;
  if (!decl.arg.empty()) {
    auto name = std::string(decl.arg);
    if (!args.is_object() || !args.contains(name)) {
      return invalid(fill("command {} missing required key {}", decl.name, decl.arg));
    }
    value = &args.at(name);
  }
  try {
    return decl.run(app, *value);
  } catch (const ArgError& e) {
    return invalid(e.what());
  } catch (const std::exception& e) {
    return fail(fill(decl.abort_text, e.what()));
  } catch (...) {
    return fail(fill(decl.abort_text, "nieznany blad"));
  }
}

bool Router::invoke(std::string_view name, const Json& args, Reply reply) {
  const CommandSpec* decl = find_command(name);
  if (!decl) return false;
  if (decl->kind == CommandKind::Immediate) {
    reply(run_guarded(*decl, app_, args));
    return true;
  }
  // args are copied and reply is moved into the job, while app stays a reference held by the
  // router.
  pool_.spawn([decl, args, reply = std::move(reply), &app = app_] {
    reply(run_guarded(*decl, app, args));
  });
  return true;
}

}  // namespace velmora::shell
