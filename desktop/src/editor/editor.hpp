#pragma once
// Opening a configuration file for the user to edit by hand: the desktop's default text editor gets the
// one file through the shell; nothing is run by name and the editor is not waited for.

#include <filesystem>
#include <string_view>

#include "platform/shell.hpp"
#include "base/result.hpp"

namespace velkaris::editor {

inline constexpr std::string_view launch_failed = "无法启动文本编辑，请检查系统应用是否可用。";

// Hands `file` (an existing regular file, already resolved) to the shell's editor launcher; fails with
// "无法启动文本编辑，请检查系统应用是否可用。" when the shell has none or it cannot start the editor.
Status open(const platform::Shell& shell, const std::filesystem::path& file);

}  // namespace velkaris::editor
