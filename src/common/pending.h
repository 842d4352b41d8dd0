#pragma once

#include "common/command.h"
#include "common/text.h"

namespace velmora {

// The answer of a command whose body is not built yet.
inline Answer not_yet_available(std::string_view command) {
  return fail(fill("Polecenie {} nie jest jeszcze dostepne.", command));
}

}  // namespace velmora
