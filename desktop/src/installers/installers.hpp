#pragma once
// The download, documentation and shop pages the page can ask to open. They open in the desktop's
// default handler, through the shell's opener; nothing is downloaded here and the opened program is never
// waited for.

#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "base/result.hpp"

namespace velkaris::installers {

// Where the install buttons lead, on one platform: the ChatGPT and the Claude desktop app.
struct DownloadPages {
  std::string_view chatgpt;
  std::string_view claude_desktop;
};

// The page addresses (build settings). On macOS the apps' disk images; on Linux the makers' own
// installation pages for the apps' Linux versions.
inline constexpr DownloadPages macos_downloads{
    .chatgpt = "https://download.velkaris.app/mirror/arm64/ChatGPT_aarch64.dmg",
    .claude_desktop = "https://claude-desktop.velkaris.app/latest/mac",
};
inline constexpr DownloadPages linux_downloads{
    .chatgpt = "https://openai.com/chatgpt/linux/",
    .claude_desktop = "https://code.claude.com/docs/en/desktop-linux",
};
inline constexpr std::string_view claude_code_setup = "https://code.claude.com/docs/en/setup";
inline constexpr std::string_view wallet_page = "https://shop.velkaris.app/wallet";

// The download pages of the platform named `platform` ("macos", else Linux's).
constexpr const DownloadPages& downloads_for(std::string_view platform) {
  return platform == "macos" ? macos_downloads : linux_downloads;
}
// The ones the install buttons open: this build's platform's.
inline constexpr const DownloadPages& downloads = downloads_for(platform::name);

inline constexpr std::string_view offline_installer_unsupported =
    "Claude 桌面版组件修复目前仅支持 Windows x64 和 ARM64。";

// The shell's opener of an address in the desktop's default handler (its open_uri), without waiting.
using Opener = std::function<Status(std::string_view uri)>;

// Hands `address` to the shell's opener: nothing, or `failure` when the opener is missing or refuses.
// Whether the page then really opens is not observed. Any thread the shell allows.
Status open_page(const Opener& open_uri, std::string_view address, std::string_view failure);

// The Claude pages: open_page with the page's own failure message.
Status open_claude_installer(const Opener& open_uri);
Status open_claude_desktop_installer(const Opener& open_uri);  // the message names the address
Status open_chatgpt_installer(const Opener& open_uri);
Status open_wallet(const Opener& open_uri);

}  // namespace velkaris::installers
