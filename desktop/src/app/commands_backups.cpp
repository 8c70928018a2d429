// The backup history's commands: preview, restore and delete of one backup of the tool's store. Restore
// and delete ask the user between the check and the change, holding no lock while the dialog is open.

#include <string>
#include "base/messages.hpp"
#include <utility>

#include "app/commands.hpp"
#include "app/confirm.hpp"
#include "app/tool_store.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

Json canceled() { return Json{{"canceled", true}}; }

// Checks under the tool's store lock, asks the user without it, then changes under the lock again.
// `check` answers what the dialog needs, `dialog` builds the dialog from that, and `change` does the work.
template <class Check, class MakeDialog, class Change>
Result<Json> confirmed(Context& context, const Args& args, Check check, MakeDialog dialog, Change change) {
  const auto tool = args.get<config::Tool>("tool");
  auto seen = on_store(context.state, tool, check);
  if (!seen) return fail(seen.error());
  auto answer = ask(context.shell, dialog(*seen));
  if (!answer) return fail(answer.error());
  if (!*answer) return canceled();
  return on_store(context.state, tool, [&](config::ToolStore& store) { return change(store, *seen); });
}

ConfirmDialog restore_dialog(const fs::path& file) {
  return {"还原配置", "还原 " + file.string() + "？当前配置会先备份。", "还原", std::string(messages::cancel)};
}

ConfirmDialog delete_dialog() { return {"删除备份", "将此备份移至废纸篓或回收站？", "移至废纸篓", std::string(messages::cancel)}; }

}  // namespace

Result<Json> backup_preview(Context& context, const Args& args) {
  const std::string& id = args.get<std::string>("id");
  return on_store(context.state, args.get<config::Tool>("tool"),
                  [&](const config::ToolStore& store) { return store.backup_preview(id); });
}

Result<Json> restore(Context& context, const Args& args) {
  const std::string& id = args.get<std::string>("id");
  return confirmed(
      context, args, [&](const config::ToolStore& store) { return store.restore_state(id); },
      [](const config::Revision& seen) { return restore_dialog(seen.file); },
      [&](config::ToolStore& store, const config::Revision& seen) { return store.restore(id, seen.revision); });
}

Result<Json> delete_backup(Context& context, const Args& args) {
  const std::string& id = args.get<std::string>("id");
  return confirmed(
      context, args,
      [&](const config::ToolStore& store) -> Result<bool> {
        if (auto valid = store.validate_backup(id); !valid) return fail(valid.error());
        return true;
      },
      [](bool) { return delete_dialog(); },
      [&](const config::ToolStore& store, bool) -> Result<Json> {
        if (auto deleted = store.delete_backup(id); !deleted) return fail(deleted.error());
        return Json{{"id", id}};
      });
}

}  // namespace velkaris::app::commands
