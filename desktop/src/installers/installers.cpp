#include "installers/installers.hpp"

namespace velkaris::installers {

Status open_page(const Opener& open_uri, std::string_view address, std::string_view failure) {
  if (!open_uri || !open_uri(address)) return fail(std::string(failure));
  return {};
}

Status open_claude_installer(const Opener& open_uri) {
  return open_page(open_uri, claude_code_setup, "无法打开 Claude Code 安装指南。");
}

Status open_claude_desktop_installer(const Opener& open_uri) {
  // The address is in the message so that the user can open the page by hand.
  return open_page(open_uri, downloads.claude_desktop,
                   "无法打开 Claude 桌面版下载链接，请访问 " + std::string(downloads.claude_desktop) + "。");
}

Status open_chatgpt_installer(const Opener& open_uri) {
  return open_page(open_uri, downloads.chatgpt, "无法打开 ChatGPT 下载页面。");
}

Status open_wallet(const Opener& open_uri) { return open_page(open_uri, wallet_page, "无法打开充值页面。"); }

}  // namespace velkaris::installers
