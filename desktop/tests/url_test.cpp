#include "base/url.hpp"

#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/json.hpp"
#include "support/support.hpp"

namespace velkaris::url {
namespace {

// The components as a browser's URL object reports them.
json::Json components(const Url& url) {
  return {
      {"href", href(url)},
      {"protocol", url.scheme + ":"},
      {"username", url.username},
      {"password", url.password},
      {"hostname", url.host.value_or("")},
      {"port", url.port ? std::to_string(*url.port) : ""},
      {"pathname", url.path},
      {"search", url.query && !url.query->empty() ? "?" + *url.query : ""},
      {"hash", url.fragment && !url.fragment->empty() ? "#" + *url.fragment : ""},
  };
}

// Rows of the table whose host follows the Unicode version of the IDNA mapping that ICU carries: from
// Unicode 15.1 on, the capital sharp s maps to "ß" (written "xn--zca"), before it to "ss". The row still
// shows that the mapping is applied, with the answer of the version at hand.
struct UnicodeDependent {
  const char* input;
  const char *host_before, *host_since;
};
constexpr std::array<UnicodeDependent, 1> since_unicode_15_1 = {{{"http://\u1E9E.de/", "ss.de", "xn--zca.de"}}};

bool unicode_15_1_or_later() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  return version[0] > 15 || (version[0] == 15 && version[1] >= 1);
}

// Every case of the table recorded from a reference URL parser: the same refusals, the same
// components, and a result that reads back as itself.
TEST(Url, MatchesTheReferenceTable) {
  const auto table = json::parse(testing::read_file(testing::fixtures() / "url" / "urls.json"));
  ASSERT_TRUE(table) << table.error();
  ASSERT_GT(table->size(), 400u);
  std::size_t dependent = 0;
  for (const auto& expected : *table) {
    const std::string input = expected["input"];
    const auto url = parse(input);
    if (expected.contains("failure")) {
      EXPECT_FALSE(url) << "accepted " << json::dump(input) << " as " << href(*url);
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "refused " << json::dump(input) << ": " << url.error();
      continue;
    }
    json::Json want = expected;
    want.erase("input");
    for (const UnicodeDependent& row : since_unicode_15_1) {
      if (input != row.input) continue;
      ++dependent;
      ASSERT_EQ(want["hostname"], row.host_before) << "the table's row for " << input;
      if (unicode_15_1_or_later()) {
        want["hostname"] = row.host_since;
        want["href"] = "http://" + std::string(row.host_since) + "/";
      }
    }
    EXPECT_EQ(json::dump(components(*url)), json::dump(want)) << "for " << json::dump(input);
    const auto again = parse(href(*url));
    ASSERT_TRUE(again) << href(*url);
    EXPECT_EQ(href(*again), href(*url));
  }
  EXPECT_EQ(dependent, since_unicode_15_1.size());
}

// A bare "?" or "#" is an empty query or fragment, which is not the same as none.
TEST(Url, TellsEmptyQueryAndFragmentFromNone) {
  struct Case {
    const char* input;
    std::optional<std::string> query, fragment;
  };
  for (const Case& c : {Case{"http://h/", std::nullopt, std::nullopt}, Case{"http://h/?", "", std::nullopt},
                        Case{"http://h/#", std::nullopt, ""}, Case{"http://h?#", "", ""},
                        Case{"velkaris://configure/codex?", "", std::nullopt}}) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->query, c.query) << c.input;
    EXPECT_EQ(url->fragment, c.fragment) << c.input;
  }
}

// Rules the recorded table leaves out because the parser that recorded it is lax there: in a
// domain with a right-to-left label every label must follow the bidi rule (one that starts with a
// digit, or starts left to right and holds a Hebrew letter, is refused); an "xn--" label must
// decode to something beyond ASCII; ".." in a path that ends there leaves an empty last segment.
TEST(Url, AppliesTheRulesTheTableLeavesOut) {
  struct Case {
    const char *input, *href;
  };
  for (const Case& c : {
           Case{"http://\xd7\x90\xd7\x91.com/", "http://xn--4dbc.com/"},
           Case{"http://a.\xd7\x90\xd7\x91/", "http://a.xn--4dbc/"},
           Case{"http://\xd7\x90" "1.com/", "http://xn--1-zhc.com/"},
           Case{"http://a\xd7\x90.com/", nullptr},
           Case{"http://1\xd7\x90.com/", nullptr},
           Case{"http://\xd9\xa1.com/", nullptr},
           Case{"http://xn--9-/", nullptr},
           Case{"http://xn--ls8h-.la/", nullptr},
           Case{"velkaris://h/..", "velkaris://h/"},
           Case{"velkaris://h/a/%2e%2e?q", "velkaris://h/?q"},
           Case{"velkaris:/..#f", "velkaris:/#f"},
       }) {
    const auto url = parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url) << c.input;
    } else {
      ASSERT_TRUE(url) << c.input;
      EXPECT_EQ(href(*url), c.href);
    }
  }
}

TEST(Url, ReadsByteInputThatIsNotUtf8) {
  const auto path = parse("http://h/a\xff\xc3");
  ASSERT_TRUE(path);
  EXPECT_EQ(href(*path), "http://h/a%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(parse("http://h\xff/"));
  EXPECT_FALSE(parse("http://h%ff/"));
}

TEST(Url, RefusesFileUrls) {
  EXPECT_FALSE(parse("file:///etc/passwd"));
  EXPECT_FALSE(parse("FILE://host/x"));
}

TEST(Url, SetsThePathAsThePathnameSetterDoes) {
  struct Case {
    const char *url, *path, *href;
  };
  for (const Case& c : {
           Case{"http://h/a?q#f", "/b/c", "http://h/b/c?q#f"},
           Case{"http://h/a", "x y", "http://h/x%20y"},
           Case{"http://h/a", "/a/../b", "http://h/b"},
           Case{"http://h/a", "/a?b#c", "http://h/a%3Fb%23c"},
           Case{"http://h/a", "", "http://h/"},
           Case{"http://h:8080/a", "/%2e%2E/v1", "http://h:8080/v1"},
           Case{"http://h/", "\\a\\b", "http://h/a/b"},
           Case{"http://h/", "/\xc3\xa9/\t1", "http://h/%C3%A9/1"},
           Case{"velkaris:opaque", "/x", "velkaris:opaque"},
           Case{"velkaris://h/a", "", "velkaris://h"},
           Case{"velkaris://h/a", "b", "velkaris://h/b"},
           Case{"velkaris://h/", "\\a\\b", "velkaris://h/\\a\\b"},
       }) {
    auto url = parse(c.url);
    ASSERT_TRUE(url) << c.url;
    set_pathname(*url, c.path);
    EXPECT_EQ(href(*url), c.href) << c.url << " with " << c.path;
  }
}

TEST(Url, DecodesFormQueries) {
  struct Case {
    const char* query;
    Pairs pairs;
  };
  for (const Case& c : {
           Case{"", {}},
           Case{"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
           Case{"a+b=c%20d", {{"a b", "c d"}}},
           Case{"&&a&=x&b=&", {{"a", ""}, {"", "x"}, {"b", ""}}},
           Case{"a=b=c", {{"a", "b=c"}}},
           Case{"%zz=%", {{"%zz", "%"}}},
           Case{"%2B+%26=%3D", {{"+ &", "="}}},
           Case{"%ff%e4%b8%ad", {{"\xef\xbf\xbd\xe4\xb8\xad", ""}}},
           Case{"base_url=https%3A%2F%2Fh%2Fv1&api_key=sk+x%2By", {{"base_url", "https://h/v1"}, {"api_key", "sk x+y"}}},
       }) {
    EXPECT_EQ(form_decode(c.query), c.pairs) << c.query;
  }
}

TEST(Url, EncodesFormQueries) {
  struct Case {
    Pairs pairs;
    const char* query;
  };
  for (const Case& c : {
           Case{{}, ""},
           Case{{{"", ""}}, "="},
           Case{{{"a b", "c+d"}}, "a+b=c%2Bd"},
           Case{{{"k", "*-._~!'()"}}, "k=*-._%7E%21%27%28%29"},
           Case{{{"\xe4\xb8\xad", "\xf0\x9f\x98\x80"}}, "%E4%B8%AD=%F0%9F%98%80"},
           Case{{{"x", "a&b=c#d%e/f?g"}, {"x", "2"}}, "x=a%26b%3Dc%23d%25e%2Ff%3Fg&x=2"},
       }) {
    EXPECT_EQ(form_encode(c.pairs), c.query);
    EXPECT_EQ(form_decode(c.query), c.pairs) << c.query;
  }
  EXPECT_EQ(form_encode({{"bad", "\xff"}}), "bad=%EF%BF%BD");
}

}  // namespace
}  // namespace velkaris::url
