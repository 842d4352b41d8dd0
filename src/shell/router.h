#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/app.h"
#include "common/blocking_pool.h"
#include "common/command.h"

namespace velmora::shell {

enum class CommandKind { Immediate, Task };

// One page command: how it runs and what it answers when its blocking part ends abnormally.
struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::string_view arg;         // the one argument's name, empty when it takes none
  std::string_view abort_text;  // "{}" stands for the failure's description
  Answer (*run)(App& app, const Json& arg);
};

// The commands of the pages.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive lookup.
const CommandSpec* find_command(std::string_view name);

std::string not_found_text(std::string_view name);

// Routes page calls. Every handled call is answered exactly once through `reply`: immediate
// commands before invoke returns, tasks later from a pool thread.
class Router {
 public:
  using Reply = std::function<void(const Answer&)>;

  Router(App& app, BlockingPool& pool) : app_(app), pool_(pool) {}

  // False for a name that is not a command; nothing is answered then.
  bool invoke(std::string_view name, const Json& args, Reply reply);

  // Reads the argument and runs the body; turns argument errors and abnormal ends into texts.
  static Answer run_guarded(const CommandSpec& decl, App& app, const Json& args);

 private:
  App& app_;
  BlockingPool& pool_;
};

}  // namespace velmora::shell
