/*
 * Checks the functions that judge and normalise typed configuration values: base addresses and
 * their origins, keys, model names, and the white space around them. The endpoint, key and model
 * validators answer either a text or an error with a fixed message, so their rows go through one
 * table runner that compares the whole result. The origin and the trimming carry no message and
 * are compared directly. Length limits are tested from both sides, with the longest accepted input
 * in one test and one byte more in the refusing one. The tests share no state.
 */
#include "config/validators.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkaris::config {
namespace {

// Refusals are compared with these texts byte for byte, so a change of wording in the validators
// has to be made here too.
constexpr const char* kBadEndpoint = "请输入有效的 API 地址。";
constexpr const char* kBadKey = "请提供有效的 API 密钥";
constexpr const char* kBadModel = "请选择有效的模型。";

// Builds long inputs from a piece of several bytes, which the fill constructor of std::string,
// taking a single char, cannot do. Zero times gives an empty text.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A row written with its input alone leaves `expected` empty and so asserts a refusal. Forgetting
// the second text therefore turns an accepted case into its opposite.
struct Case {
  std::string input;
  std::optional<std::string> expected;  // none: refused
};

// Runs `check` over the table: an accepted case gives its expected text, a refused one `message`.
template <class Check>
void expect_table(Check check, const std::vector<Case>& cases, const char* message) {
  for (const Case& c : cases) {
    const auto result = check(c.input);
    if (c.expected) {
      EXPECT_EQ(result, *c.expected) << "for [" << c.input << "]";
    } else {
      // The message must match as well, so an input refused with another validator's text fails
      // its row.
      EXPECT_EQ(result, fail(message)) << "for [" << c.input << "]";
    }
  }
}

// "/v1" is added unless the resolved path already ends in exactly that segment: "/a/./b/../v1"
// becomes "/a/v1" and stays, while "/V1", "/v2" and "/xv1" each get a further "/v1". Trailing
// slashes go first, so "/openai//" gives "/openai/v1" without an empty segment.
TEST(Endpoint, NormalisesBaseAddresses) {
  expect_table(endpoint,
               {
                   {"https://api.example.com", "https://api.example.com/v1"},
                   {"https://api.example.com/v1", "https://api.example.com/v1"},
                   {"https://api.example.com/v1/", "https://api.example.com/v1"},
                   {"https://h/a/v1///", "https://h/a/v1"},
                   {"https://api.example.com/openai//", "https://api.example.com/openai/v1"},
                   {"https://api.example.com/V1", "https://api.example.com/V1/v1"},
                   {"https://api.example.com/v2", "https://api.example.com/v2/v1"},
                   {"https://h/xv1", "https://h/xv1/v1"},
                   {"https://h//", "https://h/v1"},
                   {"HTTPS://API.Example.COM:8443/v1", "https://api.example.com:8443/v1"},
                   {"http://127.0.0.1:3000", "http://127.0.0.1:3000/v1"},
                   {"http://0x7f.1:3000/", "http://127.0.0.1:3000/v1"},
                   {"http://[::1]:8080/", "http://[::1]:8080/v1"},
                   {"https://h:443/", "https://h/v1"},
                   {"http://h:80/api", "http://h/api/v1"},
                   {"  https://h/v1 \n", "https://h/v1"},
                   {"\xe3\x80\x80https://h\xc2\xa0\xe2\x80\xa8", "https://h/v1"},
                   {"https://h/a b", "https://h/a%20b/v1"},
                   {"https://h/a/./b/../v1", "https://h/a/v1"},
                   {"https://h/%2e%2e/", "https://h/v1"},
                   {"http:\\\\h\\v1\\", "http://h/v1"},
                   {"https://\xe4\xbe\x8b\xe5\xad\x90.\xe6\xb5\x8b\xe8\xaf\x95", "https://xn--fsqu00a.xn--0zwm56d/v1"},
                   {"https://@h/", "https://h/v1"},
                   // The normalised form may be 2,048 bytes long at most.
                   {"https://h/" + std::string(2035, 'a'), "https://h/" + std::string(2035, 'a') + "/v1"},
                   {"https://h/" + std::string(2035, 'a') + "/v1", "https://h/" + std::string(2035, 'a') + "/v1"},
                   {"https://h/" + std::string(2038, ' '), "https://h/v1"},
               },
               kBadEndpoint);
}

// A bare "?" or "#" is refused like a filled one, as are a user name and a password, even a
// password alone. An empty "@" before the host passes in the test above.
TEST(Endpoint, RefusesWhatIsNoGatewayAddress) {
  // The last row has 20 + 2,000 = 2,020 bytes as typed, but each two-byte letter becomes "%C3%A9",
  // which makes 6,000 bytes of path.
  expect_table(endpoint,
               {
                   {""},
                   {"   "},
                   {"api.example.com"},
                   {"h/v1"},
                   {"ftp://h/"},
                   {"ws://h/"},
                   {"file:///v1"},
                   {"velkaris://configure/v1"},
                   {"https://"},
                   {"https://user@h/"},
                   {"https://user:pw@h/"},
                   {"https://:pw@h/"},
                   {"https://h/?"},
                   {"https://h/v1?a=b"},
                   {"https://h/#"},
                   {"https://h/#x"},
                   {"https://h:99999/"},
                   {"https://exa mple.com/"},
                   {"https://1.2.3.4.5/"},
                   {"https://h/" + std::string(2039, 'a')},
                   {"https://h/" + std::string(2039, ' ')},
                   // Short enough as typed, too long once normalised.
                   {"https://h/" + std::string(2036, 'a')},
                   {"https://h/" + std::string(2038, 'a')},
                   {"https://127.0.0.1:1/" + repeated("\xc3\xa9", 1000)},
               },
               kBadEndpoint);
}

// The origin is read from the normalised address: what only spelling or the path tells apart is one origin.
TEST(Origin, IsSchemeHostAndPortOfTheNormalisedAddress) {
  // The default port disappears (":443" under https) while ":8443" stays, and http and https on
  // one host are two origins. An address the endpoint check refuses has no origin.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://gw.example/v1", "https://gw.example"},
      {"HTTPS://GW.Example:443/other/path/", "https://gw.example"},
      {"https://gw.example:8443", "https://gw.example:8443"},
      {"http://gw.example", "http://gw.example"},
      {"http://0x7f.1:3000/", "http://127.0.0.1:3000"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://user:pw@gw.example/", std::nullopt},
      {"ftp://gw.example/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(origin(typed), expected) << typed;
}

TEST(Key, AcceptsKeysOfTheRightForm) {
  // The prefix is followed by 12 to 512 characters, so the whole key has 15 to 515 bytes, counted
  // without the white space around it.
  const std::string k15 = "sk-" + std::string(12, 'a');
  const std::string k515 = "sk-" + std::string(512, 'Z');
  expect_table(key,
               {
                   {k15, k15},
                   {k515, k515},
                   {"sk-Ab_0-9zZ_aaaa", "sk-Ab_0-9zZ_aaaa"},
                   {" \t" + k15 + "\r\n", k15},
                   {"\xe3\x80\x80" + k15 + "\xc2\xa0", k15},
                   {"sk-xxxxxxxxxxxxx", "sk-xxxxxxxxxxxxx"},
               },
               kBadKey);
}

// The placeholder has a valid form and is refused for its exact text, also with white space around
// it. One "x" more is accepted above.
TEST(Key, RefusesOtherKeysAndThePlaceholder) {
  expect_table(key,
               {
                   {""},
                   {"sk-xxxxxxxxxxxx"},
                   {" sk-xxxxxxxxxxxx\n"},
                   {"sk-" + std::string(11, 'a')},
                   {"sk-" + std::string(513, 'a')},
                   {"SK-" + std::string(12, 'a')},
                   {"pk-" + std::string(12, 'a')},
                   {"sk-aaaaaa.aaaaaa"},
                   {"sk-aaaaaa aaaaaa"},
                   {"sk-aaaaaa\xc3\xa9" "aaaaa"},
                   {"sk-aaaaaa\naaaaaa"},
               },
               kBadKey);
}

TEST(Model, AcceptsNamesUnchanged) {
  // 1 + 199 = 200 bytes is the longest name.
  const std::string longest = "m" + std::string(199, '-');
  expect_table(model,
               {
                   {"gpt-5", "gpt-5"},
                   {"0", "0"},
                   {"org/model-1.5:latest_v2", "org/model-1.5:latest_v2"},
                   {longest, longest},
               },
               kBadModel);
}

// Unlike keys and addresses, a name is not trimmed: a space at either end refuses it. The first
// character must be a letter or digit, although "-", "." and "_" may follow.
TEST(Model, RefusesOtherNames) {
  expect_table(model,
               {
                   {""},
                   {"m" + std::string(200, 'a')},
                   {"-model"},
                   {".model"},
                   {"_model"},
                   {" gpt-5"},
                   {"gpt-5 "},
                   {"gpt 5"},
                   {"gpt@5"},
                   {"mod\xc3\xa9le"},
               },
               kBadModel);
}

TEST(TrimUnicodeSpace, DropsWhiteSpaceOnBothSidesOnly) {
  // Inner spaces stay, and a text of nothing but white space becomes empty.
  EXPECT_EQ(trim_unicode_space("\xe2\x80\x83 a b\xe2\x80\x8a\x0b"), "a b");
  EXPECT_EQ(trim_unicode_space("\xc2\x85\xe1\x9a\x80\xe2\x80\xaf\xe2\x81\x9f"), "");
  // Not white space: the zero-width space and a stray continuation byte stay.
  EXPECT_EQ(trim_unicode_space("\xe2\x80\x8b" "a\x80"), "\xe2\x80\x8b" "a\x80");
}

}  // namespace
}  // namespace velkaris::config
