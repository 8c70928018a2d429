// The backup history's commands: preview, restore and delete of one backup of the tool's store. Restore
// and delete ask the user between the check and the change, holding no lock while the dialog is open.

#include <string>
#include <utility>

#include "app/commands.hpp"
#include "app/confirm.hpp"
#include "base/locked.hpp"
#include "codex/backups.hpp"
#include "codex/store.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

Json canceled() { return Json{{"canceled", true}}; }

// Checks under the store's lock, asks the user without it, then changes under the lock again. `check`
// answers what the dialog needs, `dialog` builds the dialog from that, and `change` does the work.
template <class T, class Check, class MakeDialog, class Change>
Result<Json> confirmed(Locked<T>& locked, const platform::Shell& shell, Check check, MakeDialog dialog,
                       Change change) {
  using Seen = decltype(check(std::declval<T&>()));
  Seen seen = [&]() -> Seen {
    auto store = lock(locked);
    if (!store) return std::unexpected(store.error());
    return check(**store);
  }();
  if (!seen) return std::unexpected(seen.error());
  auto answer = ask(shell, dialog(*seen));
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) return canceled();
  auto store = lock(locked);
  if (!store) return std::unexpected(store.error());
  return change(**store, *seen);
}

platform::ConfirmDialog restore_dialog(const fs::path& file) {
  return {"还原配置", "还原 " + file.string() + "？当前配置会先备份。", "还原", "取消"};
}

platform::ConfirmDialog delete_dialog() { return {"删除备份", "将此备份移至废纸篓或回收站？", "移至废纸篓", "取消"}; }

}  // namespace

Result<Json> backup_preview(Context& context, const Args& args) {
  const std::string& id = args.get<std::string>("id");
  if (args.get<config::Tool>("tool") == config::Tool::claude) {
    auto store = lock(context.state.claude);
    if (!store) return std::unexpected(store.error());
    return (*store)->backup_preview(id);
  }
  auto store = lock(context.state.codex);
  if (!store) return std::unexpected(store.error());
  return codex::backup_preview(**store, id);
}

Result<Json> restore(Context& context, const Args& args) {
  const std::string& id = args.get<std::string>("id");
  if (args.get<config::Tool>("tool") == config::Tool::claude) {
    return confirmed(
        context.state.claude, context.shell, [&](const claude::Store& store) { return store.restore_state(id); },
        [](const claude::RestoreState& seen) { return restore_dialog(seen.file); },
        [&](const claude::Store& store, const claude::RestoreState& seen) {
          return store.restore(id, seen.revision);
        });
  }
  return confirmed(
      context.state.codex, context.shell, [&](const codex::Store& store) { return codex::restore_state(store, id); },
      [](const codex::Revision& seen) { return restore_dialog(seen.file); },
      [&](codex::Store& store, const codex::Revision& seen) -> Result<Json> {
        auto restored = codex::restore(store, id, seen.revision);
        if (!restored) return restored;
        return codex::prune(store, std::move(*restored));
      });
}

Result<Json> delete_backup(Context& context, const Args& args) {
  const std::string& id = args.get<std::string>("id");
  const auto dialog = [](bool) { return delete_dialog(); };
  const auto done = [&](Status deleted) -> Result<Json> {
    if (!deleted) return std::unexpected(deleted.error());
    return Json{{"id", id}};
  };
  if (args.get<config::Tool>("tool") == config::Tool::claude) {
    return confirmed(
        context.state.claude, context.shell,
        [&](const claude::Store& store) -> Result<bool> {
          if (auto valid = store.validate_backup(id); !valid) return std::unexpected(valid.error());
          return true;
        },
        dialog, [&](const claude::Store& store, bool) { return done(store.delete_backup(id)); });
  }
  return confirmed(
      context.state.codex, context.shell,
      [&](const codex::Store& store) -> Result<bool> {
        // The loaded backup is dropped: the deletion loads it once more.
        if (auto loaded = codex::load_backup(store.root, id); !loaded) return std::unexpected(loaded.error());
        return true;
      },
      dialog, [&](const codex::Store& store, bool) { return done(codex::delete_backup(store.root, id)); });
}

}  // namespace velkaris::app::commands
