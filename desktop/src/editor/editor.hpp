#pragma once
// Opening a configuration file for the user to edit by hand: the desktop's default text editor gets the
// one file through the shell's launcher; nothing is run by name and the editor is not waited for.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace velkaris::editor {

inline constexpr std::string_view launch_failed = "无法启动文本编辑，请检查系统应用是否可用。";

// The shell's launcher of the desktop's text editor (its open_in_editor): starts the editor on the one
// file without waiting for it, or says why not.
using Launcher = std::function<Status(const std::filesystem::path& file)>;

// Hands `file` (an existing regular file, already resolved) to the shell's editor launcher; fails with
// "无法启动文本编辑，请检查系统应用是否可用。" when the shell has none or it cannot start the editor.
Status open(const Launcher& launch, const std::filesystem::path& file);

}  // namespace velkaris::editor
