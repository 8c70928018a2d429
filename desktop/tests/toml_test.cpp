// The format-preserving TOML document: lossless round trips, lookups and kinds, value spans,
// refusals, and the exact text of each kind of edit.

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "toml/document.hpp"
#include "toml/json.hpp"

namespace velkaris::toml {
namespace {

// Stops short of a fatal assertion because gtest's ASSERT macros work only in functions that
// return void. A refused text is recorded as a failure with its error and source, and the caller
// gets an empty Document, so the test runs on without reading a missing result.
Document parsed(std::string_view text) {
  auto doc = Document::parse(text);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error()) << "\n" << text;
  return doc ? std::move(*doc) : Document();
}

// Follows the path from the root and accepts inline tables as well as tables with headers. The
// reference points into `doc`, so it is good only while the document lives and that table stays in
// place. The path must lead to an existing table, because the two expectations record a failure
// but do not end the function.
Table& table_at(Document& doc, std::vector<std::string_view> path) {
  Item* item = doc.root().find(path);
  EXPECT_NE(item, nullptr);
  EXPECT_TRUE(item->is_table_like());
  return *item->as_table_like();
}

// Each text holds something a parser could normalise away: a missing final newline, CRLF line
// ends, a leading byte-order mark, blanks around header parts, number notations such as 0x1F and
// 1_000, or comments inside an array. No edit takes place, so rendering must give back the same
// bytes.
TEST(TomlDocument, UnchangedDocumentsRenderTheirExactBytes) {
  const std::vector<std::string_view> texts = {
      "",
      "\n\n  \n",
      "# only a comment, no final newline",
      "a = 1",
      "a = 1\r\nb = \"x\"  # note\r\n\r\n[t]\r\nc = 2\r\n",
      "\xEF\xBB\xBF# leading byte-order mark\nkey = 'v'\n",
      "# head\n\n[t]\na.x = 1  # first\n# between\nb = 2\n  a.y = 3\n\t[ t . sub ]   # spaced header\nk=1\n",
      "[a.b]\nx = 1\n[a]\ny = 2\n",
      "s1 = 'literal \\n'\ns2 = '''\nmulti\nline'''\ns3 = \"\"\"\\\n   folded \\\n   text\"\"\"\n",
      "n = [0x1F, 0o17, 0b101, 1_000, +5, -0, 1e3, 6.626e-34, inf, -nan]\n",
      "d = [1979-05-27T07:32:00Z, 1979-05-27 07:32:00.999-07:00, 1979-05-27t07:32:00, 1979-05-27, 07:32:00]\n",
      "arr = [\n  1, # one\n  2,\n  # dangling\n]\nempty = [ ]\nnested = [[1,2] ,[ 'a' ]]\n",
      "it = {  a = 1 ,b.c=\"x\",  \"q k\" = {}  }\nnone = {}\nspace = { }\n",
      "[[fruit]]\nname = \"apple\"\n[fruit.physical]\ncolor = \"red\"\n\n[[fruit]]  # again\nname = \"banana\"\n",
      "\"quoted key\" = 1\n'literal key' = 2\n\"a.b\".c = 3\n",
      "[t]\nx = 1\n# trailing comment\n\n   ",
  };
  for (std::string_view text : texts) EXPECT_EQ(parsed(text).render(), text);
}

// One document holds a sample of each kind, so that the accessors can be tried on items that match
// them and on items that do not.
TEST(TomlDocument, LooksUpKeysAndTellsKindsApart) {
  Document doc = parsed(
      "title = \"x\"\ncount = -7\non = true\npi = 3.5\nwhen = 1979-05-27\nlist = [1]\n"
      "inline = { k = 'v' }\n[server.http]\nport = 8080\n[[jobs]]\nname = \"a\"\n[[jobs]]\nname = \"b\"\n");
  const Item& root = doc.root();
  EXPECT_EQ(root.kind(), Kind::table);
  EXPECT_EQ(*root.get("title")->as_string(), "x");
  EXPECT_EQ(root.get("count")->as_integer(), -7);
  EXPECT_EQ(root.get("on")->as_bool(), true);
  EXPECT_EQ(root.get("pi")->as_value()->as_float(), 3.5);
  EXPECT_EQ(root.get("when")->as_value()->type(), Type::local_date);
  EXPECT_EQ(*root.get("when")->as_value()->as_datetime(), "1979-05-27");
  EXPECT_EQ(root.get("list")->kind(), Kind::value);
  EXPECT_EQ(root.get("inline")->kind(), Kind::inline_table);
  EXPECT_EQ(root.get("server")->kind(), Kind::table);
  // Only [server.http] is written, so `server` exists as the parent of `http` without a header of
  // its own, which is what marks a table as implicit.
  EXPECT_TRUE(root.get("server")->as_table()->implicit());
  EXPECT_EQ(root.get("jobs")->kind(), Kind::array_of_tables);
  EXPECT_EQ(root.get("jobs")->as_array_of_tables()->tables.size(), 2u);
  EXPECT_EQ(Item().kind(), Kind::none);

  // Three parts walk through two tables to a value. The paths below change one thing at a time: an
  // inline table can be walked through, but a plain value or an array of tables ends the search
  // with null.
  const std::vector<std::string_view> port = {"server", "http", "port"};
  EXPECT_EQ(root.find(port)->as_integer(), 8080);
  const std::vector<std::string_view> through_inline = {"inline", "k"};
  EXPECT_EQ(*root.find(through_inline)->as_string(), "v");
  const std::vector<std::string_view> through_value = {"title", "x"};
  EXPECT_EQ(root.find(through_value), nullptr);
  const std::vector<std::string_view> through_array = {"jobs", "name"};
  // An array of tables has no single table a key could refer to, so the search gives null and does
  // not pick the first or last element.
  EXPECT_EQ(root.find(through_array), nullptr);
  // An empty path takes no step and gives the item it started from. The comparison is by address,
  // so a copy would fail.
  EXPECT_EQ(root.find({}), &root);
  EXPECT_EQ(root.get("title")->get("x"), nullptr);
  // An accessor of the wrong type answers with nothing instead of converting: the string "x" has
  // no integer form here.
  EXPECT_EQ(root.get("title")->as_integer(), std::nullopt);

  // The keys come in the order of the text. `server` is listed though only a table below it has a
  // header, and `jobs` is listed once for its two [[jobs]] headers.
  const std::vector<std::string_view> keys = {"title", "count", "on", "pi", "when", "list", "inline", "server", "jobs"};
  EXPECT_EQ(doc.table().keys(), keys);
}

// `apple` is built by the two dotted lines and then gains `texture` from a header. It stays marked
// as dotted, while `texture`, having a header, is not, and the three children keep the order in
// which they were written.
TEST(TomlDocument, DottedKeysMakeDottedTables) {
  Document doc = parsed("[fruit]\napple.color = \"red\"\napple.taste.sweet = true\n[fruit.apple.texture]\nsmooth = true\n");
  Table& apple = table_at(doc, {"fruit", "apple"});
  EXPECT_TRUE(apple.dotted());
  EXPECT_FALSE(table_at(doc, {"fruit", "apple", "texture"}).dotted());
  EXPECT_EQ(apple.keys(), (std::vector<std::string_view>{"color", "taste", "texture"}));
}

// Spans count bytes from the start of the input, byte-order mark included. Here the mark takes
// bytes 0 to 2 and `a = ` bytes 3 to 6, so the value \"sk-1\" with its quotes begins at 7 and ends
// before 13. Leaving out the mark would shift each span by three.
TEST(TomlDocument, KeepsTheByteRangeOfEveryValue) {
  const std::string text = "\xEF\xBB\xBF" "a = \"sk-1\"  # c\nb = [1, { x = 'y' }]\n[t]\nc = 1979-05-27 07:32:00Z\n";
  Document doc = parsed(text);
  // Cuts a value's bytes out of the original input, taking `end` as one past the last byte. The
  // value must come from parsing, since the optional span is read without a test.
  const auto span_text = [&](const Value& v) {
    const Span span = *v.span();
    return text.substr(span.begin, span.end - span.begin);
  };
  EXPECT_EQ(span_text(*doc.root().get("a")->as_value()), "\"sk-1\"");
  const Value& b = *doc.root().get("b")->as_value();
  EXPECT_EQ(span_text(b), "[1, { x = 'y' }]");
  // Values nested in an array or an inline table carry their own ranges, counted from the start of
  // the whole input and not from the enclosing value.
  EXPECT_EQ(span_text((*b.as_array())[1]), "{ x = 'y' }");
  EXPECT_EQ(span_text(*(*b.as_array())[1].as_table()->get("x")->as_value()), "'y'");
  const std::vector<std::string_view> c = {"t", "c"};
  EXPECT_EQ(span_text(*doc.root().find(c)->as_value()), "1979-05-27 07:32:00Z");
  // A value built in code was never part of an input, so it has no range to give.
  EXPECT_FALSE(toml::text("new").span().has_value());
}

// Each text breaks one rule, named beside it. Several are well formed line by line and fail only
// because of what an earlier line defined, so the parser has to remember how each table came to
// be: by header, by dotted keys, inline or as an array.
TEST(TomlDocument, RefusesWhatTomlRefuses) {
  const std::vector<std::string_view> refused = {
      "a = 1\na = 2\n",                       // duplicate key
      "[a]\n[a]\n",                           // table defined twice
      "[a]\nb.c = 1\n[a.b]\n",                // header over a table made by dotted keys
      "[a.b.c]\n[a]\nb.c.d = 1\n",            // dotted keys into a table with its own header
      "a = {}\n[a.b]\n",                      // inline tables are closed
      "a = [1]\n[[a]]\n",                     // a static array is not an array of tables
      "[[a]]\n[a]\n",                         // an array of tables is not a table
      "a = 1 b = 2\n",                        // two pairs on one line
      "a = \"\xC3\x28\"\n",                   // invalid UTF-8
      "a = \"tab\x01\"\n",                    // control character
      "a = 1\rb = 2\n",                       // carriage return alone
      "a = 2024-02-30\n",                     // no such day
      "a = 9223372036854775808\n",            // beyond 64 bits
      "a = 01\n",                             // leading zero
      "a = { b = 1, }\n",                     // trailing comma in an inline table
      "\xEF\xBB\xBF\xEF\xBB\xBF" "a = 1\n",  // a second byte-order mark
  };
  for (std::string_view text : refused) EXPECT_FALSE(Document::parse(text).has_value()) << text;
  auto failure = Document::parse("a = 1\n\nb = = 2\n");
  ASSERT_FALSE(failure.has_value());
  EXPECT_TRUE(failure.error().starts_with("line 3, column 5: ")) << failure.error();
}

// Nesting is bounded by max_depth, so that input cannot exhaust the stack of a recursive parser.
// The five texts go deep in different ways: open arrays, open braces, inline tables as values, a
// long header and a long dotted key. A limit on arrays alone would let the others through.
TEST(TomlDocument, DeepNestingIsAnErrorNotACrash) {
  const std::size_t n = 100000;
  const std::vector<std::string> deep = {
      "a = " + std::string(n, '['),
      "a = " + std::string(n, '{'),
      "a = " + [&] {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "{b=";
        return s;
      }(),
      [&] {
        std::string s = "[";
        for (std::size_t i = 0; i < n; ++i) s += "a.";
        return s + "a]\n";
      }(),
      [&] {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "a.";
        return s + "a = 1\n";
      }(),
  };
  for (const std::string& text : deep) EXPECT_FALSE(Document::parse(text).has_value());
  // The other side of the limit: max_depth - 1 arrays inside one another, each closed, must still
  // parse, so the bound cannot be met by refusing ordinary nesting.
  std::string ok = "a = ";
  ok += std::string(max_depth - 1, '[') + std::string(max_depth - 1, ']') + "\n";
  EXPECT_TRUE(Document::parse(ok).has_value());
}

// The edit goes two tables deep, into an inline table. Had the copy shared a node with the
// original at either level, the original's rendering would show `b` too.
TEST(TomlDocument, CopiesAreDeep) {
  Document original = parsed("[t]\ninline = { a = 1 }\n");
  Document copy = original;
  const std::vector<std::string_view> path = {"t", "inline"};
  copy.root().find(path)->as_table_like()->insert("b", integer(2));
  EXPECT_EQ(original.render(), "[t]\ninline = { a = 1 }\n");
  EXPECT_EQ(copy.render(), "[t]\ninline = { a = 1, b = 2 }\n");
}

TEST(TomlDocument, WritesNewValuesAsBasicStringsAndPlainNumbers) {
  // The literal is split after \\x01 because a hex escape takes every hex digit that follows:
  // joined, `\\x01e` would be the single byte 0x1E.
  EXPECT_EQ(text("q\"b\\s\tt\nn\x01" "e\x7F").render(), "\"q\\\"b\\\\s\\tt\\nn\\u0001e\\u007F\"");
  EXPECT_EQ(text("中文").render(), "\"中文\"");
  // The smallest 64-bit integer is written as a subtraction because C++ reads the minus sign apart
  // from the digits, and 9223372036854775808 does not fit a signed 64-bit type.
  EXPECT_EQ(integer(-9223372036854775807 - 1).render(), "-9223372036854775808");
  // The fraction has to be written: a bare `3` would be read back as an integer.
  EXPECT_EQ(floating(3).render(), "3.0");
  EXPECT_EQ(floating(0.1).render(), "0.1");
  EXPECT_EQ(boolean(false).render(), "false");
  Value list = array();
  list.push_back(integer(1));
  list.push_back(text("x"));
  EXPECT_EQ(list.render(), "[1, \"x\"]");
  EXPECT_EQ(inline_table().as_value()->render(), "{}");
}

// The tagged form gives normalised values, not the source text: 0x10 becomes 16, 3E2 becomes 300,
// -nan loses its sign, and the lower-case t and z of the date-time become capitals. Comparing the
// dumped text also fixes the order of the keys.
TEST(TomlDocument, TaggedJsonFollowsTheConformanceForm) {
  Document doc = parsed("s = 'x'\ni = 0x10\nf = 3E2\nn = -nan\nd = 1987-07-05t17:45:00z\nt = [{ a = true }]\n");
  EXPECT_EQ(tagged_json(doc.table()).dump(),
            R"({"s":{"type":"string","value":"x"},"i":{"type":"integer","value":"16"},)"
            R"("f":{"type":"float","value":"300"},"n":{"type":"float","value":"nan"},)"
            R"("d":{"type":"datetime","value":"1987-07-05T17:45:00Z"},"t":[{"a":{"type":"bool","value":"true"}}]})");
}

// ---- Edits: each case parses the input, makes one edit, and must give exactly the expected text,
// which must parse again.

struct EditCase {
  // Becomes the last part of the gtest test name, so it must be unique among the cases and hold
  // only letters, digits or underscores.
  std::string_view name;
  std::string_view input;
  // Changes the freshly parsed document in place. It may hold expectations of its own, as the case
  // that removes `b` does.
  std::function<void(Document&)> edit;
  std::string_view expected;
};

// gtest finds this by its name and argument type and uses it to print the parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const EditCase& edit, std::ostream* out) { *out << edit.name; }

// The data of a document, key order aside.
nlohmann::json data(const Document& doc) { return nlohmann::json::parse(tagged_json(doc.table()).dump()); }

class TomlEdit : public ::testing::TestWithParam<EditCase> {};

// Two checks complement each other. The exact text fixes the layout, and parsing that text again
// and comparing its data with the edited document shows that the rendering says what the document
// holds in memory.
TEST_P(TomlEdit, GivesTheExactText) {
  const EditCase& edit = GetParam();
  Document doc = parsed(edit.input);
  edit.edit(doc);
  const std::string rendered = doc.render();
  EXPECT_EQ(rendered, edit.expected);
  auto again = Document::parse(rendered);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(data(*again), data(doc));
}

const EditCase edit_cases[] = {
    {"InsertIntoRoot", "# settings\nmodel = \"a\"\n\n[t]\nx = 1\n",
     [](Document& d) { d.table().insert("approval", text("never")); },
     "# settings\nmodel = \"a\"\napproval = \"never\"\n\n[t]\nx = 1\n"},
    {"InsertIntoHeaderTable", "[a]\nx = 1\n\n# about b\n[b]\ny = 2\n",
     [](Document& d) { table_at(d, {"a"}).insert("z", boolean(true)); },
     "[a]\nx = 1\nz = true\n\n# about b\n[b]\ny = 2\n"},
    {"InsertUnderDottedTable", "[t]\na.x = 1\nb = 2\na.y = 3\n",
     [](Document& d) { table_at(d, {"t", "a"}).insert("z", integer(4)); },
     "[t]\na.x = 1\nb = 2\na.y = 3\na.z = 4\n"},
    {"InsertIntoInlineTable", "h = { a = 1 }\ne = {}\n",
     [](Document& d) {
       // Both edits are one case because the blanks differ: `h` keeps the spacing it has and takes
       // `, b = 2` before its closing blank, while the empty `e` gains blanks inside its braces.
       // The key `k v` needs quotes because a bare key cannot hold a blank.
       table_at(d, {"h"}).insert("b", integer(2));
       table_at(d, {"e"}).insert("k v", text("x"));
     },
     "h = { a = 1, b = 2 }\ne = { \"k v\" = \"x\" }\n"},
    {"ReplaceValueKeepingItsComment", "model   =   \"a\"   # chosen model\nnext = 1\n",
     [](Document& d) { d.root().get("model")->assign(text("b")); },
     "model   =   \"b\"   # chosen model\nnext = 1\n"},
    {"ReplaceItemWhole", "# the provider\nmodel_provider   =   \"openai\"   # official\n",
     [](Document& d) { d.table().insert("model_provider", text("custom")); },
     "# the provider\nmodel_provider   = \"custom\"\n"},
    {"RemoveFromTheMiddle", "a = 1\n# about b\nb = 2  # two\nc = 3\n",
     [](Document& d) { EXPECT_TRUE(d.table().remove("b").has_value()); }, "a = 1\nc = 3\n"},
    {"RemoveATableWithItsHeader", "a = 1\n\n[t]\nx = 1\n\n[u]\ny = 2\n",
     [](Document& d) { d.table().remove("t"); }, "a = 1\n\n[u]\ny = 2\n"},
    {"CrlfFile", "a = 1\r\n[t]\r\nb = 2\r\n",
     [](Document& d) {
       // The added lines must end in CRLF like the lines already there. The second edit also
       // covers the blank line and the header that a new table brings with it.
       table_at(d, {"t"}).insert("c", integer(3));
       d.table().insert("n", table()).as_table()->insert("d", integer(4));
     },
     "a = 1\r\n[t]\r\nb = 2\r\nc = 3\r\n\r\n[n]\r\nd = 4\r\n"},
    {"FileWithoutFinalNewline", "[t]\nb = 2", [](Document& d) { table_at(d, {"t"}).insert("c", integer(3)); },
     "[t]\nb = 2\nc = 3\n"},
    {"NewTableUnderDottedTable", "model_providers.custom.base_url = \"x\"\n\n[other]\nk = 1\n",
     [](Document& d) { table_at(d, {"model_providers"}).insert("new", table()).as_table()->insert("a", integer(1)); },
     "model_providers.custom.base_url = \"x\"\n\n[model_providers.new]\na = 1\n\n[other]\nk = 1\n"},
    {"NewTableAfterItsParentsBlock", "[a]\nx = 1\n[a.b]\ny = 2\n\n[c]\nz = 3\n",
     [](Document& d) { table_at(d, {"a"}).insert("n", table()).as_table()->insert("k", integer(1)); },
     "[a]\nx = 1\n[a.b]\ny = 2\n\n[a.n]\nk = 1\n\n[c]\nz = 3\n"},
    {"ImplicitTablePrintsOnlyItsChildren", "",
     [](Document& d) {
       // `insert` returns the item it placed, which lets the tables be filled from the outside in.
       // `model_providers` holds nothing but a child table and so prints no header, while
       // `custom`, though also made implicit, has values of its own and needs one.
       Table& providers = *d.table().insert("model_providers", implicit_table()).as_table();
       Table& custom = *providers.insert("custom", implicit_table()).as_table();
       custom.insert("name", text("gateway"));
       custom.insert("http_headers", inline_table()).as_table_like()->insert("x-a", text("b"));
     },
     "[model_providers.custom]\nname = \"gateway\"\nhttp_headers = { x-a = \"b\" }\n"},
    {"EmptyImplicitTableStillShows", "a = 1\n", [](Document& d) { d.table().insert("t", implicit_table()); },
     "a = 1\n\n[t]\n"},
    {"KeyIntoParsedImplicitTable", "[a.b]\nx = 1\n", [](Document& d) { table_at(d, {"a"}).insert("k", integer(1)); },
     "[a]\nk = 1\n[a.b]\nx = 1\n"},
    {"ValueOverTable", "[a]\nx = 1\n[b]\ny = 2\n", [](Document& d) { d.root().get("a")->assign(text("s")); },
     "a = \"s\"\n[b]\ny = 2\n"},
    {"IntoArrayOfTables", "[[job]]\nname = \"a\"\n\n[[job]]\nname = \"b\"\n",
     [](Document& d) { d.root().get("job")->as_array_of_tables()->tables[0].insert("n", integer(1)); },
     "[[job]]\nname = \"a\"\nn = 1\n\n[[job]]\nname = \"b\"\n"},
    {"NewElementOfArrayOfTables", "[[job]]\nname = \"a\"\n",
     [](Document& d) { d.root().get("job")->as_array_of_tables()->tables.emplace_back().insert("name", text("b")); },
     "[[job]]\nname = \"a\"\n\n[[job]]\nname = \"b\"\n"},
    {"CommentOnlyFile", "# nothing yet\n",
     [](Document& d) {
       // The key goes below the existing comment and above the new table. After the [t] header it
       // would belong to `t` instead of the root.
       d.table().insert("model", text("m"));
       d.table().insert("t", table()).as_table()->insert("a", integer(1));
     },
     "# nothing yet\nmodel = \"m\"\n\n[t]\na = 1\n"},
    {"QuotedKeys", "", [](Document& d) { d.table().insert("x.y", integer(1)); d.table().insert("", integer(2)); },
     "\"x.y\" = 1\n\"\" = 2\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TomlEdit, ::testing::ValuesIn(edit_cases),
                         [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkaris::toml
