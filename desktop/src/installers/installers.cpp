#include "installers/installers.hpp"

namespace velkaris::installers {

Status open_page(const platform::Shell& shell, std::string_view address, std::string_view failure) {
  if (!shell.open_uri || !shell.open_uri(address)) return fail(std::string(failure));
  return {};
}

Status open_claude_installer(const platform::Shell& shell) {
  return open_page(shell, claude_code_setup, "无法打开 Claude Code 安装指南。");
}

Status open_claude_desktop_installer(const platform::Shell& shell) {
  // The address is in the message so that the user can open the page by hand.
  return open_page(shell, downloads.claude_desktop,
                   "无法打开 Claude 桌面版下载链接，请访问 " + std::string(downloads.claude_desktop) + "。");
}

Status open_chatgpt_installer(const platform::Shell& shell) {
  return open_page(shell, downloads.chatgpt, "无法打开 ChatGPT 下载页面。");
}

Status open_wallet(const platform::Shell& shell) { return open_page(shell, wallet_page, "无法打开充值页面。"); }

}  // namespace velkaris::installers
