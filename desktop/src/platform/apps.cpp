#include "platform/apps.hpp"

#include <array>

namespace velkaris::platform {

namespace {

// The Claude desktop app: the official package "claude-desktop" (its entry is com.anthropic.Claude, also
// its Flatpak id), the widely used repackage "claude-desktop-unofficial", and AppImages.
constexpr std::array<std::string_view, 3> claude_ids{"com.anthropic.Claude", "claude-desktop", "claude-desktop-unofficial"};
constexpr std::array<std::string_view, 2> claude_trees{"/usr/lib/claude-desktop", "/usr/lib/claude-desktop-unofficial"};
constexpr std::array<std::string_view, 2> claude_markers{"claude-desktop", "claude-desktop-unofficial"};
constexpr std::array<std::string_view, 1> claude_appimages{"claude"};

// The ChatGPT desktop app, which carries Codex: the package "chatgpt" (deb, and rpm with /usr/lib64).
constexpr std::array<std::string_view, 1> chatgpt_ids{"chatgpt"};
constexpr std::array<std::string_view, 2> chatgpt_trees{"/usr/lib/chatgpt", "/usr/lib64/chatgpt"};
constexpr std::array<std::string_view, 3> chatgpt_markers{"chatgpt", "ChatGPT", "resources/codex"};

constexpr std::array<KnownApp, 2> table{{
    {claude_ids, claude_trees, claude_markers, claude_appimages, ""},
    {chatgpt_ids, chatgpt_trees, chatgpt_markers, {}, "chatgpt"},
}};

}  // namespace

const KnownApp& known_app(App app) { return table[static_cast<std::size_t>(app)]; }

}  // namespace velkaris::platform
