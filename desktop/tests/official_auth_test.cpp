/*
 * Checks how the auth.json beside a Codex config file is judged, and which login command is built
 * for that config. The credential test hands parsed JSON straight to has_official_credentials,
 * while the file test goes through read_auth and detected, which take the path of config.toml and
 * look in the same folder. All steps of the file test share one auth path, so each step first
 * overwrites or removes what the step before left there.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "official_auth/official_auth.hpp"
#include "support/support.hpp"

namespace velkaris::official_auth {
namespace {

using json::Json;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Dereferences the parse result unchecked, so the text must be valid JSON.
Json doc(std::string_view text) { return *json::parse(text); }

TEST(OfficialCredentials, ModesAndTokens) {
  // A bare member without outer braces: a case splices it in as the last member and closes the
  // object itself.
  const std::string full = R"("tokens": {"id_token": "i", "access_token": "a", "refresh_token": "r"})";
  struct Case {
    std::string name;
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {"not an object", "[1]", false},
      {"chatgpt mode with tokens", R"({"auth_mode": "chatgpt", )" + full + "}", true},
      {"chatgpt mode, blank id token",
       R"({"auth_mode": "chatgpt", "tokens": {"id_token": " \u3000", "access_token": "a", "refresh_token": "r"}})",
       false},
      {"mode in capitals", R"({"auth_mode": "ChatGPT", )" + full + "}", false},
      {"unknown mode", R"({"auth_mode": "apikey", )" + full + "}", false},
      {"no mode, blank api key", R"({"OPENAI_API_KEY": "   ", )" + full + "}", true},
      {"no mode, api key", R"({"OPENAI_API_KEY": "sk-x", )" + full + "}", false},
      {"mode as a number", R"({"auth_mode": 3, )" + full + "}", true},
      {"tokens not an object", R"({"tokens": ["i", "a", "r"]})", false},
      {"auth tokens with account id",
       R"({"auth_mode": "chatgptAuthTokens", "tokens": {"access_token": "a", "account_id": "c"}})", true},
      {"auth tokens, empty access token",
       R"({"auth_mode": "chatgptAuthTokens", "tokens": {"access_token": "", "id_token": "i"}})", false},
      {"personal token", R"({"auth_mode": "personalAccessToken", "personal_access_token": "p"})", true},
      {"personal token only in tokens",
       R"({"auth_mode": "personalAccessToken", "tokens": {"personal_access_token": "p"}})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_official_credentials(doc(c.text)), c.expected) << c.name;
}

TEST(OfficialCredentials, ReadsOnlyABoundedRegularFile) {
  TempDir dir;
  const fs::path config = dir / "codex" / "config.toml";
  const fs::path auth = dir / "codex" / "auth.json";
  // Ends inside the open "pad" string, which padded() fills and closes with two characters. The
  // size must be at least the prefix plus 2, or the unsigned subtraction wraps.
  const std::string prefix = R"({"auth_mode": "chatgpt", "tokens": {"id_token": "i", "access_token": "a", "refresh_token": "r"}, "pad": ")";
  auto padded = [&](std::size_t size) { return prefix + std::string(size - prefix.size() - 2, 'x') + "\"}"; };

  // The limit is inclusive: exactly max_auth_size bytes are read, one more byte gives nothing.
  write_file(auth, padded(max_auth_size));
  EXPECT_TRUE(detected(config));
  write_file(auth, padded(max_auth_size + 1));
  EXPECT_EQ(read_auth(config), std::nullopt);

  write_file(auth, "{\"auth_mode\": ");
  EXPECT_EQ(read_auth(config), std::nullopt);
  write_file(auth, "[1, 2]");
  // read_auth returns any valid document; that it is no object matters only to detected.
  EXPECT_EQ(read_auth(config), Json::array({1, 2}));
  EXPECT_FALSE(detected(config));

  // Codex's own file may be a symbolic or a hard link; the size limit holds behind a link too.
  const fs::path real = dir / "real.json";
  write_file(real, padded(200));
  fs::remove(auth);
  fs::create_symlink(real, auth);
  EXPECT_TRUE(detected(config));
  fs::remove(auth);
  fs::create_hard_link(real, auth);
  EXPECT_TRUE(detected(config));
  // Removes only the second name of the hard-linked file, so real.json survives and the path is
  // free for the new link.
  fs::remove(auth);
  write_file(real, padded(max_auth_size + 1));
  fs::create_symlink(real, auth);
  EXPECT_EQ(read_auth(config), std::nullopt);
  // Only a regular file is read: a FIFO (directly or behind a link) does not block, a device or a
  // directory is no document, and a dangling link is nothing.
  fs::remove(auth);
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& target : {fifo, fs::path("/dev/zero"), dir.path(), dir / "absent"}) {
    fs::create_symlink(target, auth);
    EXPECT_EQ(read_auth(config), std::nullopt) << target;
    // Removes the link itself, never its target, so the temporary folder is not touched.
    fs::remove(auth);
  }
  ASSERT_EQ(::mkfifo(auth.c_str(), 0600), 0);
  EXPECT_EQ(read_auth(config), std::nullopt);
  fs::remove(auth);
  fs::create_directory(auth);
  EXPECT_FALSE(detected(config));
  EXPECT_FALSE(detected("config.toml"));
}

TEST(LoginCommand, ProfileFromTheFileName) {
  auto plain = login_command("/bin/codex", "/home/u/.codex/config.toml");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->program, "/bin/codex");
  EXPECT_EQ(plain->args, (std::vector<std::string>{"login"}));
  EXPECT_EQ(plain->env, (std::pair<std::string, std::string>{"CODEX_HOME", "/home/u/.codex"}));

  // NAME.config.toml selects the profile NAME, here "work", and the folder goes into CODEX_HOME as
  // written, with its ".." unresolved.
  auto profile = login_command("/bin/codex", "/w/../w/work.config.toml");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->args, (std::vector<std::string>{"--profile", "work", "login"}));
  EXPECT_EQ(profile->env.second, "/w/../w");

  // Without the ".config.toml" ending there is no profile, and a bare file name has no folder to
  // give as CODEX_HOME.
  EXPECT_EQ(login_command("/bin/codex", "/w/other.toml")->args, (std::vector<std::string>{"login"}));
  EXPECT_EQ(login_command("/bin/codex", "config.toml").error(), no_config_dir);
}

}  // namespace
}  // namespace velkaris::official_auth
