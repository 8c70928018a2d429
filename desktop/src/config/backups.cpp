#include "config/backups.hpp"
#include "base/messages.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/platform.hpp"

namespace velkaris::config {

namespace {

bool hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool parent_unreadable(const fs::path& file) {
  struct stat st {};
  return ::stat(file.parent_path().c_str(), &st) != 0;
}

bool canonical_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? id[i] != '-' : !hex_lower(id[i])) return false;
  }
  return true;
}

Status check_backup_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(messages::io_error);
  if (!S_ISDIR(st.st_mode)) return fail(invalid_backup_dir);
  return {};
}

bool backup_order(const json::Json& a, const json::Json& b) {
  const auto created = [](const json::Json& entry) -> const std::string* {
    if (!entry.is_object()) return nullptr;
    const auto found = entry.find("created");
    return found != entry.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* left = created(a);
  if (left == nullptr) return false;
  const std::string* right = created(b);
  // std::string compares as unsigned bytes (char_traits<char>::lt is defined that way).
  return right == nullptr || *left > *right;
}

void sort_backups(std::vector<json::Json>& entries) { std::stable_sort(entries.begin(), entries.end(), backup_order); }

Status prune_backups(std::span<const json::Json> entries, std::string_view keep,
                     const std::function<Status(std::string_view)>& remove) {
  std::size_t others = 0;
  for (const json::Json& entry : entries) {
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) continue;
    const std::string& name = id->get_ref<const std::string&>();
    if (name == keep) continue;
    if (++others < kept_backups) continue;
    if (auto gone = remove(name); !gone) return gone;
  }
  return {};
}

Status trash_backup(const fs::path& folder) {
  if (!platform::move_to_trash(folder)) return fail(trash_failed);
  return {};
}

std::string utc_millis(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(when);
  const auto seconds = floor<std::chrono::seconds>(millis);
  const std::time_t whole = system_clock::to_time_t(seconds);
  std::tm parts{};
  ::gmtime_r(&whole, &parts);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", parts, (millis - seconds).count());
}

}  // namespace velkaris::config
