// The configuration form's file buttons: pick another configuration file, open the current one in the
// text editor. Neither holds a store lock while the user or the editor is busy.

#include <string>
#include "base/messages.hpp"
#include <system_error>

#include "editor/editor.hpp"
#include "app/commands.hpp"
#include "app/tool_store.hpp"
#include "config/files.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

constexpr std::string_view unchosen = "文件选择未完成。";
constexpr std::string_view not_local = "请选择本地配置文件。";
constexpr std::string_view not_created = "配置文件尚未创建，请先完成配置。";

// Resolves the store's current file and requires it to exist as a regular file (links followed).
Result<fs::path> existing_target(const config::ToolStore& store) {
  auto target = store.resolved();
  if (!target) return target;
  // A link, a hard link, a large or an unreadable file is refused as the bounded read refuses it.
  if (auto checked = config::read(*target); !checked) return fail(std::move(checked.error()));
  std::error_code ec;
  if (!fs::is_regular_file(*target, ec)) return fail(std::string(not_created));
  return target;
}

}  // namespace

Result<Json> choose(Context& context, const Args& args) {
  const bool claude = args.get<config::Tool>("tool") == config::Tool::claude;
  const FileDialog dialog =
      claude ? FileDialog{"Claude 配置", {"json"}} : FileDialog{std::string(messages::codex_file_dialog), {"toml"}};
  auto answer = context.shell.choose_file ? context.shell.choose_file(dialog) : std::nullopt;
  if (!answer) return fail(std::string(unchosen));
  if (!*answer) return inspect(context, args);  // cancelled: nothing changes
  const fs::path& picked = **answer;
  if (picked.empty() || !picked.is_absolute()) return fail(std::string(not_local));

  auto chosen = on_store(context.state, args.get<config::Tool>("tool"),
                         [&](config::ToolStore& store) { return store.choose(picked); });
  if (!chosen) return fail(chosen.error());
  return inspect(context, args);
}

Result<Json> open_config_file(Context& context, const Args& args) {
  auto file = on_store(context.state, args.get<config::Tool>("tool"), existing_target);
  if (!file) return fail(file.error());
  if (auto opened = editor::open(context.shell.open_in_editor, *file); !opened) return fail(opened.error());
  return Json(nullptr);
}

}  // namespace velkaris::app::commands
