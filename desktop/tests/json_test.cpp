/*
 * Pins down the JSON layer from the outside: what the parser accepts, how both writers spell a
 * value, when a number is held as its source text and when two values are equal. Tables of inputs
 * drive much of it, with the case streamed into the failure message. Several tests parse a text
 * and dump it again, so lost key order or a changed number kind shows as a text difference. The
 * tests share no state and can run in any order.
 */
#include "base/json.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velkaris::json {
namespace {

// The innermost array is empty and counts as a level, so depth 2 gives `[[]]`.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The innermost value is null because a key needs one, so depth 2 gives `{"a":{"a":null}}`.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "null";
  return text + std::string(depth, '}');
}

struct ParseCase {
  const char* name;
  // A string with its own length, since two cases hold a NUL. Built from a plain literal, `{}\0{}`
  // would end at the NUL and become the valid `{}`.
  std::string text;
  bool accepted;
};

TEST(JsonParse, AcceptsOneValueAndRefusesEverythingElse) {
  // The depth limit is checked from both sides, 128 accepted and 129 refused, for arrays and
  // objects alike. The inputs 100000 deep must also come back as an error, where unbounded
  // recursion could exhaust the stack.
  const ParseCase cases[] = {
      {"object", R"({"a":1,"b":[true,null,"x"]})", true},
      {"surrounding white space", " \n\t[1, 2]\r\n ", true},
      {"scalar", "\"text\"", true},
      {"same key in sibling objects", R"([{"a":1},{"a":2}])", true},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"byte-order mark after space", " \xEF\xBB\xBF{}", false},
      {"trailing garbage", "{} x", false},
      {"second value", "{}{}", false},
      {"comment", "// note\n{}", false},
      {"NUL then garbage", std::string("{}\0{}", 5), false},
      {"trailing NUL", std::string("1\0", 2), false},
      {"empty", "", false},
      {"trailing comma", "[1,]", false},
      {"invalid UTF-8 in a string", "\"\xff\"", false},
      {"number out of range", "1e400", false},
      {"repeated key", R"({"a":1,"a":2})", false},
      {"repeated key inside", R"({"x":{"b":1,"c":0,"b":2}})", false},
      {"128 nested arrays", nested_arrays(128), true},
      {"129 nested arrays", nested_arrays(129), false},
      {"128 nested objects", nested_objects(128), true},
      {"129 nested objects", nested_objects(129), false},
      {"100000 nested arrays", nested_arrays(100000), false},
      {"100000 unclosed arrays", std::string(100000, '['), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text).has_value(), c.accepted) << c.name;
  }
}

TEST(JsonParse, KeepsKeyOrderAndNumberKinds) {
  // The last number is 2^64 - 1, which fits neither a signed 64-bit integer nor a double exactly.
  auto value = parse(R"({"b":1,"a":-2,"c":1.5,"d":18446744073709551615})");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(dump(*value), R"({"b":1,"a":-2,"c":1.5,"d":18446744073709551615})");
  EXPECT_TRUE((*value)["d"].is_number_unsigned());
}

TEST(JsonParse, RepeatedKeysWhenAllowedKeepTheFirstPlaceAndTheLastValue) {
  // The second `a` replaces the value 1 but stays ahead of `b`, and the object under `b` gives way
  // to 3 as a whole, with nothing merged.
  auto value = parse(R"({"a":1,"b":{"x":[1]},"a":{"y":2},"b":3})", {.allow_duplicate_keys = true});
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(dump(*value), R"({"a":{"y":2},"b":3})");
}

TEST(JsonDump, CompactAndPretty) {
  Json value = {{"name", "é"}, {"list", {1, 2}}, {"empty", Json::object()}};
  EXPECT_EQ(dump(value), R"({"name":"é","list":[1,2],"empty":{}})");
  EXPECT_EQ(dump_pretty(value), "{\n  \"name\": \"é\",\n  \"list\": [\n    1,\n    2\n  ],\n  \"empty\": {}\n}\n");
}

TEST(JsonNumbers, KeptTextsWriteBackAsTheyWereRead) {
  const struct {
    const char* text;
    bool kept;  // held as its own text rather than as a number
  } cases[] = {
      {"123456789012345678901234567890", true},  // beyond 64 bits
      {"-9223372036854775809", true},
      {"18446744073709551616", true},
      {"0.1000000000000000000000000001", true},  // more digits than a double holds
      {"3.14159265358979323846264338327950288", true},
      {"1E5", true},  // an exponent form the writer would spell otherwise
      {"2.5e-3", true},
      {"-0.0e0", true},
      {"1.50", true},
      {"9223372036854775807", false},  // 64-bit integers and floats that write back alike stay numbers
      {"-9223372036854775808", false},
      {"18446744073709551615", false},
      {"1.5", false},
      {"0.30000000000000004", false},
      {"1.2345678901234568e+29", false},
  };
  for (const auto& c : cases) {
    // The number stands once as an object value and once as an array element, and the compact dump
    // must give the document back byte for byte whether or not the number was kept as text.
    const std::string doc = std::string(R"({"n":)") + c.text + R"(,"list":[)" + c.text + "]}";
    auto kept = parse(doc, {.keep_number_text = true});
    ASSERT_TRUE(kept) << c.text << ": " << kept.error();
    EXPECT_EQ(kept_number((*kept)["n"]).has_value(), c.kept) << c.text;
    EXPECT_EQ(dump(*kept), doc) << c.text;
    EXPECT_EQ(dump_pretty(*kept), std::string("{\n  \"n\": ") + c.text + ",\n  \"list\": [\n    " + c.text + "\n  ]\n}\n")
        << c.text;
    // Without the option a number is always a number.
    EXPECT_TRUE(parse(doc).value()["n"].is_number()) << c.text;
  }
}

TEST(JsonNumbers, KeptTextsCompareAndDescribeByTheirText) {
  const Json a = parse(R"([1E5,{"k":1E5}])", {.keep_number_text = true}).value();
  const Json b = parse(R"([1E5,{"k":1E5}])", {.keep_number_text = true}).value();
  EXPECT_TRUE(equal(a, b));
  // Same value, but one side is held as text and the other as a double, so they differ.
  EXPECT_FALSE(equal(a[0], Json(100000.0)));
  EXPECT_EQ(describe(a[0]), "floating point `1E5`");
  // The writer's own forms around kept numbers: empty containers, nesting, escaped keys.
  const Json mixed = {{"a\"b", Json::array()}, {"o", Json::object()}, {"x", {{"y", number_text("1e400")}}}};
  // The kept text is written without quotes, which lets through 1e400, a number the parser refuses
  // by default as out of range.
  EXPECT_EQ(dump(mixed), R"({"a\"b":[],"o":{},"x":{"y":1e400}})");
  EXPECT_EQ(dump_pretty(mixed), "{\n  \"a\\\"b\": [],\n  \"o\": {},\n  \"x\": {\n    \"y\": 1e400\n  }\n}\n");
}

TEST(JsonExcerpt, QuotesAtMost32CharactersCutBetweenSequences) {
  const std::string accents = [] {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "\xc3\xa9";
    return text;
  }();
  // The limit counts characters, not bytes: 40 two-byte characters are cut after 32, at byte 64.
  // With 31 letters and one four-byte sequence the count is already 32, so the sequence stays
  // whole and only the final `b` is dropped.
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", ""},
      {std::string(32, 'a'), std::string(32, 'a')},
      {std::string(33, 'a'), std::string(32, 'a') + "…"},
      {accents.substr(0, 64), accents.substr(0, 64)},  // 32 characters of two bytes each
      {accents, accents.substr(0, 64) + "…"},
      {std::string(31, 'a') + "\xf0\x9f\x94\x91" + "b", std::string(31, 'a') + "\xf0\x9f\x94\x91" + "…"},
      {std::string(40, '\xff'), std::string(32, '\xff') + "…"},  // stray bytes count one each
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.text), c.expected) << c.text;
  EXPECT_EQ(describe(Json(std::string(100, 'k'))), "string \"" + std::string(32, 'k') + "…\"");
}

TEST(JsonDump, InvalidUtf8DoesNotThrow) {
  Json value = {{"k", std::string("a\xff")}};
  EXPECT_NO_THROW((void)dump(value));
  EXPECT_NO_THROW((void)dump_pretty(value));
  // The parser refuses invalid UTF-8 inside a string, so this also shows that the writer does not
  // pass the stray byte through as it is.
  EXPECT_TRUE(parse(dump(value)).has_value());
}

TEST(JsonEqual, IgnoresKeyOrderButNotKindsOrArrayOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The `null` pair has equal sizes and differs in key only, so a lookup that took a missing key
  // for null would wrongly match. The two zeros are both floating point and compare equal despite
  // the sign.
  const Case cases[] = {
      {R"({"a":1,"b":{"c":[1,{"d":2,"e":3}]}})", R"({"b":{"c":[1,{"e":3,"d":2}]},"a":1})", true},
      {"1", "1.0", false},
      {"[1,2]", "[2,1]", false},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"({"a":null})", R"({"b":null})", false},
      {"null", "false", false},
      {"\"1\"", "1", false},
      {"-0.0", "0.0", true},
  };
  for (const auto& c : cases) {
    auto a = parse(c.a);
    auto b = parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(equal(*a, *b), c.same) << c.a << " / " << c.b;
    // Asked both ways round, as a comparison that walks the keys of one side could overlook extra
    // keys on the other.
    EXPECT_EQ(equal(*b, *a), c.same) << c.b << " / " << c.a;
  }
}

TEST(JsonEqual, SignedAndUnsignedIntegersCompareByValue) {
  const Json parsed_one = *parse("1");  // the reader gives unsigned for non-negative numbers
  EXPECT_TRUE(parsed_one.is_number_unsigned());
  EXPECT_TRUE(equal(parsed_one, Json(1)));
  EXPECT_TRUE(equal(Json(std::int64_t{7}), Json(std::uint64_t{7})));
  // Converted to unsigned 64 bits, -1 becomes exactly this number, so a comparison that merely
  // cast would call them equal.
  EXPECT_FALSE(equal(Json(-1), Json(std::uint64_t{18446744073709551615u})));
  EXPECT_FALSE(equal(Json(1), Json(1.0)));
}

}  // namespace
}  // namespace velkaris::json
