/*
 * Exercises configuration backups on a real temporary directory: taking, loading, listing,
 * sweeping, ordering, summarising, restoring and trashing them. The fixture ties a Store to one
 * config file and replaces its clock, so successive snapshots get predictable, increasing creation
 * times. Tests typically take a backup, damage or rearrange what lies on disk, then compare exact
 * bytes, modes or error texts. Restoring also depends on a revision read beforehand, and the next
 * snapshot doubles as the trigger for clearing leftovers. Deletions that reach the desktop trash
 * run in a forked child with their own environment.
 */
#include "config/backups.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <functional>

#include <gtest/gtest.h>

#include "codex/backups.hpp"
#include "codex/store.hpp"
#include "config/write_lock.hpp"
#include "support/support.hpp"

namespace velkaris::codex {
using namespace config;
namespace {

using namespace std::chrono;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Names no model_provider, so the summary tests also show that the "custom" section is then the
// one read. The address ends in "/api/" on purpose: summaries are expected to turn it into
// ".../api/v1".
constexpr std::string_view gateway = R"(model = "gpt-5"
[model_providers.custom]
base_url = "https://gw.example/api/"
experimental_bearer_token = "sk-abcdefghijklmnop"
requires_openai_auth = true
)";

// Runs `body` in a forked child (GIO reads $XDG_DATA_HOME once per process) and returns its exit code.
int in_child(const std::function<int()>& body) {
  // The child has a copy of the whole test process. Leaving through _exit skips the exit handlers
  // and the fixture's destructor, which would otherwise delete the temporary directory the parent
  // still uses. Expectations that fail in the child don't reach the parent's results; only the
  // exit code does.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal becomes -1, which can't be mistaken for the 0 the callers expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class BackupsTest : public ::testing::Test {
 protected:
  // The path is made canonical because restoring compares a backup's target with where it resolves
  // now. A temporary directory reached through a link would otherwise look like a moved target.
  BackupsTest()
      : base(fs::canonical(dir.path())),
        data(base / "data"),
        codex(base / "home" / ".codex"),
        file(codex / "config.toml"),
        store(data, file) {
    fs::create_directories(codex);
    // The lambda reads `now` at each call, so a test moves the store's time just by changing the
    // member.
    store.clock.now = [this] { return now; };
  }

  fs::path folder(const std::string& id) const { return data / "backups" / id; }

  // Writes `before` with mode 0644 and snapshots it; an empty `before` leaves the disk as it is,
  // so the file must already be absent for the record to be true. The clock moves on one second
  // afterwards, so the first backup is stamped 01:23:45.678, the second 01:23:46.678, and no two
  // tie in the list's order.
  Metadata take(const Content& before, std::string_view after = "after") {
    if (before) write_file(file, *before, 0644);
    auto record = snapshot(store, file, before, std::string(after), "configure", std::nullopt);
    EXPECT_TRUE(record) << record.error();
    now += 1s;
    return *record;
  }

  // Declaration order is initialisation order: the directory has to exist before `base` resolves
  // it, and `store` is built last from `data` and `file`.
  TempDir dir;
  fs::path base, data, codex, file;
  Store store;
  // The 678 ms part is there so that the record's three-digit fraction is checked with digits
  // other than zeros.
  system_clock::time_point now = sys_days{2026y / 12 / 16} + 1h + 23min + 45s + 678ms;
};

TEST_F(BackupsTest, SnapshotWritesContentAndCompactRecord) {
  write_file(file, gateway, 0644);
  const json::Json tmpl = {{"id", "t"}, {"version", 3}, {"digest", "d"}};
  auto record = snapshot(store, file, std::string(gateway), std::string("new"), "configure", tmpl);
  ASSERT_TRUE(record) << record.error();
  EXPECT_TRUE(canonical_id(record->id));

  const fs::path f = folder(record->id);
  // The source file is 0644, yet folder and copies must be closed to other users, since the copied
  // configuration carries a bearer token.
  EXPECT_EQ(mode_of(data / "backups"), 0700u);
  EXPECT_EQ(mode_of(f), 0700u);
  EXPECT_EQ(read_file(f / "config.toml"), gateway);
  EXPECT_EQ(mode_of(f / "config.toml"), 0600u);
  EXPECT_EQ(mode_of(f / "metadata.json"), 0600u);
  // Comparing the whole text pins the key order, the absence of spaces and the UTC time format.
  // The mode is stored in decimal: 0644 is 6*64 + 4*8 + 4 = 420.
  EXPECT_EQ(read_file(f / "metadata.json"),
            R"({"id":")" + record->id + R"(","target":")" + file.string() +
                R"(","kind":"configure","created":"2026-12-16T01:23:45.678Z","existed":true,"beforeHash":")" +
                digest(std::string(gateway)) + R"(","afterHash":")" + digest("new") +
                R"(","mode":420,"template":{"id":"t","version":3,"digest":"d"}})");

  auto loaded = load_backup(data, record->id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->content, Content(std::string(gateway)));
  // The mode that comes back is the one the original file had, not the 0600 of the stored copy.
  EXPECT_EQ(loaded->metadata.mode, 0644u);
}

TEST_F(BackupsTest, SnapshotOfMissingFileRecordsAbsence) {
  // Absent both before and after, so both hashes are the digest of empty Content. With no file to
  // take a mode from, the record carries 0600, and the "template" key is left out rather than
  // written as null.
  auto record = snapshot(store, file, std::nullopt, std::nullopt, "restore", std::nullopt);
  ASSERT_TRUE(record) << record.error();
  EXPECT_FALSE(record->existed);
  EXPECT_EQ(record->mode, 0600u);
  EXPECT_EQ(record->before_hash, digest(Content{}));
  EXPECT_EQ(record->after_hash, digest(Content{}));
  EXPECT_FALSE(fs::exists(folder(record->id) / "config.toml"));
  EXPECT_EQ(read_file(folder(record->id) / "metadata.json").find("template"), std::string::npos);
  auto loaded = load_backup(data, record->id);
  ASSERT_TRUE(loaded) << loaded.error();
  // Loading succeeds without a content file because the record says that none existed; the
  // "content lost" case below covers a record that says otherwise.
  EXPECT_FALSE(loaded->content);
}

TEST_F(BackupsTest, SnapshotFailsWhenTheBackupRootIsNoDirectory) {
  // A plain file occupies the name of the backup root, so no folder can be made there and the
  // general read/write error is expected.
  write_file(data / "backups", "x");
  EXPECT_EQ(snapshot(store, file, std::nullopt, std::nullopt, "configure", std::nullopt).error(), "无法读写文件，请检查目录和权限。");
}

TEST_F(BackupsTest, LoadVerifiesIdentifierFolderRecordAndContent) {
  // `change` damages a good backup on disk and returns the identifier to ask for, so one table
  // covers both bad identifiers and bad folders.
  struct Case {
    std::string name;
    std::function<std::string(const std::string& id, const fs::path& f)> change;  // returns the id to load
    std::string error;  // empty: loads
  };
  // Builds a change that replaces the first occurrence of `from` in the record. Failing when
  // `from` isn't there keeps a case from passing on an unedited record after the format changes.
  // The strings are captured by value because the returned lambda outlives the call.
  auto edit_record = [](std::string from, std::string to) {
    return [from, to](const std::string& id, const fs::path& f) {
      std::string text = read_file(f / "metadata.json");
      const auto at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      write_file(f / "metadata.json", text.replace(at, from.size(), to), 0600);
      return id;
    };
  };
  auto upper = [](std::string id) {
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
  };
  // Identifiers must have the plain lowercase form, and a well-formed one without a folder gives
  // the file error instead. The mode must be an integer that fits 32 unsigned bits: 4294967295
  // loads, while 4294967296, -1 and 420.0 don't. Unknown extra keys and a template of any shape
  // are tolerated, but a repeated key is not.
  const std::vector<Case> cases = {
      {"valid", [](const std::string& id, const fs::path&) { return id; }, ""},
      {"capitals", [&](const std::string& id, const fs::path& f) {
         // The folder is renamed along with the identifier, so a lookup would find it; the refusal
         // has to come from the identifier's form.
         fs::rename(f, f.parent_path() / upper(id));
         return upper(id);
       }, "备份编号无效。"},
      {"braces", [](const std::string& id, const fs::path&) { return "{" + id + "}"; }, "备份编号无效。"},
      {"urn", [](const std::string& id, const fs::path&) { return "urn:uuid:" + id; }, "备份编号无效。"},
      {"traversal", [](const std::string&, const fs::path&) { return std::string("../../../../etc/passwd0"); },
       "备份编号无效。"},
      {"unknown", [](const std::string&, const fs::path&) { return std::string("01234567-89ab-4def-8123-456789abcdef"); },
       "无法读写文件，请检查目录和权限。"},
      {"folder link", [](const std::string& id, const fs::path& f) {
         // The link leads to the intact backup right beside it, so being a link is the sole reason
         // to refuse it.
         fs::rename(f, f.parent_path() / "elsewhere");
         fs::create_directory_symlink("elsewhere", f);
         return id;
       }, "备份目录无效。"},
      {"no record", [](const std::string& id, const fs::path& f) {
         fs::remove(f / "metadata.json");
         return id;
       }, "备份记录不存在。"},
      {"record link", [](const std::string& id, const fs::path& f) {
         fs::rename(f / "metadata.json", f / "real.json");
         fs::create_symlink("real.json", f / "metadata.json");
         return id;
       }, "配置必须是普通文件，不支持符号链接。"},
      {"no mode", edit_record(R"(,"mode":420)", ""), "备份记录损坏。"},
      {"mode -1", edit_record(R"("mode":420)", R"("mode":-1)"), "备份记录损坏。"},
      {"mode float", edit_record(R"("mode":420)", R"("mode":420.0)"), "备份记录损坏。"},
      {"mode too big", edit_record(R"("mode":420)", R"("mode":4294967296)"), "备份记录损坏。"},
      {"mode largest", edit_record(R"("mode":420)", R"("mode":4294967295)"), ""},
      {"repeated key", edit_record(R"("kind":"configure")", R"("kind":"configure","kind":"configure")"), "备份记录损坏。"},
      {"unknown kind", edit_record(R"("kind":"configure")", R"("kind":"other")"), "备份记录损坏。"},
      {"kind switch", edit_record(R"("kind":"configure")", R"("kind":"switch")"), ""},
      {"kind switch-channel", edit_record(R"("kind":"configure")", R"("kind":"switch-channel")"), ""},
      {"existed as text", edit_record(R"("existed":true)", R"("existed":"true")"), "备份记录损坏。"},
      {"extra keys, template any", edit_record(R"("id")", R"("extra":[1],"template":7,"id")"), ""},
      {"other id", [&](const std::string& id, const fs::path& f) {
         // Changing just the first digit keeps the identifier well formed: "3f…" becomes "af…",
         // "a0…" becomes "b0…". The folder is found, but the identifier inside its record no
         // longer agrees with its name.
         std::string other = id;
         other[0] = other[0] == 'a' ? 'b' : 'a';
         fs::rename(f, f.parent_path() / other);
         return other;
       }, "备份记录损坏。"},
      {"content lost", [](const std::string& id, const fs::path& f) {
         fs::remove(f / "config.toml");
         return id;
       }, "备份内容丢失。"},
      {"content edited", [](const std::string& id, const fs::path& f) {
         // The new text is valid TOML, so only the comparison with the recorded hash can notice
         // it.
         write_file(f / "config.toml", "model = \"gpt-6\"\n", 0600);
         return id;
       }, "备份校验失败，已停止操作。"},
  };
  for (const Case& c : cases) {
    // A fresh backup for each case keeps the damage done by one from reaching the next.
    const Metadata record = take(std::string(gateway));
    const std::string id = c.change(record.id, folder(record.id));
    auto loaded = load_backup(data, id);
    if (c.error.empty()) {
      EXPECT_TRUE(loaded) << c.name << ": " << loaded.error();
    } else {
      // An unexpected success is shown as "loaded", since error() may not be asked of a result
      // that holds a value.
      EXPECT_EQ(loaded ? std::string("loaded") : loaded.error(), c.error) << c.name;
    }
  }
}

TEST_F(BackupsTest, ListShowsValidBackupsNewestFirst) {
  EXPECT_EQ(list_backups(store).error(), "无法读写文件，请检查目录和权限。");  // no root yet, and list makes none
  EXPECT_FALSE(fs::exists(data / "backups"));

  const Metadata first = take(std::nullopt);
  const Metadata second = take(std::string(gateway));
  const Metadata tampered = take(std::string("model = \"a\"\n"));
  // Only the content changes here; the record stays well formed, so the list has to verify
  // contents to leave this backup out.
  write_file(folder(tampered.id) / "config.toml", "model = \"b\"\n", 0600);
  const Metadata third = take(std::string("model = \"gpt-5\"\n"));
  write_file(data / "backups" / "stray.txt", "x");
  fs::create_directory(data / "backups" / "not-an-id");
  fs::rename(folder(third.id), folder(third.id + "x"));  // no identifier any more
  const Metadata newest = take(std::string("model = \"gpt-5\"\n"));

  auto listed = list_backups(store);
  ASSERT_TRUE(listed) << listed.error();
  // Of the five backups taken, the tampered and the renamed one drop out without failing the call,
  // and so do the stray file and the folder with another name.
  ASSERT_EQ(listed->size(), 3u);
  // Four earlier takes moved the clock by four seconds, hence 49.678. This content has no provider
  // section, so the address is null and the login preference false.
  EXPECT_EQ(json::dump((*listed)[0]),
            R"({"id":")" + newest.id + R"(","file":")" + file.string() +
                R"(","created":"2026-12-16T01:23:49.678Z","kind":"configure","existed":true,"baseUrl":null,"keepOfficialLogin":false})");
  EXPECT_EQ((*listed)[1]["id"], second.id);
  EXPECT_EQ((*listed)[1]["baseUrl"], "https://gw.example/api/v1");
  EXPECT_EQ((*listed)[1]["keepOfficialLogin"], true);
  EXPECT_EQ((*listed)[2]["id"], first.id);
  EXPECT_EQ((*listed)[2]["existed"], false);
}

// Sets the times of `path` (not followed) `seconds` into the past.
void age(const fs::path& path, time_t seconds) {
  // Sets access and modification time alike. Not following links lets a link itself be aged
  // without touching what it points to.
  const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(BackupsTest, TheNextBackupSweepsWhatKilledBackupsLeftAndNothingElse) {
  const std::string id = "0b7c6f1e-2d3a-4b5c-8d9e-0f1a2b3c4d5e";
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Returns a maker for a folder holding the given names; they are captured by value because the
  // maker runs later, from the table.
  const auto files = [](std::vector<std::string> names) {
    return [names](const fs::path& folder) {
      fs::create_directory(folder);
      for (const std::string& name : names) write_file(folder / name, "sk-abcdefghijklmnop", 0600);
    };
  };
  // `old` asks for the entry to be aged before the sweep, and `removed` is the expected outcome.
  struct Case {
    std::string name, entry;
    std::function<void(const fs::path&)> make;
    bool old, removed;
  };
  // A staging folder is ".velkaris-" plus a lowercase identifier and goes even when young, as no
  // writer holds the lock. A folder without a record goes only if it holds nothing but the content
  // file and temporaries: one foreign file or subfolder saves it whole. Other name forms and links
  // are left alone at any age tried here.
  const Case cases[] = {
      {"staging folder of a killed backup", ".velkaris-" + id, files({"config.toml", "metadata.json", ".velkaris-Ab3dE9"}),
       true, true},
      {"young staging folder of a backup that is gone", ".velkaris-" + id, files({"config.toml"}), false, true},
      {"backup folder a killed write left without its record", id, files({"config.toml", ".velkaris-Ab3dE9"}), true, true},
      {"record-less folder with a file of someone else's", id, files({"config.toml", "notes.txt"}), true, false},
      {"record-less folder holding a folder",
       id,
       [&](const fs::path& folder) {
         files({"config.toml"})(folder);
         fs::create_directory(folder / "mine");
       },
       true, false},
      {"another name form", ".velkaris-backup", files({"config.toml"}), true, false},
      {"identifier in capitals", upper, files({"config.toml"}), true, false},
      {"link to a folder elsewhere",
       id,
       [&](const fs::path& link) {
         // The link's target lies outside the backup root, so a sweep that followed the link would
         // delete a file it doesn't own.
         files({"config.toml"})(base / "elsewhere");
         fs::create_directory_symlink(base / "elsewhere", link);
       },
       true, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(data / "backups");
    fs::remove_all(base / "elsewhere");
    fs::create_directories(data / "backups");
    const fs::path entry = data / "backups" / c.entry;
    c.make(entry);
    if (c.old) {
      if (!fs::is_symlink(entry)) {
        // Ageing has to follow the making, because creating a file inside a folder renews the
        // folder's own time. A link is skipped here, since iterating over it would age the files
        // of its target.
        for (const auto& inside : fs::directory_iterator(entry)) age(inside.path(), 61);
      }
      age(entry, 61);
    }
    // The snapshot does the sweeping; nothing else in the loop asks for it.
    const Metadata next = take(std::string("next"));
    // symlink_status looks at the entry itself, so a link counts as present whatever became of its
    // target.
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !c.removed) << c.name;
    if (!c.removed && !fs::is_symlink(entry)) {
      EXPECT_TRUE(fs::exists(entry / "config.toml")) << c.name;
    }
    if (fs::exists(base / "elsewhere")) {
      EXPECT_TRUE(fs::exists(base / "elsewhere" / "config.toml")) << c.name;
    }
    // The new backup itself is whole, under its own name, and no staging folder of its own is left.
    EXPECT_TRUE(load_backup(data, next.id)) << c.name;
    EXPECT_FALSE(fs::exists(data / "backups" / (".velkaris-" + next.id))) << c.name;
  }

  // A staging folder whose writer still holds the backup root's lock stays while it is young.
  fs::remove_all(data / "backups");
  fs::create_directories(data / "backups");
  const fs::path staging = data / "backups" / (".velkaris-" + id);
  files({"config.toml"})(staging);
  {
    // Stands in for a writer at work. The lock lasts until the block ends, and the sweep inside
    // must not take the young folder from under it.
    auto writer = lock_for_write(lock_folder(data), data / "backups");
    ASSERT_TRUE(writer) << writer.error();
    sweep_backups(data / "backups", "config.toml");
    EXPECT_TRUE(fs::exists(staging / "config.toml"));
  }
  // With the lock released, the same folder at the same age counts as abandoned.
  sweep_backups(data / "backups", "config.toml");
  EXPECT_FALSE(fs::exists(staging));

  // In a complete backup only a stale temporary goes; the backup stays listed.
  fs::remove_all(data / "backups");
  const Metadata kept = take(std::string(gateway));
  const fs::path stale = folder(kept.id) / ".velkaris-Zz9Yy8";
  const fs::path young = folder(kept.id) / ".velkaris-Yy8Xx7";
  // Both temporaries have the same content and kind of name; only the age of 61 seconds separates
  // the one to go from the one to stay. Inside a complete backup a young temporary is kept even
  // though no one holds the lock.
  write_file(stale, "sk-abcdefghijklmnop", 0600);
  write_file(young, "sk-abcdefghijklmnop", 0600);
  age(stale, 61);
  take(std::string("next"));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(load_backup(data, kept.id));
}

TEST(BackupOrder, NewestTextFirstOthersLastAndStable) {
  // Covers a creation time that is missing, not text, equal to another, or a prefix of another.
  std::vector<json::Json> entries = {
      {{"id", 1}, {"created", 5}},
      {{"id", 2}, {"created", "2026-01-01T00:00:00.000Z"}},
      {{"id", 3}},
      {{"id", 4}, {"created", "2026-01-01T00:00:00.000"}},  // a proper prefix is smaller
      {{"id", 5}, {"created", "2026-01-01T00:00:00.000Z"}},
      {{"id", 6}, {"created", "\xc3\xa9"}},  // unsigned bytes: above every ASCII text
      {{"id", 7}, {"created", "2027-01-01T00:00:00.000Z"}},
  };
  sort_backups(entries);
  std::vector<int> ids;
  for (const auto& e : entries) ids.push_back(e["id"].get<int>());
  // Traced: 6 starts with byte 0xC3, above any ASCII digit (as a signed char it would sink below
  // them); 7 is the later year; 2 and 5 are equal and keep their input order; 4 is their prefix
  // and so smaller; 1 and 3 have no text time and end up last, again in input order.
  EXPECT_EQ(ids, (std::vector<int>{6, 7, 2, 5, 4, 1, 3}));
}

TEST(BackupSummary, ReadsProviderAddressModelAndLoginPreference) {
  struct Case {
    Content content;
    std::string summary;
  };
  const std::string none = R"({"baseUrl":null,"model":null,"keepOfficialLogin":false})";
  // Each value falls back by itself: unparsable text loses all three, while a bad model name or an
  // ftp address only becomes null. A provider name without a matching section gives no address.
  // "/v1" is appended once, so an address already ending in it stays, and the text "yes" doesn't
  // count as true.
  const std::vector<Case> cases = {
      {std::nullopt, none},
      {std::string("model = [unclosed"), none},
      {std::string(gateway), R"({"baseUrl":"https://gw.example/api/v1","model":"gpt-5","keepOfficialLogin":true})"},
      {std::string("model = \"bad name!\"\nmodel_providers = { custom = { base_url = \"ftp://x\" } }\n"), none},
      {std::string("model_provider = \"other\"\n[model_providers.custom]\nbase_url = \"https://a.example\"\n"), none},
      {std::string("model_provider = \"gw\"\nmodel_providers.gw = { base_url = \"http://b.example/v1\", "
                   "requires_openai_auth = \"yes\" }\n"),
       R"({"baseUrl":"http://b.example/v1","model":null,"keepOfficialLogin":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::dump(backup_summary(c.content)), c.summary) << c.content.value_or("absent");
}

TEST_F(BackupsTest, RestorePutsBackBytesAndModeAfterASafetyBackup) {
  const Metadata old = take(std::string(gateway));  // file mode 0644
  // Both content and mode now differ from the backup's, so the checks below can tell a restored
  // mode from one merely left alone.
  write_file(file, "model = \"now\"\n", 0600);
  // Any pending plan will do: plans were worked out against the old file text, and a successful
  // restore must drop them.
  store.plans.emplace("p", Plan{});

  // Comes first because restore() wants the revision, the digest of the file as it is now, and
  // refuses if the file has changed in between.
  auto state = restore_state(store, old.id);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->file, file);
  EXPECT_EQ(state->revision, digest("model = \"now\"\n"));

  auto restored = restore(store, old.id, state->revision);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read_file(file), gateway);
  EXPECT_EQ(mode_of(file), 0644u);
  EXPECT_TRUE(store.plans.empty());
  EXPECT_EQ((*restored)["file"], file.string());
  // The safety backup holds what the restore overwrote, so the restore can itself be undone; its
  // after hash is the digest of the text put back.
  auto safety = load_backup(data, (*restored)["backupId"].get<std::string>());
  ASSERT_TRUE(safety) << safety.error();
  EXPECT_EQ(safety->metadata.kind, "restore");
  EXPECT_EQ(safety->content, Content("model = \"now\"\n"));
  EXPECT_EQ(safety->metadata.after_hash, digest(std::string(gateway)));
  EXPECT_FALSE(safety->metadata.template_metadata);
}

TEST_F(BackupsTest, RestoreOfAnAbsentFileRemovesIt) {
  const Metadata old = take(std::nullopt);
  write_file(file, "model = \"now\"\n", 0600);
  auto restored = restore(store, old.id, digest("model = \"now\"\n"));
  ASSERT_TRUE(restored) << restored.error();
  // Putting back "no file" means deleting the present one, not leaving an empty file.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(BackupsTest, RestoreRefusesAFileChangedSinceItsRevisionWasRead) {
  const Metadata old = take(std::string(gateway));
  write_file(file, "model = \"edited\"\n", 0600);
  store.plans.emplace("p", Plan{});
  // The revision passed is the digest of the backed-up text, but the file has been edited since.
  // The refusal must come before any effect: the edit, the single backup and the pending plan are
  // all still there.
  EXPECT_EQ(restore(store, old.id, digest(std::string(gateway))).error(), "配置文件已发生变化，请重新操作。");
  EXPECT_EQ(read_file(file), "model = \"edited\"\n");
  EXPECT_EQ(list_backups(store)->size(), 1u);  // no safety backup
  EXPECT_EQ(store.plans.size(), 1u);
}

TEST_F(BackupsTest, RestoreStateRefusesATargetThatResolvesElsewhere) {
  const fs::path work = base / "work";
  write_file(work / "config.toml", "model = \"a\"\n");
  auto record = snapshot(store, work / "config.toml", std::string("model = \"a\"\n"), std::nullopt, "configure",
                               std::nullopt);
  ASSERT_TRUE(record) << record.error();
  // The recorded path still leads to the same bytes, but now through a link into another folder,
  // so writing there would change a place the backup wasn't taken from.
  fs::rename(work, base / "real");
  fs::create_directory_symlink(base / "real", work);
  EXPECT_EQ(restore_state(store, record->id).error(), "备份对应目录已改变，已停止还原。");
  // Removes just the link, so the folder is now missing rather than moved, and that has an error
  // of its own.
  fs::remove(work);
  EXPECT_EQ(restore_state(store, record->id).error(), "选择的配置目录不存在。");
}

TEST_F(BackupsTest, DeleteMovesTheVerifiedFolderToTheTrash) {
  const Metadata record = take(std::string(gateway));
  const fs::path trash = base / "xdg" / "Trash";
  const int code = in_child([&] {
    // The Trash of a home on the backups' own file system, as a user's data folder lies in the user's
    // home: GIO moves a file to the home's Trash only from there, and /tmp may be a mount it keeps no
    // Trash on.
    testing::ScopedEnv home("HOME", base.string());
    testing::ScopedEnv env("XDG_DATA_HOME", (base / "xdg").string());
    auto deleted = delete_backup(data, record.id);
    return deleted ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(folder(record.id)));
  // Under the freedesktop layout the Trash keeps what was deleted in "files", here under the
  // identifier as its name.
  EXPECT_EQ(read_file(trash / "files" / record.id / "config.toml"), gateway);
  // The backup root itself remains, so listing succeeds with nothing in it instead of failing as
  // it does without a root.
  EXPECT_TRUE(list_backups(store)->empty());
}

TEST_F(BackupsTest, DeleteKeepsTheFolderWhenItCannotBeTrashedOrVerified) {
  const Metadata record = take(std::string(gateway));
  // A plain file where GIO needs the Trash folder makes the move fail.
  write_file(base / "xdg" / "Trash", "a plain file");
  const int code = in_child([&] {
    testing::ScopedEnv home("HOME", base.string());
    testing::ScopedEnv env("XDG_DATA_HOME", (base / "xdg").string());
    auto deleted = delete_backup(data, record.id);
    // The child reports 0 only if deletion failed with exactly this error; a success or another
    // error gives 1.
    return !deleted && deleted.error() == "无法移至废纸篓，备份已保留。" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(load_backup(data, record.id));

  write_file(folder(record.id) / "config.toml", "tampered", 0600);
  // Verification comes before the trash: the answer is the checksum error, and the damaged folder
  // stays for the user to look at.
  EXPECT_EQ(delete_backup(data, record.id).error(), "备份校验失败，已停止操作。");
  EXPECT_TRUE(fs::exists(folder(record.id)));
}

}  // namespace
}  // namespace velkaris::codex
