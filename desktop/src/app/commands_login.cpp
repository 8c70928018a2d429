// Codex's own account login run as a child (cancellable, with a long deadline) and the login-status
// query (the file beside the configuration, then the tool's own answer).

#include <chrono>
#include <system_error>

#include "config/files.hpp"
#include "config/validators.hpp"
#include "app/commands.hpp"
#include "base/locked.hpp"
#include "official_auth/official_auth.hpp"
#include "base/text.hpp"
#include "versions/command.hpp"
#include "versions/detect.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

constexpr std::string_view login_busy = "Codex 登录正在进行。";
constexpr std::string_view no_login_runtime = "找不到支持登录的 Codex。请在官方桌面版登录后返回 Velkaris。";
constexpr std::string_view start_failed = "无法启动 Codex 登录。请在官方桌面版登录后返回 Velkaris。";
constexpr std::string_view not_completed = "Codex 登录未完成。请重试，或在官方桌面版登录后返回 Velkaris。";
constexpr std::string_view login_timed_out = "等待 Codex 登录超时，请重试。";

constexpr std::chrono::seconds login_deadline{600};
constexpr std::chrono::seconds status_deadline{8};
// Most bytes kept of each status output; a tool that prints more is treated as a failed run.
constexpr std::size_t status_output_cap = 1'048'576;

// The child run of Codex's login command line, its own end leaving what it started running.
versions::Run login_run(const official_auth::LoginCommand& command, bool capture, std::chrono::seconds deadline,
                        const versions::CancelToken* cancel) {
  return versions::Run{.program = command.program.string(),
                       .args = command.args,
                       .env = command.env,
                       .capture_output = capture,
                       .capture_error = capture,
                       .deadline = deadline,
                       .output_cap = status_output_cap,
                       .cancel = cancel,
                       .keep_group = true};
}

// The login proper: the runtime search and the child, both giving way to a cancel. True when the
// child succeeded, false when cancelled, else one message.
Result<bool> login(const fs::path& config_path, const versions::Places& places, const versions::CancelToken& cancel) {
  auto runtime = versions::login_runtime(places, &cancel);
  if (cancel.cancelled()) return false;
  if (!runtime) return fail(std::string(no_login_runtime));

  const fs::path dir = config_path.parent_path();
  if (dir.empty()) return fail(std::string(official_auth::no_config_dir));
  std::error_code ec;
  if ([[maybe_unused]] const auto found = fs::status(dir, ec); ec) {
    if (auto made = config::private_dir(dir); !made) return fail(std::move(made.error()));
  }
  auto command = official_auth::login_command(*runtime, config_path);
  if (!command) return fail(std::move(command.error()));

  const versions::Outcome outcome = versions::run(login_run(*command, false, login_deadline, &cancel));
  switch (outcome.ended) {
    case versions::Ended::not_started: return fail(std::string(start_failed));
    case versions::Ended::cancelled: return false;
    case versions::Ended::timed_out: return fail(std::string(login_timed_out));
    case versions::Ended::exited:
      if (outcome.success) return true;
      [[fallthrough]];
    case versions::Ended::failed: break;
  }
  return fail(std::string(not_completed));
}

// "chatgpt", "apiKey" or "missing" from "auth.json" alone.
std::string_view file_status(const fs::path& config_path) {
  const auto doc = official_auth::read_auth(config_path);
  if (!doc) return "missing";
  const auto mode = doc->is_object() ? doc->find("auth_mode") : doc->end();
  if (mode != doc->end() && mode->is_string()) {
    const auto& text = mode->get_ref<const std::string&>();
    if (text == "chatgptAuthTokens" || text == "chatgpt") {
      return official_auth::has_official_credentials(*doc) ? "chatgpt" : "missing";
    }
    return text == "apikey" ? "apiKey" : "missing";
  }
  const auto key = doc->is_object() ? doc->find("OPENAI_API_KEY") : doc->end();
  if (key != doc->end() && key->is_string() &&
      !config::trim_unicode_space(key->get_ref<const std::string&>()).empty()) {
    return "apiKey";
  }
  return official_auth::has_official_credentials(*doc) ? "chatgpt" : "missing";
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The status the first recognised line of the tool's output gives (standard error first), or none.
std::optional<std::string_view> output_status(const versions::Outcome& run) {
  for (const std::string* output : {&run.err, &run.out}) {
    const std::string decoded = text::lossy_utf8(*output);
    std::string_view rest = decoded;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = config::trim_unicode_space(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (run.success && line == "Logged in using ChatGPT") return "chatgpt";
      if (ascii_iequals(line, "Not logged in")) return "missing";
      if (line.starts_with("API key configured") || line.starts_with("Logged in using an API key")) return "apiKey";
      if (line.starts_with("Logged in using ")) return "missing";
    }
  }
  return std::nullopt;
}

// The tool's own answer to "login status", when it gives a recognised one within the deadline.
std::optional<std::string_view> cli_status(const fs::path& runtime, const fs::path& config_path) {
  auto command = official_auth::login_command(runtime, config_path);
  if (!command) return std::nullopt;
  command->args.emplace_back("status");
  const versions::Outcome outcome = versions::run(login_run(*command, true, status_deadline, nullptr));
  if (outcome.ended != versions::Ended::exited) return std::nullopt;
  return output_status(outcome);
}

// The Codex store's revision, read under its lock.
Result<codex::Revision> saved_revision(AppState& state) {
  auto store = lock(state.codex);
  if (!store) return fail(store.error());
  return (*store)->revision();
}

// The answer when the Codex file still has the revision `saved`, else the check's message.
Result<Json> unless_changed(AppState& state, const codex::Revision& saved, Result<Json> answer) {
  auto store = lock(state.codex);
  if (!store) return fail(store.error());
  if (auto same = (*store)->check_revision(saved); !same) return fail(same.error());
  return answer;
}

}  // namespace

Result<Json> login_official(Context& context, const Args&) {
  auto saved = saved_revision(context.state);
  if (!saved) return fail(saved.error());

  versions::CancelToken cancel;
  {
    auto handle = lock(context.state.login);
    if (!handle) return fail(handle.error());
    if (**handle) return fail(std::string(login_busy));
    **handle = cancel;  // copies share one state: the handle's copy cancels this one
  }
  auto outcome = login(saved->file, {.apps = app_places(context.overrides)}, cancel);
  {
    auto handle = lock(context.state.login);
    if (!handle) return fail(handle.error());
    handle.value()->reset();
  }
  Result<Json> answer = outcome ? Result<Json>(Json(*outcome)) : fail(std::move(outcome.error()));
  return unless_changed(context.state, *saved, std::move(answer));
}

Result<Json> official_login_status(Context& context, const Args&) {
  auto saved = saved_revision(context.state);
  if (!saved) return fail(saved.error());

  std::string_view status = file_status(saved->file);
  const auto runtime = versions::login_runtime({.apps = app_places(context.overrides)});
  if (runtime) {
    if (const auto told = cli_status(*runtime, saved->file)) status = *told;
  }
  return unless_changed(context.state, *saved, Json{{"status", status}, {"canLogin", runtime.has_value()}});
}

}  // namespace velkaris::app::commands
