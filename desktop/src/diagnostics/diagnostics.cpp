/*
 * Declines every diagnosis, but reports a lock failure or a bad address first.
 */
#include "diagnostics/diagnostics.hpp"

#include "config/validators.hpp"

namespace velkaris::diagnostics {

Status windows_diagnostics(Locked<codex::Store>& codex, std::string_view base_url) {
  // `store` ends with this if statement, so the lock is not held while the address is checked.
  if (auto store = lock(codex); !store) return fail(std::move(store.error()));
  if (auto base = config::endpoint(base_url); !base) return fail(std::move(base.error()));
  return fail(std::string(windows_only));
}

}  // namespace velkaris::diagnostics
