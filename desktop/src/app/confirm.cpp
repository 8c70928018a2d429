/*
 * Turns the shell's optional confirmation into a result where no answer is an error, distinct from
 * a refusal.
 */
#include "app/confirm.hpp"

#include <optional>
#include <string>

namespace velkaris::app {

Result<bool> ask(const Shell& shell, const ConfirmDialog& dialog) {
  const std::optional<bool> answer = shell.confirm ? shell.confirm(dialog) : std::nullopt;
  if (!answer) return fail(std::string(unconfirmed_message));
  return *answer;
}

}  // namespace velkaris::app
