// The configuration document routines: parse with the configuration's own messages, lookup by key
// path, and the merge of JSON values with the exact text each merge gives.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "config/document.hpp"

namespace velkaris::config {
namespace {

// An absent file (nullopt) and one of zero bytes are different inputs but must give the same
// document. Rendering it gives no bytes at all, not even a line end, so neither case adds text of
// its own to what is edited in later.
TEST(ConfigDocument, AbsentAndEmptyFilesGiveAnEmptyDocument) {
  for (const std::optional<std::string>& bytes : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto doc = document(bytes);
    ASSERT_TRUE(doc.has_value());
    EXPECT_TRUE(doc->table().empty());
    EXPECT_EQ(doc->render(), "");
  }
}

TEST(ConfigDocument, RefusesWithTheConfigurationMessages) {
  // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and cannot continue it. The text
  // around it is valid TOML, so the message can come from the encoding alone.
  EXPECT_EQ(document(std::string("model = \"\xC3\x28\"\n")).error(), not_utf8_toml);
  EXPECT_EQ(document(std::string("a = \"\xED\xA0\x80\"\n")).error(), not_utf8_toml);  // a surrogate
  // In order: a key without a value, a key given twice, a table opened twice, and a header that
  // reaches into an inline table. The four share one message.
  for (const std::string text : {"model = \n", "a = 1\na = 2\n", "[t]\n[t]\n", "a = {}\n[a.b]\n"}) {
    EXPECT_EQ(document(text).error(), not_toml) << text;
  }
  // A leading byte order mark is accepted, and render gives it back so that a file keeps its first
  // three bytes.
  auto with_bom = document(std::string("\xEF\xBB\xBFmodel = \"m\"\n"));
  ASSERT_TRUE(with_bom.has_value());
  EXPECT_EQ(with_bom->render(), "\xEF\xBB\xBFmodel = \"m\"\n");
}

TEST(ConfigDocument, ItemFollowsStandardAndInlineTablesOnly) {
  auto doc = document(std::string(
      "model = \"m\"\n[[profiles]]\nname = \"p\"\n[model_providers.custom]\nhttp_headers = { a = \"b\" }\n"));
  ASSERT_TRUE(doc.has_value());
  const toml::Item& root = doc->root();
  using Path = std::vector<std::string_view>;
  // The addresses are compared: an empty path gives the root itself, not a copy of it.
  EXPECT_EQ(item(root, Path{}), &root);
  // This path crosses a table opened by a dotted header and then an inline table, with the same
  // kind of step for both.
  EXPECT_EQ(*item(root, Path{"model_providers", "custom", "http_headers", "a"})->as_string(), "b");
  EXPECT_TRUE(item(root, Path{"model_providers", "custom"})->is_table());
  EXPECT_EQ(item(root, Path{"model", "x"}), nullptr);         // through a value
  EXPECT_EQ(item(root, Path{"profiles", "name"}), nullptr);   // through an array of tables
  EXPECT_EQ(item(root, Path{"model_providers", "other"}), nullptr);
  toml::Item& mutable_root = doc->root();
  // Lookup from a mutable root points into the document, so assigning there shows in the next
  // render. The first line, model = "n" and its line end, is exactly 12 bytes.
  item(mutable_root, Path{"model"})->assign(toml::text("n"));
  EXPECT_EQ(doc->render().substr(0, 12), "model = \"n\"\n");
}

// "k1.k2.…kN" (keys of the given prefix).
std::string key_chain(std::size_t length, std::string_view prefix = "k") {
  std::string chain;
  // Keys count from 1 and the dot goes before each key but the first: length 3 gives "k1.k2.k3",
  // length 0 an empty string.
  for (std::size_t i = 1; i <= length; ++i) {
    if (i > 1) chain += '.';
    chain += std::string(prefix) + std::to_string(i);
  }
  return chain;
}

// Edits that put something below what already sits at the nesting limit: the value at the end of the
// dotted keys is at depth 128 (the root counting as 1), the deepest table at 127, an empty table of
// a header may stand at 128. Whatever deepens the document past that is refused when it is rendered
// for writing, with the configuration's own message; edits that stay within it render as usual.
TEST(ConfigRendered, RefusesEditsThatNestPastTheLimit) {
  const std::string dotted = key_chain(toml::max_depth - 1) + " = 1\n";  // a value at depth 128
  const std::string header = "[" + key_chain(toml::max_depth - 1) + "]\n";  // an empty table at 128
  const std::vector<std::string_view> deepest_dotted = [] {
    // The returned views point into these strings, so they need static storage to outlive the
    // lambda. The views are made after the last push_back, because a growing vector moves its
    // strings.
    static std::vector<std::string> keys;
    for (std::size_t i = 1; i + 1 < toml::max_depth; ++i) keys.push_back("k" + std::to_string(i));
    return std::vector<std::string_view>(keys.begin(), keys.end());
  }();
  std::vector<std::string_view> deepest_header = deepest_dotted;
  // The last key of the header written out: max_depth is 128, so the chain ends at k127. This
  // literal has to follow if the limit changes.
  deepest_header.push_back("k127");
  // The result of the lookup is dereferenced unchecked, so the path must exist and end in a table,
  // whether dotted, standard or inline.
  const auto at = [](toml::Document& doc, std::span<const std::string_view> path) -> toml::Table& {
    return *item(doc.root(), path)->as_table_like();
  };
  struct Case {
    std::string_view name;
    const std::string& text;
    std::function<void(toml::Document&)> edit;
    bool refused;
  };
  // The table at deepest_dotted has 126 keys above its content and sits at depth 127. Its direct
  // children are at 128 and pass; anything inside such a child is at 129 and is refused.
  const Case cases[] = {
      {"a value beside the deepest value", dotted,
       [&](toml::Document& doc) { at(doc, deepest_dotted).insert("v", toml::Item(toml::integer(2))); }, false},
      {"an empty table beside it", dotted, [&](toml::Document& doc) { at(doc, deepest_dotted).insert("t", toml::table()); },
       false},
      {"a value in a new table beside it", dotted,
       [&](toml::Document& doc) {
         at(doc, deepest_dotted).insert("t", toml::implicit_table()).as_table()->insert("v", toml::Item(toml::integer(1)));
       },
       true},
      {"a value in a new inline table beside it", dotted,
       [&](toml::Document& doc) {
         at(doc, deepest_dotted).insert("t", toml::inline_table()).as_table_like()->insert("v", toml::Item(toml::integer(1)));
       },
       true},
      {"an element in a new array beside it", dotted,
       [&](toml::Document& doc) {
         toml::Value list = toml::array();
         list.push_back(toml::integer(1));
         at(doc, deepest_dotted).insert("a", toml::Item(std::move(list)));
       },
       true},
      {"the deepest value made a table by a merge", dotted,
       [&](toml::Document& doc) {
         // Wraps {"x": 1} from the inside out, k127 first and k1 last, so that the merge walks
         // down the existing chain.
         json::Json value = {{"x", 1}};
         for (std::size_t i = toml::max_depth - 1; i > 0; --i) value = json::Json{{"k" + std::to_string(i), value}};
         // The integer at k127 has to go first, since merging an object into a value is a
         // conflict. The merge then succeeds with x at depth 129, and the refusal comes from
         // rendered.
         ASSERT_TRUE(at(doc, deepest_dotted).remove("k127"));
         ASSERT_TRUE(merge(doc.root(), value));
       },
       true},
      {"a value in the empty table of a header", header,
       [&](toml::Document& doc) { at(doc, deepest_header).insert("v", toml::Item(toml::integer(1))); }, true},
      {"a key at the top", header, [](toml::Document& doc) { doc.table().insert("model", toml::Item(toml::text("m"))); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = document(c.text);
    ASSERT_TRUE(doc) << doc.error();
    c.edit(*doc);
    auto text = rendered(*doc);
    // Both outcomes become one string, so a mismatch prints the message received instead of a bare
    // true or false.
    EXPECT_EQ(text ? "written" : text.error(), c.refused ? std::string(not_toml) : "written");
    if (text) {
      EXPECT_EQ(*text, doc->render());
    }
  }
}

// An empty error means the merge must succeed. The expected text is compared in both cases,
// because a failed merge leaves its earlier edits in the document.
struct MergeCase {
  std::string_view name;
  std::string_view input;
  std::string_view json;
  std::string_view expected;  // the rendered text after the merge
  std::string_view error;     // the message, when the merge must fail
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MergeCase.
void PrintTo(const MergeCase& merge_case, std::ostream* out) { *out << merge_case.name; }

class ConfigMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(ConfigMerge, GivesTheExactText) {
  const MergeCase& c = GetParam();
  auto doc = document(std::string(c.input));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const Status merged = merge(doc->root(), json::Json::parse(c.json));
  if (c.error.empty()) {
    EXPECT_TRUE(merged.has_value()) << merged.error();
  } else {
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error(), c.error);
  }
  const std::string rendered = doc->render();
  EXPECT_EQ(rendered, c.expected);
  // Even the text left by a failed merge must parse again.
  EXPECT_TRUE(document(rendered).has_value()) << rendered;
}

// New keys follow the order of the JSON: n, max, min is not alphabetical. A refused number or null
// under a new key leaves that key with an empty text, while an existing key keeps its old value.
// Integers must fit 64 signed bits, so 9223372036854775807 passes and one more is refused.
const MergeCase merge_cases[] = {
    {"AddsFeaturesWithItsHeader", "model = \"a\"\n", R"({"features": {"fast_mode": true}})",
     "model = \"a\"\n\n[features]\nfast_mode = true\n", ""},
    {"HttpHeadersInlineUnderImplicitParent", "",
     R"({"model_providers": {"custom": {"http_headers": {"x-openai-actor-authorization": "https://g.example/v1"}}}})",
     "[model_providers.custom]\nhttp_headers = { x-openai-actor-authorization = \"https://g.example/v1\" }\n", ""},
    {"ReplacedValueKeepsItsComment", "model   = \"a\"   # my model\n[t]\n", R"({"model": "b"})",
     "model   = \"b\"   # my model\n[t]\n", ""},
    {"ExistingKeysKeepTheirPlace", "[t]\nb = 1\na = 2  # two\n\n[u]\nx = 1\n", R"({"t": {"c": 3, "a": 4}})",
     "[t]\nb = 1\na = 4  # two\nc = 3\n\n[u]\nx = 1\n", ""},
    {"TextReplacesATable", "[a]\nx = 1\n", R"({"a": "s"})", "a = \"s\"\n", ""},
    {"NegativeIntegerAndLargestInteger", "", R"({"n": -1, "max": 9223372036854775807, "min": -9223372036854775808})",
     "n = -1\nmax = 9223372036854775807\nmin = -9223372036854775808\n", ""},
    {"TextsGetBasicStringEscapes", "", R"({"s": "a\"b\\c\nd\u0007"})", "s = \"a\\\"b\\\\c\\nd\\u0007\"\n", ""},
    {"InsideAnInlineTableEverythingIsInline", "h = { a = 1 }\n", R"({"h": {"b": {"c": true}}})",
     "h = { a = 1, b = { c = true } }\n", ""},
    {"DottedTablesStayDotted", "model_providers.custom.base_url = \"x\"\n\n[other]\n",
     R"({"model_providers": {"custom": {"name": "n"}, "second": {"k": 1}}})",
     "model_providers.custom.base_url = \"x\"\nmodel_providers.custom.name = \"n\"\n\n[model_providers.second]\nk = 1\n\n"
     "[other]\n",
     ""},
    {"CrlfFile", "model = \"a\"\r\n", R"({"model": "b", "features": {"fast_mode": true}})",
     "model = \"b\"\r\n\r\n[features]\r\nfast_mode = true\r\n", ""},
    {"ObjectIntoTextConflicts", "a = \"s\"\n", R"({"a": {"x": 1}})", "a = \"s\"\n", field_kind_conflict},
    {"ObjectIntoArrayOfTablesConflicts", "[[a]]\n", R"({"a": {"x": 1}})", "[[a]]\n", field_kind_conflict},
    {"FractionRefused", "", R"({"a": 1.5})", "a = \"\"\n", bad_template_number},
    {"TwoToThe63Refused", "", R"({"a": 9223372036854775808})", "a = \"\"\n", bad_template_number},
    {"NullRefused", "a = 1\n", R"({"a": null})", "a = 1\n", bad_template_field},
    {"ArrayRefused", "a = 1\n", R"({"a": [1]})", "a = 1\n", bad_template_field},
    {"StopsAtTheFirstFailure", "", R"({"a": 1, "b": {"c": null}, "d": 2})", "a = 1\n\n[b]\nc = \"\"\n",
     bad_template_field},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores. The prefix makes the suite "Cases/ConfigMerge", apart from the plain
// ConfigMerge tests below.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigMerge, ::testing::ValuesIn(merge_cases),
                         [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

TEST(ConfigMerge, ObjectIntoNothingMakesAStandardTable) {
  toml::Item nothing;
  ASSERT_TRUE(merge(nothing, json::Json::parse(R"({"k": false})")).has_value());
  ASSERT_TRUE(nothing.is_table());
  EXPECT_FALSE(nothing.as_table()->implicit());
  EXPECT_EQ(nothing.as_table()->get("k")->as_bool(), false);
}

TEST(ConfigMerge, ScalarIntoAnyItemReplacesIt) {
  // The reverse of the conflict cases above: an object cannot replace a text, but a scalar may
  // replace a whole table.
  toml::Item table = toml::table();
  ASSERT_TRUE(merge(table, json::Json(true)).has_value());
  EXPECT_EQ(table.as_bool(), true);
}

}  // namespace
}  // namespace velkaris::config
