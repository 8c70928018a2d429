#include "base/semver.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/support.hpp"

namespace velkaris::semver {
namespace {

// The version rule every part of a release shares: the release tool and the build's version option
// check against the same table (desktop/tests/release_test.py), so none takes a version the updater refuses.
json::Json version_table() {
  auto table = json::parse(testing::read_file(testing::fixtures() / "semver" / "versions.json"));
  if (!table) ADD_FAILURE() << table.error();
  return table ? *table : json::Json::object();
}

TEST(Semver, ParsesOnlyTheStrictGrammarAndPrintsItBack) {
  const auto table = version_table();
  ASSERT_GT(table.at("valid").size(), 20u);
  ASSERT_GT(table.at("invalid").size(), 40u);
  for (const std::string good : table.at("valid")) {
    const auto version = parse(good);
    ASSERT_TRUE(version) << json::dump(good);
    EXPECT_EQ(to_string(*version), good);
  }
  for (const std::string bad : table.at("invalid")) {
    EXPECT_FALSE(parse(bad)) << json::dump(bad);
  }
  const auto parts = parse("1.2.3-rc.1+b.007");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->major, 1u);
  EXPECT_EQ(parts->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parts->build, (std::vector<std::string>{"b", "007"}));
}

TEST(Semver, AcceptsOnlyCanonicalVersionsUpTo100Bytes) {
  for (const char* good : {"1.2.3", "1.2.3+build.5", "0.0.0-alpha.0", "10.20.30-rc.1+007"}) {
    EXPECT_TRUE(is_canonical(good)) << good;
  }
  for (const char* bad : {"01.2.3", "1.2", "1.2.3 ", " 1.2.3", "v1.2.3", "1.2.3-01", ""}) {
    EXPECT_FALSE(is_canonical(bad)) << bad;
  }
  const std::string at_limit = "1.2.3-" + std::string(94, 'a');
  EXPECT_TRUE(is_canonical(at_limit));
  EXPECT_FALSE(is_canonical(at_limit + "a"));
}

TEST(Semver, OrdersByPrecedenceIgnoringBuild) {
  const auto table = version_table();
  std::vector<Version> ascending;
  for (const std::string text : table.at("ascending")) {
    ascending.push_back(parse(text).value());
  }
  ASSERT_GT(ascending.size(), 10u);
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto low = to_string(ascending[i]), high = to_string(ascending[i + 1]);
    EXPECT_TRUE(compare(ascending[i], ascending[i + 1]) < 0) << low << " < " << high;
    EXPECT_TRUE(compare(ascending[i + 1], ascending[i]) > 0) << high << " > " << low;
  }
  ASSERT_FALSE(table.at("equal").empty());
  for (const auto& pair : table.at("equal")) {
    const std::string a = pair.at(0), b = pair.at(1);
    EXPECT_TRUE(compare(parse(a).value(), parse(b).value()) == 0) << a << " == " << b;
  }
}

struct RangeCase {
  const char* range;
  const char* version;
  bool inside;
};

TEST(Semver, RangesContainVersionsInPlainOrder) {
  const RangeCase cases[] = {
      {">=0.156.0", "0.156.0", true},
      {">=0.156.0", "0.155.9", false},
      {">=0.156.0", "0.157.0-alpha.1", true},  // pre-releases count by precedence alone
      {">=0.156.0", "0.156.0-alpha.1", false},
      {">=0.156.0 <0.200.0", "0.199.9", true},
      {">=0.156.0 <0.200.0", "0.200.0", false},
      {">= 0.156.0  < 0.200.0", "0.180.0", true},  // operators may stand apart from their versions
      {"<0.100.0 || >=0.156.0", "0.50.0", true},
      {"<0.100.0 || >=0.156.0", "0.120.0", false},
      {"<0.100.0||>=0.156.0", "0.200.0", true},
      {"1.2.3", "1.2.3", true},
      {"=1.2.3", "1.2.3+build", true},
      {"1.2.3", "1.2.4", false},
      {">1.2.3", "1.2.3", false},
      {"<=1.2.3", "1.2.3", true},
      {"*", "0.0.0-0", true},
      {"", "9.9.9", true},
      {"1.x", "1.9.0", true},
      {"1.x", "2.0.0-alpha", false},
      {"1.2", "1.2.9", true},
      {"1.2", "1.3.0", false},
      {">1.2", "1.3.0", true},
      {">1.2", "1.2.9", false},
      {"<1.2", "1.2.0-rc.1", false},
      {"<1.2", "1.1.9", true},
      {"<=1.2", "1.2.9", true},
      {"<*", "0.0.0", false},
      {"~1.2.3", "1.2.9", true},
      {"~1.2.3", "1.3.0", false},
      {"~1", "1.9.9", true},
      {"^1.2.3", "1.9.0", true},
      {"^1.2.3", "2.0.0", false},
      {"^0.2.3", "0.2.9", true},
      {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.4", false},
      {"^0.0.x", "0.0.9", true},
      {"1.2.3 - 2.3.4", "2.3.4", true},
      {"1.2.3 - 2.3.4", "2.3.5", false},
      {"1.2 - 2.3", "2.3.9", true},
      {"1.2 - 2.3", "1.1.9", false},
      {">=v1.2.3", "1.2.3", true},
  };
  for (const auto& c : cases) {
    const auto range = parse_range(c.range);
    ASSERT_TRUE(range) << c.range;
    EXPECT_EQ(contains(*range, *parse(c.version)), c.inside) << c.range << " ∋ " << c.version;
  }
}

TEST(Semver, RefusesTextsThatAreNotRanges) {
  for (const char* bad : {">=", ">=0.156.0 <", "0.156.0 |", ">=01.2.3", "1.2.3.4", ">=a.b.c", "latest", "1.2.3-",
                          "~>", "1.2.3 - ", "=>1.2.3", ">==1.2.3", "1.2.3||>=x.y", "18446744073709551615.x"}) {
    EXPECT_FALSE(parse_range(bad)) << bad;
  }
}

}  // namespace
}  // namespace velkaris::semver
