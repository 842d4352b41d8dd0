/*
 * Turns a wait status into update text and a shell-style code: a signalled end gives 128 plus the
 * signal, so SIGKILL gives 137.
 */
#include "update/exit_status.h"

#include <sys/wait.h>

#include "common/text.h"

namespace velmora::update {

std::string exit_status_text(int wait_status) {
  if (WIFSIGNALED(wait_status)) return fill("sygnał {}", WTERMSIG(wait_status));
  return fill("kod wyjścia {}", WEXITSTATUS(wait_status));
}

int exit_code_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

}  // namespace velmora::update
