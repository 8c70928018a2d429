#pragma once
// The format-preserving TOML document: a lossless tree of items over a TOML 1.0 text.
//
// Every item keeps its decor (the text before and after it) and its text as written, so rendering an
// unchanged document gives back the exact bytes it was parsed from (CRLF lines, a missing final
// newline, a leading byte-order mark, comments, blank lines, quoting, dotted keys in any order).
// Edits touch one item and leave the bytes around it alone; new content is written the way a
// careful editor would: `key = value`, `{ a = 1, b = 2 }`, a header line per new table.
//
// A document is a plain value (copying it is a deep copy) owned by one caller at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace velkaris::toml {

// Deepest nesting accepted by the parser: tables, arrays and inline tables inside each other,
// the root table counting as 1. Deeper input is a parse error, never a crash.
inline constexpr std::size_t max_depth = 128;

// What an item holds.
enum class Kind { none, value, table, inline_table, array_of_tables };

// What a value holds. Date-times keep the text they were written with.
enum class Type {
  string,
  integer,
  floating,
  boolean,
  offset_datetime,
  local_datetime,
  local_date,
  local_time,
  array,
  inline_table,
};

// A byte range [begin, end) of the text a document was parsed from (a leading byte-order mark
// included in the count).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The text around an item. An absent part takes the editor's default for where the item stands
// (one space after `=`, nothing after a value; one space inside the braces of an inline table).
// For a value of a key/value line the prefix is the white space after `=` and the suffix the white
// space and comment after the value; for a table the prefix is the lines before its header line
// and the suffix the white space and comment after the header.
struct Decor {
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
};

class Item;
class Table;
class Entry;

namespace detail {

struct Compound;  // the elements of an array, or the table of an inline table

// The end of a line as read: nothing (the end of the text), LF or CRLF.
enum class LineEnd : std::uint8_t { none, lf, crlf };

// An owned pointer that copies what it points to (the tables inside items).
template <class T>
class Box {
 public:
  explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(std::make_unique<T>(*other.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = std::make_unique<T>(*other.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T* get() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace detail

// A scalar, an array or an inline table.
class Value {
 public:
  Value();  // the empty text ""

  Type type() const { return type_; }
  bool is_array() const { return type_ == Type::array; }
  bool is_inline_table() const { return type_ == Type::inline_table; }

  // The decoded content, or none (nullptr) when the value is of another type.
  const std::string* as_string() const;
  std::optional<std::int64_t> as_integer() const;
  std::optional<double> as_float() const;
  std::optional<bool> as_bool() const;
  // A date-time of any of the four kinds, as written (e.g. "1979-05-27 07:32:00Z").
  const std::string* as_datetime() const;
  // The elements of an array, or nullptr.
  std::vector<Value>* as_array();
  const std::vector<Value>* as_array() const;
  // The table of an inline table, or nullptr.
  Table* as_table();
  const Table* as_table() const;

  // Appends an element to an array (nothing for other types), written as `[a, b]` writes it.
  void push_back(Value element);

  // The value's decor (see Decor). The first call, even on a const value, keeps a copy of the decor
  // as read, which edits then change (so a document has one user at a time).
  Decor& decor();
  const Decor& decor() const;

  // Where the value alone (no decor) stood in the parsed text; none for a value made after parsing.
  // Arrays and inline tables span from their opening to their closing bracket.
  std::optional<Span> span() const;

  // The value as it is written, without its decor.
  std::string render() const;

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

 private:
  friend class Parser;
  friend class Renderer;
  friend class Item;
  friend Value text(std::string_view);
  friend Value integer(std::int64_t);
  friend Value floating(double);
  friend Value boolean(bool);
  friend Value array();
  friend Item inline_table();

  static constexpr std::uint32_t no_offset = 0xFFFFFFFFu;

  std::string_view read_prefix() const { return std::string_view(written_).substr(0, prefix_length_); }
  std::string_view read_raw() const { return std::string_view(written_).substr(prefix_length_, raw_length_); }
  std::string_view read_suffix() const { return std::string_view(written_).substr(prefix_length_ + raw_length_); }
  // The decor in force: the one handed out by decor(), else the one read, else the defaults.
  Decor current_decor() const;

  // What was read: the decor before the value, the value as written (left out for arrays, inline
  // tables and strings that read back from their content), and the decor after it.
  std::string written_;
  std::string text_;  // decoded string
  std::int64_t integer_ = 0;
  double floating_ = 0;
  std::unique_ptr<detail::Compound> compound_;
  mutable std::unique_ptr<Decor> decor_;  // made on the first call of decor()
  std::uint32_t prefix_length_ = 0;
  std::uint32_t raw_length_ = 0;
  std::uint32_t begin_ = no_offset;  // span in the parsed text
  std::uint32_t end_ = no_offset;
  Type type_ = Type::string;
  bool boolean_ = false;
  bool read_ = false;      // written_ holds what was read
  bool raw_kept_ = false;  // written_ holds the value as written
};

// A table: standard (with a header line of its own), implicit (no header line while it holds no
// key/value pairs of its own), dotted (written through dotted keys in its parent's block), or the
// table of an inline table. Keys keep their order; lookups are by the decoded key text.
class Table {
 public:
  Table();  // a standard table with its own header line

  bool implicit() const { return implicit_; }
  void set_implicit(bool implicit) { implicit_ = implicit; }
  bool dotted() const { return dotted_; }
  void set_dotted(bool dotted) { dotted_ = dotted; }

  std::size_t size() const;
  bool empty() const;
  // The keys in the order they stand in (for a parsed table, the order of first appearance).
  std::vector<std::string_view> keys() const;
  std::span<Entry> entries();
  std::span<const Entry> entries() const;

  // The item under `key`, or nullptr.
  Item* get(std::string_view key);
  const Item* get(std::string_view key) const;
  bool contains(std::string_view key) const;

  // Puts `item` under `key`. A new key is appended after the table's existing keys; an existing key
  // keeps its place, key text and leading comments while its item is replaced whole (a value gets
  // the default decor, so a comment after the old value is dropped). Returns the stored item.
  Item& insert(std::string_view key, Item item);

  // Removes `key` with its line (the comment lines just above it go too); the other keys keep
  // their order and decor. Returns the removed item, or none when the key was absent.
  std::optional<Item> remove(std::string_view key);

  // The header's decor (see Decor); unused for dotted, implicit and inline tables.
  Decor& decor() { return decor_; }
  const Decor& decor() const { return decor_; }

 private:
  friend class Parser;
  friend class Renderer;
  friend class Document;

  Entry& append(std::string_view key);
  std::optional<std::size_t> find(std::string_view key) const;
  void rebuild_index();

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> index_;  // open-addressing hash of entry positions (large tables)
  std::string header_;                // the header's key text between the brackets, as read
  Decor decor_;
  std::uint32_t order_ = 0;           // reading order of the header line; 0 when none was read
  detail::LineEnd end_ = detail::LineEnd::none;
  bool implicit_ = false;
  bool dotted_ = false;
};

// The tables of an array of tables, in order; each element is a standard table.
struct ArrayOfTables {
  std::vector<Table> tables;
};

// One item of the document: nothing, a value, a standard table, or an array of tables.
class Item {
 public:
  Item();  // nothing
  Item(Value value);
  Item(Table table);
  Item(ArrayOfTables tables);

  Kind kind() const;
  bool is_none() const { return kind() == Kind::none; }
  bool is_value() const { return kind() == Kind::value; }
  bool is_table() const { return kind() == Kind::table; }
  bool is_inline_table() const { return kind() == Kind::inline_table; }
  bool is_array_of_tables() const { return kind() == Kind::array_of_tables; }
  // A standard table or an inline table.
  bool is_table_like() const { return as_table_like() != nullptr; }

  // The held value (an inline table included), or nullptr.
  Value* as_value();
  const Value* as_value() const;
  // The held standard table, or nullptr.
  Table* as_table();
  const Table* as_table() const;
  // The table of a standard table or of an inline table, or nullptr.
  Table* as_table_like();
  const Table* as_table_like() const;
  ArrayOfTables* as_array_of_tables();
  const ArrayOfTables* as_array_of_tables() const;

  // Shorthands for a held value of that type; none otherwise.
  const std::string* as_string() const;
  std::optional<std::int64_t> as_integer() const;
  std::optional<bool> as_bool() const;

  // The item under `key` in a standard or inline table, or nullptr (also for any other kind).
  Item* get(std::string_view key);
  const Item* get(std::string_view key) const;
  // Follows `path` through standard and inline tables; an empty path gives this item.
  Item* find(std::span<const std::string_view> path);
  const Item* find(std::span<const std::string_view> path) const;

  // Replaces the value keeping its decor (the white space and comment around it) when this item
  // holds a value; any other item (a table included) is replaced whole.
  void assign(Value value);

 private:
  friend class Parser;

  std::variant<std::monostate, Value, detail::Box<Table>, detail::Box<ArrayOfTables>> data_;
};

// A key of a table with the item under it.
class Entry {
 public:
  const std::string& key() const { return key_; }
  Item& item() { return item_; }
  const Item& item() const { return item_; }

 private:
  friend class Table;
  friend class Parser;
  friend class Renderer;

  std::string key_;  // decoded
  Item item_;
  // The key/value line as read, up to `=`: the lines before it (blank lines, comments, indentation),
  // the whole key as written (dots included), and the white space before `=`.
  std::string line_;
  std::uint32_t order_ = 0;  // reading order of the line; 0 when it was not read
  detail::LineEnd end_ = detail::LineEnd::none;
  bool read_ = false;  // the line came from the parsed text
};

// New items, written with the editor's defaults when rendered.
Value text(std::string_view content);  // a basic string with the escapes it needs
Value integer(std::int64_t number);
Value floating(double number);
Value boolean(bool flag);
Value array();                // []
Item table();                 // a standard table with its own header line
Item implicit_table();        // a standard table written only through what it holds
Item inline_table();          // {}
Item array_of_tables();

// Whether `bytes` are valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// A parsed TOML document.
class Document {
 public:
  Document();  // the empty document

  // Parses and validates a TOML 1.0 text (UTF-8, optionally after a byte-order mark). Fails with
  // "line L, column C: reason" on any syntax error, invalid UTF-8, duplicate key, table
  // redefinition or nesting deeper than max_depth.
  static Result<Document> parse(std::string_view text);

  // The root table, as an item.
  Item& root() { return root_; }
  const Item& root() const { return root_; }
  Table& table();
  const Table& table() const;

  // The text of the document: the parsed bytes exactly when nothing changed.
  std::string render() const;

 private:
  friend class Parser;
  friend class Renderer;

  Item root_;
  std::string bom_;       // a leading byte-order mark, kept as written
  std::string leading_;   // the whole text of a document without any key or table
  std::string trailing_;  // white space and comments after the last line
  std::string newline_;   // the line end new lines are written with ("\n" or "\r\n")
  std::size_t source_size_ = 0;  // length of the parsed text, to size the rendered one
};

}  // namespace velkaris::toml
