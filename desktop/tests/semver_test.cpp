#include "base/semver.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkaris::semver {
namespace {

TEST(Semver, ParsesOnlyTheStrictGrammarAndPrintsItBack) {
  for (const char* good : {"0.0.0", "1.2.3", "10.20.30", "1.2.3-alpha", "1.2.3-0.3.7", "1.2.3-x.7.z.92",
                           "1.0.0-alpha+001", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                           "1.0.0--dash", "18446744073709551615.0.0", "1.2.3-99999999999999999999999"}) {
    const auto version = parse(good);
    ASSERT_TRUE(version) << good;
    EXPECT_EQ(to_string(*version), good);
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ",
                          "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a..b", "-1.2.3",
                          "1.2.-3", "18446744073709551616.0.0", "1.2.3-é", "a.b.c"}) {
    EXPECT_FALSE(parse(bad)) << bad;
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
  const std::vector<std::string> ascending{
      "0.0.0-0",     "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-beta.99999999999999999999", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0",
      "10.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(compare(*parse(ascending[i]), *parse(ascending[i + 1])) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare(*parse(ascending[i + 1]), *parse(ascending[i])) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_TRUE(compare(*parse("1.0.0+a"), *parse("1.0.0+b")) == 0);
  EXPECT_TRUE(compare(*parse("1.0.0-rc.1+a"), *parse("1.0.0-rc.1")) == 0);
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
