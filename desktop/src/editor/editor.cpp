#include "editor/editor.hpp"

#include <string>

namespace velkaris::editor {

Status open(const platform::Shell& shell, const std::filesystem::path& file) {
  // The launcher's own text (a GIO error, say) is not a user message; the user gets the one fixed text.
  if (!shell.open_in_editor || !shell.open_in_editor(file)) return fail(std::string(launch_failed));
  return {};
}

}  // namespace velkaris::editor
