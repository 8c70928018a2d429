// Rendering: parsed pieces are written back as they were read; new ones get the editor's defaults.
//
// Lines and headers are written in reading order. A parsed line or header keeps the order it was
// read in; a new one is placed right after the last line (or header) of the table it belongs to,
// which is decided here, at render time, so edits never renumber anything.

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "toml/compound.hpp"
#include "toml/document.hpp"
#include "toml/write.hpp"

namespace velkaris::toml {

class Renderer {
 public:
  explicit Renderer(std::string_view newline) : newline_(newline) {}

  std::string document(const Document& doc);
  std::string value(const Value& v) {
    write_value(v);
    return std::move(out_);
  }

 private:
  // Where a line or header goes: parsed ones by the order they were read in; new ones right after
  // the place before them (`sub` breaks the tie, in the order the tree is walked).
  struct Place {
    std::uint64_t index = 0;
    std::uint64_t sub = 0;
    auto operator<=>(const Place&) const = default;
  };
  // A stored key path: `length` reprs starting at `start` in paths_.
  struct Path {
    std::size_t start = 0;
    std::size_t length = 0;
  };
  struct Header {
    const Table* table;
    Place place;
    bool element;  // an element of an array of tables
    Path path;
  };
  struct Leaf {
    const Entry* entry;
    Place place;
    Path path;  // relative to the table whose block holds the line
  };

  Place next_after(Place place) { return Place{place.index, ++counter_}; }
  Path store_path(std::size_t from);
  void write_path(Path path);
  void ensure_line_start();
  bool ends_with_blank_line() const;

  Place visit(const Table& table, Place base, bool element, bool root);
  Place collect(const Table& table, Place cur, std::vector<Leaf>& leaves, std::size_t base, bool in_inline);
  void write_block(const Table& table);
  void write_header(const Header& header);
  void write_item(const Item& item, std::string_view prefix, std::string_view suffix, bool force_suffix);
  void write_value(const Value& v);
  std::string_view line_end(detail::LineEnd end) const;
  static std::optional<std::string_view> prefix_of(const Value& v);
  static std::optional<std::string_view> suffix_of(const Value& v);
  void write_inline(const Table& table, const std::string* inner);
  void write_scalar(const Value& v);

  std::string_view newline_;
  std::string out_;
  std::size_t start_ = 0;  // bytes before the content (the byte-order mark)
  std::uint64_t counter_ = 0;
  std::vector<const std::string*> stack_;  // keys of the walk in progress
  std::vector<const std::string*> paths_;  // stored key paths of new lines and headers
  std::vector<Header> headers_;
};

namespace {

bool needs_own_lines(const Table& table);

// Whether a table holds key/value lines of its own (directly or through dotted keys).
bool own_lines(const Table& table) {
  for (const Entry& entry : table.entries()) {
    if (entry.item().as_value() != nullptr) return true;
    const Table* child = entry.item().as_table();
    if (child != nullptr && child->dotted() && own_lines(*child)) return true;
  }
  return false;
}

// Whether something below the table writes a line or header that shows the table exists.
bool has_children(const Table& table) {
  for (const Entry& entry : table.entries()) {
    if (entry.item().is_table()) return true;
    const ArrayOfTables* tables = entry.item().as_array_of_tables();
    if (tables != nullptr && !tables->tables.empty()) return true;
  }
  return false;
}

// Whether the table gets a header line. An implicit table gets one when it holds lines of its own,
// and also when nothing below it would show that it exists (it never vanishes from the text). A
// dotted table is written through its keys; an empty one gets a header for the same reason.
bool needs_own_lines(const Table& table) {
  if (table.dotted()) return table.empty();
  if (!table.implicit()) return true;
  return own_lines(table) || !has_children(table);
}

}  // namespace

Renderer::Path Renderer::store_path(std::size_t from) {
  Path path{paths_.size(), stack_.size() - from};
  paths_.insert(paths_.end(), stack_.begin() + static_cast<std::ptrdiff_t>(from), stack_.end());
  return path;
}

void Renderer::write_path(Path path) {
  for (std::size_t i = 0; i < path.length; ++i) {
    if (i > 0) out_ += '.';
    out_ += detail::key_repr(*paths_[path.start + i]);
  }
}

std::string_view Renderer::line_end(detail::LineEnd end) const {
  switch (end) {
    case detail::LineEnd::lf:
      return "\n";
    case detail::LineEnd::crlf:
      return "\r\n";
    default:
      return "";
  }
}

// The decor a value was given or read with, one side at a time; none means the default.
std::optional<std::string_view> Renderer::prefix_of(const Value& v) {
  if (v.decor_) return v.decor_->prefix ? std::optional<std::string_view>(*v.decor_->prefix) : std::nullopt;
  if (v.read_) return v.read_prefix();
  return std::nullopt;
}

std::optional<std::string_view> Renderer::suffix_of(const Value& v) {
  if (v.decor_) return v.decor_->suffix ? std::optional<std::string_view>(*v.decor_->suffix) : std::nullopt;
  if (v.read_) return v.read_suffix();
  return std::nullopt;
}

void Renderer::ensure_line_start() {
  if (out_.size() > start_ && out_.back() != '\n') out_ += newline_;
}

bool Renderer::ends_with_blank_line() const {
  const std::string_view text(out_);
  return text.size() > start_ && (text.ends_with("\n\n") || text.ends_with("\n\r\n"));
}

Renderer::Place Renderer::visit(const Table& table, Place base, bool element, bool root) {
  Place cur = base;
  if (!root && (element || needs_own_lines(table))) {
    const bool known = table.order_ != 0;
    const Place at = known ? Place{table.order_, 0} : next_after(base);
    headers_.push_back({&table, at, element, known ? Path{} : store_path(0)});
    cur = std::max(cur, at);
  }
  for (const Entry& entry : table.entries_) {
    stack_.push_back(&entry.key_);
    if (const Table* child = entry.item_.as_table()) {
      cur = std::max(cur, visit(*child, cur, false, false));
    } else if (const ArrayOfTables* tables = entry.item_.as_array_of_tables()) {
      for (const Table& each : tables->tables) cur = std::max(cur, visit(each, cur, true, false));
    }
    stack_.pop_back();
  }
  return cur;
}

Renderer::Place Renderer::collect(const Table& table, Place cur, std::vector<Leaf>& leaves, std::size_t base,
                                  bool in_inline) {
  for (const Entry& entry : table.entries_) {
    stack_.push_back(&entry.key_);
    const Item& item = entry.item_;
    const Table* child = item.as_table();
    bool leaf = item.as_value() != nullptr;
    if (child != nullptr && !child->empty() && (in_inline || child->dotted())) {
      cur = collect(*child, cur, leaves, base, in_inline);
    } else if (in_inline) {
      // Inside an inline table everything is written inline: an empty table as {}, an array of
      // tables as an array of inline tables.
      leaf = leaf || child != nullptr || item.is_array_of_tables();
    }
    if (leaf) {
      const bool known = entry.read_ && entry.order_ != 0;
      const Place at = known ? Place{entry.order_, 0} : next_after(cur);
      leaves.push_back({&entry, at, entry.read_ ? Path{} : store_path(base)});
      cur = std::max(cur, at);
    }
    stack_.pop_back();
  }
  return cur;
}

namespace {

template <class T>
void sort_by_place(std::vector<T>& items) {
  const auto before = [](const T& a, const T& b) { return a.place < b.place; };
  if (!std::is_sorted(items.begin(), items.end(), before)) std::stable_sort(items.begin(), items.end(), before);
}

}  // namespace

void Renderer::write_block(const Table& table) {
  std::vector<Leaf> leaves;
  collect(table, Place{}, leaves, stack_.size(), false);
  sort_by_place(leaves);
  for (const Leaf& leaf : leaves) {
    const Entry& entry = *leaf.entry;
    if (entry.read_) {
      out_ += entry.line_;
    } else {
      ensure_line_start();
      write_path(leaf.path);
      out_ += ' ';
    }
    out_ += '=';
    write_item(entry.item_, " ", "", false);
    out_ += entry.read_ ? line_end(entry.end_) : newline_;
  }
}

void Renderer::write_header(const Header& header) {
  const Table& table = *header.table;
  const bool known = table.order_ != 0;
  if (!known) ensure_line_start();
  if (table.decor_.prefix) {
    out_ += *table.decor_.prefix;
  } else if (out_.size() > start_ && !ends_with_blank_line()) {
    out_ += newline_;  // one blank line before a new header
  }
  out_ += header.element ? "[[" : "[";
  if (known) {
    out_ += table.header_;
  } else {
    write_path(header.path);
  }
  out_ += header.element ? "]]" : "]";
  out_ += table.decor_.suffix.value_or("");
  out_ += known ? line_end(table.end_) : newline_;
}

void Renderer::write_item(const Item& item, std::string_view prefix, std::string_view suffix, bool force_suffix) {
  if (const Value* v = item.as_value()) {
    out_ += prefix_of(*v).value_or(prefix);
    write_value(*v);
    out_ += force_suffix ? suffix : suffix_of(*v).value_or(suffix);
    return;
  }
  out_ += prefix;
  if (const Table* table = item.as_table()) {
    write_inline(*table, nullptr);
  } else if (const ArrayOfTables* tables = item.as_array_of_tables()) {
    out_ += '[';
    for (std::size_t i = 0; i < tables->tables.size(); ++i) {
      if (i > 0) out_ += ", ";
      write_inline(tables->tables[i], nullptr);
    }
    out_ += ']';
  }
  out_ += suffix;
}

void Renderer::write_value(const Value& v) {
  if (v.type_ == Type::inline_table) {
    write_inline(v.compound_->table, &v.compound_->inner);
    return;
  }
  if (v.type_ != Type::array) {
    write_scalar(v);
    return;
  }
  const detail::Compound& c = *v.compound_;
  out_ += '[';
  for (std::size_t i = 0; i < c.elements.size(); ++i) {
    const Value& element = c.elements[i];
    if (i > 0) out_ += ',';
    out_ += prefix_of(element).value_or(i > 0 ? " " : "");
    write_value(element);
    out_ += suffix_of(element).value_or("");
  }
  if (c.trailing_comma && !c.elements.empty()) out_ += ',';
  out_ += c.inner;
  out_ += ']';
}

void Renderer::write_inline(const Table& table, const std::string* inner) {
  std::vector<Leaf> leaves;
  collect(table, Place{}, leaves, stack_.size(), true);
  out_ += '{';
  if (leaves.empty()) {
    if (inner != nullptr) out_ += *inner;
    out_ += '}';
    return;
  }
  sort_by_place(leaves);
  // The space before `}` belongs to the last entry; when that one is new, it takes the space the
  // entry before it had, so `{ a = 1 }` becomes `{ a = 1, b = 2 }`.
  std::string_view closing = " ";
  const Entry* moved = nullptr;
  const Value* last = leaves.back().entry->item_.as_value();
  if (last == nullptr || !suffix_of(*last)) {
    for (auto it = leaves.rbegin(); it != leaves.rend(); ++it) {
      const Value* v = it->entry->item_.as_value();
      if (v != nullptr && suffix_of(*v)) {
        moved = it->entry;
        closing = *suffix_of(*v);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const Entry& entry = *leaves[i].entry;
    if (i > 0) out_ += ',';
    if (entry.read_) {
      out_ += entry.line_;
    } else {
      out_ += ' ';
      write_path(leaves[i].path);
      out_ += ' ';
    }
    out_ += '=';
    write_item(entry.item_, " ", i + 1 == leaves.size() ? closing : "", &entry == moved);
  }
  out_ += '}';
}

void Renderer::write_scalar(const Value& v) {
  if (v.raw_kept_) {
    out_ += v.read_raw();
    return;
  }
  switch (v.type_) {
    case Type::string:
      detail::append_basic_string(out_, v.text_);
      return;
    case Type::integer: {
      char buffer[24];
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, v.integer_);
      out_.append(buffer, result.ptr);
      return;
    }
    case Type::floating:
      out_ += detail::format_float(v.floating_);
      return;
    case Type::boolean:
      out_ += v.boolean_ ? "true" : "false";
      return;
    default:
      return;
  }
}

std::string Renderer::document(const Document& doc) {
  out_.reserve(doc.source_size_ + doc.source_size_ / 8 + 64);
  out_ += doc.bom_;
  start_ = out_.size();
  out_ += doc.leading_;
  const Table& root = doc.table();
  visit(root, Place{}, false, true);
  write_block(root);
  sort_by_place(headers_);
  for (const Header& header : headers_) {
    write_header(header);
    write_block(*header.table);
  }
  out_ += doc.trailing_;
  return std::move(out_);
}

std::string Document::render() const { return Renderer(newline_).document(*this); }

std::string Value::render() const { return Renderer("\n").value(*this); }

}  // namespace velkaris::toml
