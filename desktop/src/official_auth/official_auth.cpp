/*
 * Reads the login file beside a Codex configuration, judges whether it holds an official login,
 * and builds the command that starts a new one. Detection treats an unreadable file like an absent
 * one, so callers see only yes or no. Building the command does not look at the login file.
 */
#include "official_auth/official_auth.hpp"

#include "config/files.hpp"
#include "config/validators.hpp"
#include "base/text.hpp"

namespace velkaris::official_auth {

namespace {

using json::Json;

constexpr std::string_view profile_suffix = ".config.toml";

// A string that is not empty once surrounding white space is removed.
bool non_empty(const Json& doc, std::string_view key) {
  const auto found = doc.find(key);
  if (found == doc.end() || !found->is_string()) return false;
  return !config::trim_unicode_space(found->get_ref<const std::string&>()).empty();
}

bool token(const Json& doc, std::string_view key) {
  const auto tokens = doc.find("tokens");
  return tokens != doc.end() && tokens->is_object() && non_empty(*tokens, key);
}

bool chatgpt_tokens(const Json& doc) {
  return token(doc, "id_token") && token(doc, "access_token") && token(doc, "refresh_token");
}

}  // namespace

std::optional<Json> read_auth(const fs::path& config_path) {
  const fs::path dir = config_path.parent_path();
  if (dir.empty()) return std::nullopt;
  // Codex's own file: links are followed and hard links accepted, but only a regular file is read, so
  // a FIFO or a device placed there cannot stall the command.
  const auto content = config::read_followed(dir / "auth.json", max_auth_size);
  // Two layers are checked: the read itself may fail, or it may succeed with no content to give.
  if (!content || !content->has_value()) return std::nullopt;
  auto doc = json::parse(**content);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

bool has_official_credentials(const Json& doc) {
  if (!doc.is_object()) return false;
  const auto mode = doc.find("auth_mode");
  // A textual mode decides alone, and an unknown one means no official login even if tokens are
  // present. A missing or non-text mode falls through to the checks below.
  if (mode != doc.end() && mode->is_string()) {
    const std::string& name = mode->get_ref<const std::string&>();
    if (name == "personalAccessToken") return non_empty(doc, "personal_access_token");
    if (name == "chatgptAuthTokens") {
      return token(doc, "access_token") && (token(doc, "id_token") || token(doc, "account_id"));
    }
    if (name == "chatgpt") return chatgpt_tokens(doc);
    return false;
  }
  // With no mode to go by, a non-blank API key outweighs a full set of tokens.
  if (non_empty(doc, "OPENAI_API_KEY")) return false;
  return chatgpt_tokens(doc);
}

bool detected(const fs::path& config_path) {
  const auto doc = read_auth(config_path);
  return doc && has_official_credentials(*doc);
}

Result<LoginCommand> login_command(const fs::path& runtime, const fs::path& config_path) {
  const fs::path dir = config_path.parent_path();
  if (dir.empty()) return fail(std::string(no_config_dir));
  LoginCommand command{runtime, {}, {"CODEX_HOME", dir.string()}};
  const std::string name = config_path.filename().string();
  // "work.config.toml" gives "--profile work login". Plain "config.toml" lacks the suffix's
  // leading dot, so it gives just "login".
  if (text::valid_utf8(name) && name.ends_with(profile_suffix)) {
    command.args = {"--profile", name.substr(0, name.size() - profile_suffix.size())};
  }
  // Added last, because the profile option has to stand before the subcommand and the assignment
  // above replaces the whole list.
  command.args.emplace_back("login");
  return command;
}

}  // namespace velkaris::official_auth
