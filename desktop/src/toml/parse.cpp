// The TOML 1.0 parser: one pass over the text, building the lossless tree and checking every rule
// (value forms, keys, duplicate keys, table redefinition, control characters, nesting depth).

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "toml/compound.hpp"
#include "toml/document.hpp"

namespace velkaris::toml {

namespace {

// Thrown inside the parser only; parse() turns it into the error text.
struct Failure {
  // A byte offset into the text; run() works out line and column from it once something has
  // failed.
  std::size_t at;
  std::string reason;
};

bool is_ws(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}
// A byte that may not appear in comments and strings: controls other than tab, and DEL.
bool is_control(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, would count as
  // less than 0x20, and non-ASCII text would be refused.
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && u != '\t') || u == 0x7F;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table directly; datetime() checks that before it
// calls. By the century rule February has 28 days in 1900 and 29 in 2000.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

}  // namespace

// Recursive descent with one cursor, p_: the reading methods start there and leave it after what
// they consumed, except time_of_day(), which returns the end instead. run() meets headers, which
// choose current_, and key/value lines, which fill it. Errors leave through fail(), which throws,
// so callers need not check for them. An object serves a single run, since run() moves doc_ out.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Document> run();

 private:
  // One key of a dotted key, decoded.
  struct Segment {
    std::string name;
  };

  [[noreturn]] void fail(std::size_t at, std::string reason) { throw Failure{at, std::move(reason)}; }
  bool eof() const { return p_ >= s_.size(); }
  // Gives a null character past the end, so callers can compare without a bounds check. A null
  // byte in the text looks the same, so code that must know the end asks eof().
  char peek(std::size_t k = 0) const { return p_ + k < s_.size() ? s_[p_ + k] : '\0'; }
  bool digits_at(std::size_t at, std::size_t count) const;
  std::size_t first_invalid_line() const;

  void skip_ws() {
    while (p_ < s_.size() && is_ws(s_[p_])) ++p_;
  }
  bool newline();
  void comment();
  std::string_view trailer();
  detail::LineEnd line_end();
  void skip_array_trivia();

  void header(std::string_view prefix);
  void keyval_line(std::size_t start);
  Entry& pair(Table& table, std::size_t depth, std::size_t start, bool line);
  void parse_key();
  Entry& place(Table& base, std::size_t depth, std::size_t at);

  void value(Value& v, std::size_t depth);
  void keep(Value& v, std::size_t from, std::size_t to);
  void array(Value& v, std::size_t depth);
  void inline_table(Value& v, std::size_t depth);
  bool basic_string(std::string& out);
  void multiline_basic_string(std::string& out);
  void literal_string(std::string& out);
  void multiline_literal_string(std::string& out);
  bool closes(char quote, std::size_t& end);
  void multiline_byte();
  void escape(std::string& out);
  void number_or_datetime(Value& v);
  void datetime(Value& v);
  std::size_t time_of_day(std::size_t at);
  void number(Value& v);
  void digits(bool (*accept)(char), std::string& clean);
  void expect_delimiter();

  // A view, not a copy: the caller's text has to outlive run().
  std::string_view s_;
  std::size_t p_ = 0;
  Document doc_;
  // One counter for headers and pairs alike. A pair takes its number after its value is read, so
  // in `a = {b = 1}` b gets 1 and a gets 2.
  std::uint32_t order_ = 1;
  // Where key/value lines go: the root until the first header, then the table of the latest
  // header. It points into doc_, so doc_ must stay in place while reading goes on.
  Table* current_ = nullptr;
  std::size_t depth_ = 1;  // depth of current_, the root counting as 1
  // Refilled by each parse_key() call, also for keys of inline tables inside a value, so nothing
  // read from it can be relied on after a call to value().
  std::vector<Segment> keys_;
};

// The start of the first line holding invalid UTF-8 (a line feed never stands inside a sequence).
std::size_t Parser::first_invalid_line() const {
  std::size_t start = 0;
  while (start < s_.size()) {
    // The last line may have no line feed; find() then gives npos, and min() turns that into the
    // end of the text.
    const std::size_t end = std::min(s_.find('\n', start), s_.size());
    if (!velkaris::text::valid_utf8(s_.substr(start, end - start))) return start;
    start = end + 1;
  }
  return 0;
}

bool Parser::digits_at(std::size_t at, std::size_t count) const {
  if (at + count > s_.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_digit(s_[at + i])) return false;
  }
  return true;
}

// Consumes one line end (LF or CRLF); a carriage return alone is refused.
bool Parser::newline() {
  if (eof()) return false;
  if (s_[p_] == '\n') {
    ++p_;
    return true;
  }
  if (s_[p_] == '\r') {
    if (peek(1) != '\n') fail(p_, "carriage return without line feed");
    p_ += 2;
    return true;
  }
  return false;
}

// A comment from `#` up to (not including) the line end.
void Parser::comment() {
  ++p_;
  while (p_ < s_.size()) {
    const char c = s_[p_];
    // Stops in front of CRLF as well as LF and leaves the line end to newline(). A carriage return
    // with no line feed goes on to the control check and fails there.
    if (c == '\n' || (c == '\r' && peek(1) == '\n')) return;
    if (is_control(c)) fail(p_, "control character in a comment");
    ++p_;
  }
}

// White space and an optional comment after a value or a header.
std::string_view Parser::trailer() {
  const std::size_t start = p_;
  skip_ws();
  if (!eof() && s_[p_] == '#') comment();
  return s_.substr(start, p_ - start);
}

detail::LineEnd Parser::line_end() {
  const std::size_t start = p_;
  // The last line of the text needs no line end.
  if (eof()) return detail::LineEnd::none;
  if (!newline()) fail(p_, "expected the end of the line");
  // newline() consumed either one byte or two, which is enough to tell LF from CRLF.
  return p_ - start == 2 ? detail::LineEnd::crlf : detail::LineEnd::lf;
}

// White space, line ends and comments between the elements of an array.
void Parser::skip_array_trivia() {
  for (;;) {
    skip_ws();
    if (eof()) return;
    if (s_[p_] == '#') {
      comment();
      continue;
    }
    if (!newline()) return;
  }
}

Result<Document> Parser::run() {
  try {
    // Checked once for the whole text, so the methods below can copy bytes without looking at
    // their encoding.
    if (!velkaris::text::valid_utf8(s_)) fail(first_invalid_line(), "invalid UTF-8");
    // Positions in values are later cast to 32 bits, so a text as long as Value::no_offset is
    // refused before any of it is read.
    if (s_.size() >= Value::no_offset) fail(0, "the text is too large");
    if (s_.starts_with("\xEF\xBB\xBF")) {
      doc_.bom_ = s_.substr(0, 3);
      p_ = 3;
    }
    const std::size_t lf = s_.find('\n');
    // The first line feed decides for the whole document: "a = 1\r\nb = 2\n" counts as CRLF, and a
    // text with no line feed counts as LF.
    doc_.newline_ = lf != std::string_view::npos && lf > 0 && s_[lf - 1] == '\r' ? "\r\n" : "\n";
    doc_.source_size_ = s_.size();
    current_ = &doc_.table();

    bool any = false;
    for (;;) {
      // Blank lines, comments and indentation are gathered from here up to the next header or key,
      // and the whole stretch is stored with it.
      const std::size_t start = p_;
      for (;;) {
        skip_ws();
        if (eof()) break;
        if (s_[p_] == '#') {
          comment();
          if (eof()) break;
        }
        if (!newline()) break;
      }
      // What is left at the end belongs to no header or pair. It is trailing text, or leading text
      // when the document has neither, as with one made of comments alone.
      if (eof()) {
        (any ? doc_.trailing_ : doc_.leading_) = s_.substr(start);
        break;
      }
      if (s_[p_] == '[') {
        header(s_.substr(start, p_ - start));
      } else {
        keyval_line(start);
      }
      any = true;
    }
  } catch (const Failure& failure) {
    // Columns count code points: continuation bytes (10xxxxxx) are passed over. In `"é" = x` the x
    // is at byte offset 7 and, as é takes two bytes, at column 7 counted from 1.
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < failure.at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    return velkaris::fail(fmt::format("line {}, column {}: {}", line, column, failure.reason));
  }
  // doc_ is a member, so without std::move the return would try to copy it.
  return std::move(doc_);
}

// A key, dotted or not, into keys_; p_ ends right after the last key.
void Parser::parse_key() {
  keys_.clear();
  for (;;) {
    const std::size_t start = p_;
    Segment& segment = keys_.emplace_back();
    if (eof()) fail(p_, "expected a key");
    const char c = s_[p_];
    if (c == '"') {
      // Two quotes alone are the empty key, which is allowed; a third one makes it the start of a
      // multi-line string.
      if (peek(1) == '"' && peek(2) == '"') fail(p_, "a multi-line string cannot be a key");
      basic_string(segment.name);
    } else if (c == '\'') {
      if (peek(1) == '\'' && peek(2) == '\'') fail(p_, "a multi-line string cannot be a key");
      literal_string(segment.name);
    } else {
      while (p_ < s_.size() && is_bare(s_[p_])) ++p_;
      if (p_ == start) fail(p_, "expected a key");
      segment.name.assign(s_.substr(start, p_ - start));
    }
    // White space may stand around a dot, so the dot is looked for beyond it. When there is none,
    // the cursor goes back and the white space is left to the caller.
    const std::size_t after = p_;
    skip_ws();
    if (eof() || s_[p_] != '.') {
      p_ = after;
      return;
    }
    ++p_;
    skip_ws();
  }
}

void Parser::header(std::string_view prefix) {
  const std::size_t open = p_;
  const bool array = peek(1) == '[';
  p_ += array ? 2 : 1;
  const std::size_t inner = p_;
  skip_ws();
  parse_key();
  skip_ws();
  // The closing brackets of an array header must touch, so `[[a] ]` is refused, while spaces
  // around the key are fine.
  if (peek() != ']' || (array && peek(1) != ']')) fail(p_, array ? "expected `]]`" : "expected `]`");
  const std::string_view text = s_.substr(inner, p_ - inner);
  p_ += array ? 2 : 1;
  const std::string_view suffix = trailer();
  // The line is read to its end before the tree is touched, so bad text after the bracket is
  // reported ahead of a clash of names.
  const detail::LineEnd end = line_end();

  Table* table = &doc_.table();
  std::size_t depth = 1;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    // The root is depth 1, so `[a.b]` ends at depth 3. An array of tables on the way adds one
    // level, the same as a table.
    if (++depth > max_depth) fail(open, "tables nested too deeply");
    const Segment& key = keys_[i];
    const bool last = i + 1 == keys_.size();
    const auto at = table->find(key.name);
    if (!at) {
      Entry& entry = table->append(key.name);
      if (last && array) {
        entry.item_ = Item(ArrayOfTables{});
        // The array gets its first table at once, so the call to back() further down finds one.
        table = &entry.item_.as_array_of_tables()->tables.emplace_back();
      } else {
        entry.item_ = Item(Table());
        table = entry.item_.as_table();
        // `[a.b]` in an empty document makes `a` implicit and `b` not. A later `[a]` may then
        // still define `a`, once.
        table->implicit_ = !last;
      }
      continue;
    }
    Item& item = table->entries_[*at].item_;
    if (last) {
      if (array) {
        ArrayOfTables* tables = item.as_array_of_tables();
        if (tables == nullptr) fail(open, fmt::format("`{}` is already defined and is not an array of tables", key.name));
        // Each repeated `[[name]]` adds another table, and the lines that follow go into that one.
        table = &tables->tables.emplace_back();
      } else {
        Table* existing = item.as_table();
        // Only a table that exists because a longer header passed through it may still get its own
        // header. One already given by a header, or built by dotted keys, may not.
        if (existing == nullptr || !existing->implicit_ || existing->dotted_) {
          fail(open, fmt::format("table `{}` is defined more than once", key.name));
        }
        table = existing;
        table->implicit_ = false;
      }
    } else if (Table* child = item.as_table()) {
      // On the way to the last key any table will do, dotted ones included: after `[a]` with `b.c
      // = 1`, `[a.b.d]` is accepted although `[a.b]` is not.
      table = child;
    } else if (ArrayOfTables* tables = item.as_array_of_tables()) {
      // A header below an array of tables means its latest table: after two `[[a]]` headers,
      // `[a.b]` puts `b` into the second.
      table = &tables->tables.back();
    } else {
      fail(open, fmt::format("`{}` is a value, not a table", key.name));
    }
  }
  table->header_.assign(text);
  table->end_ = end;
  table->order_ = order_++;
  table->decor_.prefix.emplace(prefix);
  table->decor_.suffix.emplace(suffix);
  current_ = table;
  // pair() counts on from this depth, so long headers, dotted keys and nested values share one
  // limit.
  depth_ = depth;
}

// Finds the place of a new key/value pair of keys_ below `base`: dotted keys create tables (or
// extend ones created by dotted keys, or implicitly by a header), and the last key must be new.
Entry& Parser::place(Table& base, std::size_t depth, std::size_t at) {
  Table* table = &base;
  for (std::size_t i = 0; i + 1 < keys_.size(); ++i) {
    // depth is a copy, so the count here does not reach the caller; pair() adds the same number of
    // levels itself.
    if (++depth > max_depth) fail(at, "tables nested too deeply");
    const Segment& key = keys_[i];
    const auto found = table->find(key.name);
    if (!found) {
      Entry& entry = table->append(key.name);
      Table child;
      child.dotted_ = true;
      entry.item_ = Item(std::move(child));
      table = entry.item_.as_table();
      continue;
    }
    Table* child = table->entries_[*found].item_.as_table();
    if (child == nullptr) fail(at, fmt::format("`{}` is already defined and is not a table", key.name));
    // A table that a header only passed through becomes a dotted one here and is closed to
    // headers. After `[a.b.c]` and `[a]`, the pair `b.d = 1` is accepted, but a later `[a.b]`
    // fails.
    if (!child->dotted_) {
      if (!child->implicit_) fail(at, fmt::format("table `{}` is defined more than once", key.name));
      child->implicit_ = false;
      child->dotted_ = true;
    }
    table = child;
  }
  // The value stands one level below its table, the same depth that pair() hands to value().
  if (depth + 1 > max_depth) fail(at, "tables nested too deeply");
  const Segment& key = keys_.back();
  if (table->find(key.name)) fail(at, fmt::format("key `{}` is defined more than once", key.name));
  return table->append(key.name);
}

// A key/value pair into `table` (at `depth`), from the key at p_ through the white space after the
// value (and, on a line of its own, the comment); what stands before the key starts at `start`.
Entry& Parser::pair(Table& table, std::size_t depth, std::size_t start, bool line) {
  const std::size_t key = p_;
  parse_key();
  // Taken now because value() may refill keys_ when it meets an inline table.
  const std::size_t dotted = keys_.size() - 1;
  // The reference stays in use while the value is read. A nested inline table appends to its own
  // table and not to this one, so the entry is not disturbed.
  Entry& entry = place(table, depth, key);
  skip_ws();
  if (peek() != '=') fail(p_, "expected `=` after the key");
  // Everything before the `=` in one piece: leading comments and indentation, the key as spelled,
  // and the space after it.
  entry.line_.assign(s_.substr(start, p_ - start));
  ++p_;
  const std::size_t gap = p_;
  skip_ws();
  Value& v = entry.item_.data_.emplace<Value>();
  // Each dot adds a level: `a.b = 1` in the root is depth 1 + 1 + 1 = 3.
  value(v, depth + dotted + 1);
  // A comment would run to the line end and swallow the closing brace, so inside an inline table
  // just white space is taken.
  if (line) {
    trailer();
  } else {
    skip_ws();
  }
  keep(v, gap, p_);
  entry.order_ = order_++;
  entry.read_ = true;
  return entry;
}

void Parser::keyval_line(std::size_t start) {
  Entry& entry = pair(*current_, depth_, start, true);
  entry.end_ = line_end();
}

// Stores what was read around the value (from `from` to `to`): the decor, and the value's own text
// unless it renders back from its content.
void Parser::keep(Value& v, std::size_t from, std::size_t to) {
  v.read_ = true;
  v.prefix_length_ = static_cast<std::uint32_t>(v.begin_ - from);
  // With its own text kept, the value sits inside written_, marked off by prefix_length_ and
  // raw_length_: `a = 0x1F # n` stores " 0x1F # n" with lengths 1 and 4. Otherwise written_ holds
  // the surroundings alone, and prefix_length_ tells where the value goes between them: `a = "x" #
  // n` stores " " and " # n" joined, with length 1.
  if (v.raw_kept_) {
    v.written_.assign(s_.substr(from, to - from));
    v.raw_length_ = v.end_ - v.begin_;
  } else {
    v.written_.reserve(to - from - (v.end_ - v.begin_));
    v.written_.assign(s_.substr(from, v.begin_ - from));
    v.written_.append(s_.substr(v.end_, to - v.end_));
  }
}

void Parser::value(Value& v, std::size_t depth) {
  // Arrays and inline tables come back here for what they hold, so this test also bounds the
  // recursion.
  if (depth > max_depth) fail(p_, "values nested too deeply");
  const std::size_t start = p_;
  if (eof()) fail(p_, "expected a value");
  v.begin_ = static_cast<std::uint32_t>(start);
  // Assumed at first, so that forms such as 0x1F, 1_000 or '''x''' keep their spelling; the cases
  // below clear it where the content is enough to write the value again.
  v.raw_kept_ = true;
  switch (s_[p_]) {
    case '"':
      v.type_ = Type::string;
      if (peek(1) == '"' && peek(2) == '"') {
        multiline_basic_string(v.text_);
      } else {
        // A basic string without escapes or tabs is written back from its content.
        v.raw_kept_ = !basic_string(v.text_);
      }
      break;
    case '\'':
      v.type_ = Type::string;
      if (peek(1) == '\'' && peek(2) == '\'') {
        multiline_literal_string(v.text_);
      } else {
        literal_string(v.text_);
      }
      break;
    case '[':
      array(v, depth);
      // The elements keep their own text and surroundings, so the array needs no copy of the
      // whole. What follows the bracket is left to the caller to check.
      v.raw_kept_ = false;
      v.end_ = static_cast<std::uint32_t>(p_);
      return;
    case '{':
      inline_table(v, depth);
      v.raw_kept_ = false;
      v.end_ = static_cast<std::uint32_t>(p_);
      return;
    case 't':
    case 'f': {
      const bool flag = s_[p_] == 't';
      const std::string_view word = flag ? "true" : "false";
      // A longer word such as `truex` passes here and is stopped by expect_delimiter().
      if (s_.substr(p_, word.size()) != word) fail(p_, "expected a value");
      p_ += word.size();
      v.type_ = Type::boolean;
      v.boolean_ = flag;
      break;
    }
    default:
      number_or_datetime(v);
      // Date-times are held as the text that was read, with its own separator and zone letter; the
      // checks have already been made.
      if (v.as_datetime() != nullptr) v.text_.assign(s_.substr(start, p_ - start));
      break;
  }
  expect_delimiter();
  v.end_ = static_cast<std::uint32_t>(p_);
}

void Parser::expect_delimiter() {
  // The end of the text closes a value too. The characters below merely end it, and the caller
  // decides whether they fit: `a = 1]` passes here and fails in line_end().
  if (eof()) return;
  switch (s_[p_]) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '#':
    case ',':
    case ']':
    case '}':
      return;
    default:
      fail(p_, "unexpected text after a value");
  }
}

void Parser::array(Value& v, std::size_t depth) {
  v.type_ = Type::array;
  v.compound_ = std::make_unique<detail::Compound>();
  detail::Compound& c = *v.compound_;
  ++p_;
  for (;;) {
    // Start of what surrounds the next element, just after the bracket or comma, so that comments
    // and line ends before it are kept with it.
    const std::size_t before = p_;
    skip_array_trivia();
    if (eof()) fail(p_, "unterminated array");
    if (s_[p_] == ']') {
      // Reached for an empty array or after a trailing comma; the text before the bracket has no
      // element to go with, so the array holds it.
      c.inner.assign(s_.substr(before, p_ - before));
      ++p_;
      return;
    }
    if (!c.elements.empty() && !c.trailing_comma) fail(p_, "expected `,` or `]`");
    Value& element = c.elements.emplace_back();
    value(element, depth + 1);
    // Comments between an element and its comma are taken before keep() and so belong to that
    // element.
    skip_array_trivia();
    keep(element, before, p_);
    if (eof()) fail(p_, "unterminated array");
    if (s_[p_] == ',') {
      ++p_;
      // True for the moment after each comma and cleared when an element is followed directly by
      // the bracket: `[1, 2,]` ends with true, `[1, 2]` with false.
      c.trailing_comma = true;
    } else if (s_[p_] == ']') {
      c.trailing_comma = false;
      ++p_;
      return;
    } else {
      fail(p_, "expected `,` or `]`");
    }
  }
}

void Parser::inline_table(Value& v, std::size_t depth) {
  v.type_ = Type::inline_table;
  v.compound_ = std::make_unique<detail::Compound>();
  Table& table = v.compound_->table;
  ++p_;
  for (;;) {
    const std::size_t before = p_;
    // Takes no line ends, so an inline table stays on one line except inside a nested array or
    // multi-line string.
    skip_ws();
    if (eof()) fail(p_, "unterminated inline table");
    if (s_[p_] == '}') {
      if (!table.empty()) fail(p_, "trailing comma in an inline table");
      v.compound_->inner.assign(s_.substr(before, p_ - before));
      ++p_;
      return;
    }
    // The depth is passed on unchanged, since the table is the value at that depth; pair() adds
    // the level for what is in it.
    pair(table, depth, before, false);
    if (eof()) fail(p_, "unterminated inline table");
    if (s_[p_] == '}') {
      ++p_;
      return;
    }
    if (s_[p_] != ',') fail(p_, "expected `,` or `}`");
    ++p_;
    // Looks ahead with a separate index because the white space after the comma belongs to the
    // next pair and must still be there for it. `{a = 1, }` is refused here.
    std::size_t next = p_;
    while (next < s_.size() && is_ws(s_[next])) ++next;
    if (next < s_.size() && s_[next] == '}') fail(next, "trailing comma in an inline table");
  }
}

void Parser::escape(std::string& out) {
  const std::size_t at = p_;
  ++p_;
  if (eof()) fail(at, "unterminated string");
  const char c = s_[p_++];
  switch (c) {
    case 'b': out += '\b'; return;
    case 't': out += '\t'; return;
    case 'n': out += '\n'; return;
    case 'f': out += '\f'; return;
    case 'r': out += '\r'; return;
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case 'u':
    case 'U': {
      const std::size_t count = c == 'u' ? 4 : 8;
      std::uint32_t cp = 0;
      for (std::size_t i = 0; i < count; ++i) {
        if (eof() || !is_hex(s_[p_])) fail(at, "invalid unicode escape");
        const char h = s_[p_++];
        // Setting bit 0x20 turns an upper-case letter into lower case: 'F' becomes 'f', and 'f' -
        // 'a' + 10 is 15. Eight digits fill 32 bits exactly, so cp cannot overflow.
        cp = cp * 16 + static_cast<std::uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail(at, "escape of an invalid code point");
      velkaris::text::append_utf8(out, cp);
      return;
    }
    default:
      fail(at, "invalid escape sequence");
  }
}

// A one-line basic string; true when it holds no escape and no tab (it reads back from its content).
bool Parser::basic_string(std::string& out) {
  out.clear();
  ++p_;
  // Plain text is copied in stretches: run marks where the current one began, and it is flushed at
  // an escape and at the closing quote.
  std::size_t run = p_;
  bool plain = true;
  for (;;) {
    if (eof()) fail(p_, "unterminated string");
    const char c = s_[p_];
    if (c == '"') {
      out.append(s_.substr(run, p_ - run));
      ++p_;
      return plain;
    }
    if (c == '\\') {
      out.append(s_.substr(run, p_ - run));
      escape(out);
      run = p_;
      plain = false;
      continue;
    }
    if (c == '\t') {
      plain = false;
    } else if (c == '\n' || c == '\r') {
      fail(p_, "line end in a string");
    } else if (is_control(c)) {
      fail(p_, "control character in a string");
    }
    ++p_;
  }
}

// At a run of `quote` inside a multi-line string: true when the run closes the string (up to two
// quotes of it still belong to the content, which ends at `end`); p_ moves past the run.
bool Parser::closes(char quote, std::size_t& end) {
  std::size_t quotes = 0;
  while (peek(quotes) == quote) ++quotes;
  // Three quotes close the string and at most two more can be content, so a run of six or more has
  // no valid reading.
  if (quotes > 5) fail(p_, "too many quotes at the end of a multi-line string");
  // The last three quotes are the closing ones. A run of five gives end = p_ + 2, so two quotes
  // stay in the string; a run of three gives end = p_.
  end = p_ + quotes - std::min<std::size_t>(quotes, 3);
  p_ += quotes;
  return quotes >= 3;
}

// One byte of a multi-line string's content: line ends (LF or CRLF) and tabs pass, other control
// characters do not.
void Parser::multiline_byte() {
  const char c = s_[p_];
  if (c == '\r') {
    if (peek(1) != '\n') fail(p_, "carriage return without line feed");
    // Stepped over together and not converted: a CRLF stays in the content as it was written.
    p_ += 2;
    return;
  }
  if (c != '\n' && is_control(c)) fail(p_, "control character in a string");
  ++p_;
}

void Parser::multiline_basic_string(std::string& out) {
  out.clear();
  p_ += 3;
  newline();  // a line end right after the opening quotes is not part of the string
  std::size_t run = p_;
  for (;;) {
    if (eof()) fail(p_, "unterminated multi-line string");
    const char c = s_[p_];
    if (c == '"') {
      std::size_t end = 0;
      if (closes('"', end)) {
        out.append(s_.substr(run, end - run));
        return;
      }
      // One or two quotes are content. p_ is already past them and run was not moved, so they are
      // copied with the text around them.
      continue;
    }
    if (c == '\\') {
      out.append(s_.substr(run, p_ - run));
      // White space may stand between the backslash and the line end, so k looks past it while p_
      // stays on the backslash, where escape() expects it if no line end follows.
      std::size_t k = p_ + 1;
      while (k < s_.size() && is_ws(s_[k])) ++k;
      if (k < s_.size() && (s_[k] == '\n' || s_[k] == '\r')) {
        // A line-ending backslash swallows the line end and the white space after it.
        p_ = k;
        // Goes round once per line, so blank lines after the backslash vanish as well.
        for (;;) {
          skip_ws();
          if (!newline()) break;
        }
      } else {
        escape(out);
      }
      run = p_;
      continue;
    }
    multiline_byte();
  }
}

void Parser::literal_string(std::string& out) {
  ++p_;
  const std::size_t start = p_;
  for (;;) {
    if (eof()) fail(p_, "unterminated string");
    const char c = s_[p_];
    if (c == '\'') break;
    if (c == '\n' || c == '\r') fail(p_, "line end in a string");
    if (is_control(c)) fail(p_, "control character in a string");
    ++p_;
  }
  // Backslashes mean nothing in a literal string, so the content is a plain slice of the text.
  out.assign(s_.substr(start, p_ - start));
  ++p_;
}

void Parser::multiline_literal_string(std::string& out) {
  p_ += 3;
  newline();
  // Taken after newline(), so a line end right behind the opening quotes is left out.
  const std::size_t start = p_;
  for (;;) {
    if (eof()) fail(p_, "unterminated multi-line string");
    if (s_[p_] == '\'') {
      std::size_t end = 0;
      if (closes('\'', end)) {
        out.assign(s_.substr(start, end - start));
        return;
      }
      continue;
    }
    multiline_byte();
  }
}

void Parser::number_or_datetime(Value& v) {
  // Dates and times are recognised before number() gets them: it would read 1979-05-27 as 1979
  // with stray text behind it, and refuse 07:32:00 for its leading zero.
  if (digits_at(p_, 4) && peek(4) == '-') return datetime(v);
  if (digits_at(p_, 2) && peek(2) == ':') {
    p_ = time_of_day(p_);
    v.type_ = Type::local_time;
    return;
  }
  number(v);
}

// HH:MM:SS with an optional fraction, from `at`; returns where it ends.
std::size_t Parser::time_of_day(std::size_t at) {
  // Each length test stands before the read it protects, so a text that breaks off in the middle
  // of a time fails here and is not read past its end.
  if (!digits_at(at, 2) || at + 2 >= s_.size() || s_[at + 2] != ':' || !digits_at(at + 3, 2) ||
      at + 5 >= s_.size() || s_[at + 5] != ':' || !digits_at(at + 6, 2)) {
    fail(at, "invalid time (HH:MM:SS expected)");
  }
  const auto two = [&](std::size_t k) { return (s_[k] - '0') * 10 + (s_[k + 1] - '0'); };
  // Seconds go up to 60 to admit a leap second, so 23:59:60 is valid.
  if (two(at) > 23 || two(at + 3) > 59 || two(at + 6) > 60) fail(at, "time out of range");
  std::size_t end = at + 8;
  if (end < s_.size() && s_[end] == '.') {
    ++end;
    if (end >= s_.size() || !is_digit(s_[end])) fail(end, "expected digits after the decimal point");
    while (end < s_.size() && is_digit(s_[end])) ++end;
  }
  return end;
}

void Parser::datetime(Value& v) {
  const std::size_t at = p_;
  if (!digits_at(at + 5, 2) || peek(7) != '-' || !digits_at(at + 8, 2)) fail(at, "invalid date (YYYY-MM-DD expected)");
  const auto number_at = [&](std::size_t k, std::size_t n) {
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s_[k + i] - '0');
    return value;
  };
  const int year = number_at(at, 4), month = number_at(at + 5, 2), day = number_at(at + 8, 2);
  // The month is tested first because days_in_month() must not be called with one outside 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) fail(at, "date out of range");
  p_ = at + 10;
  const char sep = peek();
  // A `T` commits to a time, but a space may just as well be the gap before a comment, so two
  // digits and a colon must follow it. `1979-05-27 # n` is therefore a local date.
  const bool time = sep == 'T' || sep == 't' || (sep == ' ' && digits_at(p_ + 1, 2) && peek(3) == ':');
  if (!time) {
    v.type_ = Type::local_date;
    return;
  }
  p_ = time_of_day(p_ + 1);
  const char zone = peek();
  if (zone == 'Z' || zone == 'z') {
    ++p_;
    v.type_ = Type::offset_datetime;
  } else if (zone == '+' || zone == '-') {
    const std::size_t o = p_ + 1;
    if (!digits_at(o, 2) || o + 2 >= s_.size() || s_[o + 2] != ':' || !digits_at(o + 3, 2)) {
      fail(p_, "invalid time offset (+HH:MM expected)");
    }
    if (number_at(o, 2) > 23 || number_at(o + 3, 2) > 59) fail(p_, "time offset out of range");
    // Past the two digits, the colon and two more digits of the offset.
    p_ = o + 5;
    v.type_ = Type::offset_datetime;
  } else {
    v.type_ = Type::local_datetime;
  }
}

// Digits accepted by `accept`, with single underscores between them, copied to `clean`.
void Parser::digits(bool (*accept)(char), std::string& clean) {
  if (eof() || !accept(s_[p_])) fail(p_, "expected a digit");
  for (;;) {
    clean += s_[p_++];
    if (eof()) return;
    if (s_[p_] == '_') {
      // The character after an underscore must be a digit at once, which refuses both `1__0` and
      // `1_`; `1_000` leaves "1000" in clean.
      if (p_ + 1 >= s_.size() || !accept(s_[p_ + 1])) fail(p_, "an underscore must stand between digits");
      ++p_;
    } else if (!accept(s_[p_])) {
      return;
    }
  }
}

void Parser::number(Value& v) {
  const std::size_t start = p_;
  const char sign = peek();
  if (sign == '+' || sign == '-') ++p_;
  const bool negative = sign == '-';
  // Tested after the sign, so `-inf` and `+nan` are accepted. The sign of a NaN is not kept.
  if (s_.substr(p_, 3) == "inf" || s_.substr(p_, 3) == "nan") {
    const bool inf = s_[p_] == 'i';
    p_ += 3;
    v.type_ = Type::floating;
    v.floating_ = inf ? (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity())
                      : std::numeric_limits<double>::quiet_NaN();
    return;
  }
  // Also the end for text that begins no kind of value at all, hence the general message.
  if (eof() || !is_digit(s_[p_])) fail(start, "expected a value");
  std::string clean;
  const char base = peek(1);
  if (s_[p_] == '0' && (base == 'x' || base == 'o' || base == 'b')) {
    // p_ differs from start exactly when a sign was read, so `+0x1F` is refused like `-0x1F`.
    if (p_ != start) fail(start, "a prefixed integer has no sign");
    p_ += 2;
    int radix = 16;
    if (base == 'x') {
      digits(is_hex, clean);
    } else if (base == 'o') {
      radix = 8;
      digits([](char c) { return c >= '0' && c <= '7'; }, clean);
    } else {
      radix = 2;
      digits([](char c) { return c == '0' || c == '1'; }, clean);
    }
    std::uint64_t magnitude = 0;
    const auto result = std::from_chars(clean.data(), clean.data() + clean.size(), magnitude, radix);
    // Read as unsigned and then limited to the signed range: 0x7FFFFFFFFFFFFFFF is the largest
    // accepted, and one more fails instead of turning negative.
    if (result.ec != std::errc() || magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(start, "integer out of the 64-bit range");
    }
    v.type_ = Type::integer;
    v.integer_ = static_cast<std::int64_t>(magnitude);
    return;
  }
  // A single zero may stand alone or before a dot or exponent, as in `0`, `-0` and `0.5`; `007`
  // and `0_1` are refused.
  if (s_[p_] == '0' && (is_digit(peek(1)) || peek(1) == '_')) fail(start, "leading zeros are not allowed");
  // A plus is left out because from_chars does not take one in front. The minus goes in with the
  // digits, so that -9223372036854775808 can be read although its magnitude alone would not fit.
  if (negative) clean += '-';
  digits(is_digit, clean);
  bool is_float = false;
  if (peek() == '.') {
    ++p_;
    clean += '.';
    digits(is_digit, clean);
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++p_;
    clean += 'e';
    if (peek() == '+' || peek() == '-') clean += s_[p_++];
    // No test for leading zeros applies to the exponent, so `1e06` is valid.
    digits(is_digit, clean);
    is_float = true;
  }
  if (is_float) {
    v.type_ = Type::floating;
    const auto result = std::from_chars(clean.data(), clean.data() + clean.size(), v.floating_);
    // from_chars leaves its target unchanged when out of range, so strtod supplies the nearest
    // result: infinity for 1e400, zero for 1e-400.
    if (result.ec == std::errc::result_out_of_range) v.floating_ = std::strtod(clean.c_str(), nullptr);
    return;
  }
  const auto result = std::from_chars(clean.data(), clean.data() + clean.size(), v.integer_);
  if (result.ec != std::errc()) fail(start, "integer out of the 64-bit range");
  v.type_ = Type::integer;
}

Result<Document> Document::parse(std::string_view text) { return Parser(text).run(); }

}  // namespace velkaris::toml
