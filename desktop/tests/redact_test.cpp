#include "redact/redact.hpp"

#include <gtest/gtest.h>

namespace velkaris::redact {
namespace {

TEST(Sensitive, JudgesNamesAfterSplittingCamelCase) {
  for (std::string_view name : {"api_key", "apiKey", "token", "tokens", "x-api-key", "client_secret",
                                "experimental_bearer_token", "x-openai-actor-authorization", "PASSWORD",
                                "db-passwd", "aws_credentials", "\u212Aey", "apikey", "SEARCH_APIKEY", "X-APIKEY",
                                "apikeys"}) {
    EXPECT_TRUE(sensitive(name)) << name;
  }
  for (std::string_view name : {"keyboard", "monkey", "auth", "authapi", "myapikey", "max_tokens", "maxTokens", "env_key",
                                "env_http_headers", "bearer_token_env_var", "model", ""}) {
    EXPECT_FALSE(sensitive(name)) << name;
  }
}

TEST(Text, HidesKeysTokensPasswordsAndSecretQueryValues) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"key sk-abc_DEF-123 end", "key （已隐藏） end"},
      {"密钥sk-abcdefghijklmnop", "密钥（已隐藏）"},
      {"ask-me", "ask-me"},
      {"use bEaReR abc.def here", "use Bearer （已隐藏） here"},
      {"Bearer\u3000tok'rest", "Bearer （已隐藏）'rest"},
      {"https://user:pw@gw.example/v1", "https://user:REDACTED@gw.example/v1"},
      {"http://:pw@h.example", "http://:REDACTED@h.example/"},
      {"https://gw.example/v1?token=abc&region=eu%20west",
       "https://gw.example/v1?token=%EF%BC%88%E5%B7%B2%E9%9A%90%E8%97%8F%EF%BC%89&region=eu+west"},
      {"https://GW.example/v1?region=eu%20west", "https://GW.example/v1?region=eu%20west"},
      {"not a url", "not a url"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.in), c.out) << c.in;
}

TEST(Toml, HidesSecretsAndKeepsEveryOtherByte) {
  struct Case {
    std::string_view name, in, out;
  };
  const Case cases[] = {
      {"secret name, spacing and comment kept",
       "[model_providers.custom]\nexperimental_bearer_token   =  'sk-abcdefghijklmnop'  # mine\n",
       "[model_providers.custom]\nexperimental_bearer_token   =  \"（已隐藏）\"  # mine\n"},
      {"any type under a secret name", "api_key = 42\napiKey = true\n",
       "api_key = \"（已隐藏）\"\napiKey = \"（已隐藏）\"\n"},
      {"exempt and harmless names", "max_tokens = 100\nenv_key = \"OPENAI_KEY\"\nmonkey = \"x\"\n",
       "max_tokens = 100\nenv_key = \"OPENAI_KEY\"\nmonkey = \"x\"\n"},
      {"address with a password", "base_url = \"https://u:pw@gw.example/v1\"\n",
       "base_url = \"https://u:REDACTED@gw.example/v1\"\n"},
      {"address left as written", "base_url = \"HTTPS://gw.example/v1/\"\n", "base_url = \"HTTPS://gw.example/v1/\"\n"},
      {"bearer in a harmless value", "note = \"Bearer abc\"\n", "note = \"Bearer （已隐藏）\"\n"},
      {"key glued to Chinese", "note = \"密钥sk-abcdefghijklmnop\" # 密钥sk-abcdefghijklmnop\n",
       "note = \"密钥（已隐藏）\" # 密钥（已隐藏）\n"},
      {"arguments",
       "args = [\"--api-key\", \"abc123\", \"--model\", \"gpt-5\", \"--token=xyz\", \"--port=80\", \"-v\"]\n",
       "args = [\"--api-key\", \"（已隐藏）\", \"--model\", \"gpt-5\", \"--token=（已隐藏）\", \"--port=80\", \"-v\"]\n"},
      {"apikey as a name, a header, a flag and a query parameter",
       "SEARCH_APIKEY = \"abc123\"\nhttp_headers = { X-APIKEY = \"abc123\" }\n"
       "args = [\"--apikey\", \"abc123\", \"--apikeys=abc123\"]\nurl = \"https://s.example/q?apikey=abc123&q=x\"\n",
       "SEARCH_APIKEY = \"（已隐藏）\"\nhttp_headers = { X-APIKEY = \"（已隐藏）\" }\n"
       "args = [\"--apikey\", \"（已隐藏）\", \"--apikeys=（已隐藏）\"]\n"
       "url = \"https://s.example/q?apikey=%EF%BC%88%E5%B7%B2%E9%9A%90%E8%97%8F%EF%BC%89&q=x\"\n"},
      {"everything below a secret table", "[credentials]\nuser = \"me\"\nlist = [1, { a = \"two\" }]\n",
       "[credentials]\nuser = \"（已隐藏）\"\nlist = [\"（已隐藏）\", { a = \"（已隐藏）\" }]\n"},
      {"arrays of tables and dotted keys in inline tables",
       "[[servers]]\nname = \"a\"\n[[servers]]\nsecret = 1\np = { a.token = \"x\" }\n",
       "[[servers]]\nname = \"a\"\n[[servers]]\nsecret = \"（已隐藏）\"\np = { a.token = \"（已隐藏）\" }\n"},
      {"header repeating the provider's address",
       "[model_providers.custom]\nbase_url = \"https://gw.example/v1\"\n"
       "http_headers = { X-OpenAI-Actor-Authorization = \"https://gw.example/v1\" }\n",
       "[model_providers.custom]\nbase_url = \"https://gw.example/v1\"\n"
       "http_headers = { X-OpenAI-Actor-Authorization = \"https://gw.example/v1\" }\n"},
      {"header with another address",
       "[model_providers.custom]\nbase_url = \"https://gw.example/v1\"\n"
       "http_headers = { x-openai-actor-authorization = \"https://other.example/v1\" }\n",
       "[model_providers.custom]\nbase_url = \"https://gw.example/v1\"\n"
       "http_headers = { x-openai-actor-authorization = \"（已隐藏）\" }\n"},
      {"header equal to an invalid address",
       "[model_providers.custom]\nbase_url = \"ftp://gw.example/v1\"\n"
       "http_headers = { x-openai-actor-authorization = \"ftp://gw.example/v1\" }\n",
       "[model_providers.custom]\nbase_url = \"ftp://gw.example/v1\"\n"
       "http_headers = { x-openai-actor-authorization = \"（已隐藏）\" }\n"},
      {"header at another depth", "base_url = \"https://gw.example/v1\"\nx-openai-actor-authorization = \"https://gw.example/v1\"\n",
       "base_url = \"https://gw.example/v1\"\nx-openai-actor-authorization = \"（已隐藏）\"\n"},
      {"comments",
       "# token: abc123\n# password = \"a b c\", more\n# see https://u:pw@h.example/x\n# colour = blue\r\n"
       "# Authorization: Bearer xyz\n",
       "# token: （已隐藏）\n# password = （已隐藏）, more\n# see https://u:REDACTED@h.example/x\n# colour = blue\r\n"
       "# Authorization: （已隐藏） （已隐藏）\n"},
      {"# inside strings is no comment",
       "a = \"x # token: 1\"\nb = 'y # token: 2'\nc = \"\"\"z \"\" # token: 3\"\"\"\nd = \"q\\\" # token: 4\"\n"
       "e = '''w'' # token: 5''''' # token: 6\n",
       "a = \"x # token: 1\"\nb = 'y # token: 2'\nc = \"\"\"z \"\" # token: 3\"\"\"\nd = \"q\\\" # token: 4\"\n"
       "e = '''w'' # token: 5''''' # token: （已隐藏）\n"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    auto out = toml(c.in);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_EQ(*out, c.out) << c.name;
  }
}

TEST(Toml, RefusesWhatItCannotShowSafely) {
  struct Case {
    std::string_view in, error;
  };
  const Case cases[] = {
      {"a = \"\xff\"\n", "备份不是有效的 UTF-8 TOML。"},
      {"a = \n", "备份不是有效的 TOML，无法预览。"},
      {"a = 1\na = 2\n", "备份不是有效的 TOML，无法预览。"},
      {"token_expires = 1979-05-27T07:32:00Z\n", "无法生成脱敏预览。"},
  };
  for (const Case& c : cases) {
    auto out = toml(c.in);
    EXPECT_EQ(out ? "text " + *out : out.error(), c.error) << c.in;
  }
}

TEST(Toml, KeepsHarmlessDateTimesAndOddFloats) {
  constexpr std::string_view in = "when = 1979-05-27T07:32:00Z\nratio = nan\nlimit = inf\n";
  EXPECT_EQ(toml(in).value_or("failed"), in);
}

}  // namespace
}  // namespace velkaris::redact
