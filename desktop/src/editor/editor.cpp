#include "editor/editor.hpp"

#include <string>

namespace velkaris::editor {

Status open(const Launcher& launch, const std::filesystem::path& file) {
  // The launcher's own text (a GIO error, say) is not a user message; the user gets the one fixed text.
  if (!launch || !launch(file)) return fail(std::string(launch_failed));
  return {};
}

}  // namespace velkaris::editor
