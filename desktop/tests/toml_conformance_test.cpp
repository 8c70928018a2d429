// The TOML 1.0 conformance cases: every valid case decodes to its tagged JSON and renders back byte
// for byte, every invalid case is refused; and the same through the toml-decode tool.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/support.hpp"
#include "toml/document.hpp"
#include "toml/json.hpp"

extern char** environ;

namespace velkaris::toml {
namespace {

namespace fs = std::filesystem;
using velkaris::testing::read_file;

// The cases and their licence, carried in the tests' data.
fs::path corpus() { return velkaris::testing::fixtures() / "toml-test"; }

// The case files of one folder of the corpus, sorted.
std::vector<fs::path> files(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".toml") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// "valid/<folder>" and "invalid/<folder>" (the top of each side counts as a folder of its own); none
// when the side cannot be listed. The suites are made from this while the tests are being listed, so it
// must not throw: a missing corpus is CorpusIsThere's failure.
std::vector<std::string> folders(const std::string& side) {
  std::error_code error;
  fs::directory_iterator entry(corpus() / side, error);
  if (error) return {};
  std::vector<std::string> found{side};
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    if (entry->is_directory(error)) found.push_back(side + "/" + entry->path().filename().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The files directly in a folder (for the top of a side) or below it.
std::vector<fs::path> cases(const std::string& folder) {
  if (folder.find('/') != std::string::npos) return files(corpus() / folder);
  std::vector<fs::path> top;
  for (const auto& entry : fs::directory_iterator(corpus() / folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".toml") top.push_back(entry.path());
  }
  std::sort(top.begin(), top.end());
  return top;
}

std::string folder_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::string normal_datetime(std::string text) {
  if (text.size() > 10 && text[4] == '-' && (text[10] == ' ' || text[10] == 't')) text[10] = 'T';
  if (!text.empty() && text.back() == 'z') text.back() = 'Z';
  return text;
}

// Compares tagged JSON the way the cases ask: numbers by value, date-times after normalising,
// object members in any order. Describes the first difference in `where`.
bool same(const nlohmann::ordered_json& got, const nlohmann::ordered_json& want, std::string& where,
          const std::string& path = "") {
  const auto differ = [&](const std::string& why) {
    where = path + ": " + why + " (got " + got.dump() + ", want " + want.dump() + ")";
    return false;
  };
  if (want.is_array()) {
    if (!got.is_array() || got.size() != want.size()) return differ("array");
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (!same(got[i], want[i], where, path + "[" + std::to_string(i) + "]")) return false;
    }
    return true;
  }
  if (!want.is_object() || !got.is_object()) return differ("not a table or value");
  const bool tagged = want.size() == 2 && want.contains("type") && want.contains("value") && want["value"].is_string();
  if (!tagged) {
    if (got.size() != want.size()) return differ("keys");
    for (const auto& [key, value] : want.items()) {
      if (!got.contains(key)) return differ("missing key " + key);
      if (!same(got[key], value, where, path + "." + key)) return false;
    }
    return true;
  }
  if (!got.contains("type") || got["type"] != want["type"]) return differ("type");
  const std::string type = want["type"];
  const std::string a = got["value"], b = want["value"];
  if (type == "integer") return std::stoll(a) == std::stoll(b) || differ("value");
  if (type == "float") {
    const double x = std::strtod(a.c_str(), nullptr), y = std::strtod(b.c_str(), nullptr);
    return (std::isnan(x) && std::isnan(y)) || x == y || differ("value");
  }
  if (type.starts_with("datetime")) return normal_datetime(a) == normal_datetime(b) || differ("value");
  return a == b || differ("value");
}

class Valid : public ::testing::TestWithParam<std::string> {};

TEST_P(Valid, DecodesAndRendersBack) {
  for (const fs::path& file : cases(GetParam())) {
    const std::string text = read_file(file);
    auto doc = Document::parse(text);
    if (!doc) {
      ADD_FAILURE() << file << " refused: " << doc.error();
      continue;
    }
    fs::path expected = file;
    expected.replace_extension(".json");
    const auto want = nlohmann::ordered_json::parse(read_file(expected));
    std::string where;
    EXPECT_TRUE(same(tagged_json(doc->table()), want, where)) << file << where;
    EXPECT_EQ(doc->render(), text) << file << " does not render back";
  }
}

class Invalid : public ::testing::TestWithParam<std::string> {};

TEST_P(Invalid, IsRefused) {
  for (const fs::path& file : cases(GetParam())) {
    EXPECT_FALSE(Document::parse(read_file(file)).has_value()) << file << " accepted";
  }
}

INSTANTIATE_TEST_SUITE_P(TomlTest, Valid, ::testing::ValuesIn(folders("valid")), folder_name);
INSTANTIATE_TEST_SUITE_P(TomlTest, Invalid, ::testing::ValuesIn(folders("invalid")), folder_name);
// Without the corpus the two suites have no folders; the failure to report is then the one below.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Valid);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Invalid);

TEST(TomlTest, CorpusIsThere) {
  for (const char* side : {"valid", "invalid"}) {
    const fs::path folder = corpus() / side;
    std::error_code error;
    ASSERT_TRUE(fs::is_directory(folder, error)) << "the conformance cases are missing: no folder " << folder;
    EXPECT_GT(files(folder).size(), 100u) << "too few conformance cases in " << folder;
  }
  EXPECT_TRUE(fs::is_regular_file(corpus() / "LICENSE")) << "the conformance cases' licence is missing";
}

// ---- The toml-decode tool ----

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome decode(const std::string& input, std::vector<std::string> args = {}) {
  velkaris::testing::TempDir dir;
  velkaris::testing::write_file(dir / "in.toml", input);
  const std::string tool = (velkaris::testing::bin_dir() / "toml-decode").string();
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (dir / "in.toml").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Outcome run;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(dir / "out");
    run.err = read_file(dir / "err");
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

TEST(TomlDecode, PrintsTaggedJsonForValidInput) {
  const Outcome run = decode("a = 1\n[t]\ns = \"x\"\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{\"a\":{\"type\":\"integer\",\"value\":\"1\"},\"t\":{\"s\":{\"type\":\"string\",\"value\":\"x\"}}}\n");
  EXPECT_EQ(run.err, "");
}

TEST(TomlDecode, RefusesInvalidInputOnStandardError) {
  for (const std::string input : {"a = 1\na = 2\n", "a = \"\xFF\"\n", "[a"}) {
    const Outcome run = decode(input);
    EXPECT_EQ(run.status, 1) << input;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

TEST(TomlDecode, RoundTripWritesTheDocumentBack) {
  const std::string text = "\xEF\xBB\xBF# c\r\na.b = 1  # x\r\n[t]\r\nv = [1,\r\n  2,]";
  const Outcome run = decode(text, {"--roundtrip"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, text);
}

}  // namespace
}  // namespace velkaris::toml
