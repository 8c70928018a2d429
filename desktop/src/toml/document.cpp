// The document's items: values, tables with their key index, and the constructors of new content.

#include "toml/document.hpp"

#include "toml/compound.hpp"

#include <functional>
#include <utility>

namespace velkaris::toml {

// ---- Value ----

Value::Value() = default;
// Defined here, where detail::Compound is complete; the header only declares it, and the
// unique_ptr needs the full type to delete it.
Value::~Value() = default;

// Deep copy: the compound and the decor are cloned, and cloning a compound copies its elements and
// table through this constructor in turn. No two values share a node, so editing a copy leaves the
// source alone.
Value::Value(const Value& other)
    : written_(other.written_),
      text_(other.text_),
      integer_(other.integer_),
      floating_(other.floating_),
      compound_(other.compound_ ? std::make_unique<detail::Compound>(*other.compound_) : nullptr),
      decor_(other.decor_ ? std::make_unique<Decor>(*other.decor_) : nullptr),
      prefix_length_(other.prefix_length_),
      raw_length_(other.raw_length_),
      begin_(other.begin_),
      end_(other.end_),
      type_(other.type_),
      boolean_(other.boolean_),
      read_(other.read_),
      raw_kept_(other.raw_kept_) {}

// Moving takes compound_ but leaves type_ as it was, so a moved-from array must be assigned again
// before as_array or as_table is called on it.
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(Value&& other) noexcept = default;

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is finished before anything here changes: a failed allocation leaves this value
    // intact, and `other` may be an element inside this value's own array, which the move then
    // destroys.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

const std::string* Value::as_string() const { return type_ == Type::string ? &text_ : nullptr; }

std::optional<std::int64_t> Value::as_integer() const {
  if (type_ != Type::integer) return std::nullopt;
  return integer_;
}

std::optional<double> Value::as_float() const {
  if (type_ != Type::floating) return std::nullopt;
  return floating_;
}

std::optional<bool> Value::as_bool() const {
  if (type_ != Type::boolean) return std::nullopt;
  return boolean_;
}

// Date-times share text_ with strings, so the type alone tells them apart; as_string gives nullptr
// for a date-time.
const std::string* Value::as_datetime() const {
  switch (type_) {
    case Type::offset_datetime:
    case Type::local_datetime:
    case Type::local_date:
    case Type::local_time:
      return &text_;
    default:
      return nullptr;
  }
}

// A value of type array or inline_table must own a compound, since these accessors dereference it
// unchecked.
std::vector<Value>* Value::as_array() { return type_ == Type::array ? &compound_->elements : nullptr; }
const std::vector<Value>* Value::as_array() const { return type_ == Type::array ? &compound_->elements : nullptr; }
Table* Value::as_table() { return type_ == Type::inline_table ? &compound_->table : nullptr; }
const Table* Value::as_table() const { return type_ == Type::inline_table ? &compound_->table : nullptr; }

Decor Value::current_decor() const {
  if (decor_) return *decor_;
  // Both parts are cut out of written_ by length: " 42 # n" with prefix_length_ 1 and raw_length_
  // 2 gives " " and " # n". A part read as empty becomes an empty string, not an absent one, so it
  // does not fall back to the default.
  if (read_) return Decor{std::string(read_prefix()), std::string(read_suffix())};
  return Decor{};
}

Decor& Value::decor() {
  if (!decor_) decor_ = std::make_unique<Decor>(current_decor());
  return *decor_;
}

const Decor& Value::decor() const {
  if (!decor_) decor_ = std::make_unique<Decor>(current_decor());
  return *decor_;
}

std::optional<Span> Value::span() const {
  if (begin_ == no_offset) return std::nullopt;
  return Span{begin_, end_};
}

void Value::push_back(Value element) {
  if (type_ != Type::array) return;
  std::vector<Value>& elements = compound_->elements;
  Decor& decor = element.decor();
  if (!decor.prefix) {
    // Follow the array's own layout: the spacing of the element before, one space after a comma.
    const auto before = elements.size() >= 2 ? elements.back().current_decor().prefix : std::nullopt;
    decor.prefix = before ? *before : std::string(elements.empty() ? "" : " ");
  }
  if (!elements.empty() && !compound_->trailing_comma && !decor.suffix) {
    // The space before `]` moves behind the new last element.
    Decor& last = elements.back().decor();
    // In `[1, 2 ]` the space belongs to 2; adding 3 hands it over, giving `[1, 2, 3 ]` instead of
    // a space before the new comma. After a trailing comma the text before `]` is kept in the
    // compound's inner, so nothing moves.
    decor.suffix = last.suffix.value_or("");
    last.suffix = "";
  }
  elements.push_back(std::move(element));
}

// ---- Table ----

namespace {

// Tables up to this size are searched directly; larger ones keep a hash index of entry positions.
constexpr std::size_t linear_limit = 8;
// Marks a free slot; index_ holds positions in entries_, so this number can't serve as a position.
constexpr std::uint32_t empty_slot = 0xFFFFFFFFu;

std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

Table::Table() = default;

std::size_t Table::size() const { return entries_.size(); }
bool Table::empty() const { return entries_.empty(); }
std::span<Entry> Table::entries() { return entries_; }
std::span<const Entry> Table::entries() const { return entries_; }
bool Table::contains(std::string_view key) const { return find(key).has_value(); }

// The views point into the entries' own key strings, so they hold only until the table is changed
// or destroyed.
std::vector<std::string_view> Table::keys() const {
  std::vector<std::string_view> keys;
  keys.reserve(entries_.size());
  for (const Entry& entry : entries_) keys.emplace_back(entry.key_);
  return keys;
}

std::optional<std::size_t> Table::find(std::string_view key) const {
  if (index_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].key_ == key) return i;
    }
    return std::nullopt;
  }
  // The index size is a power of two, which lets the mask stand in for a modulo. Probing ends at
  // the first free slot, and there is one because the index is kept at most half full.
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = hash_key(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t at = index_[slot];
    if (at == empty_slot) return std::nullopt;
    if (entries_[at].key_ == key) return at;
  }
}

void Table::rebuild_index() {
  index_.clear();
  if (entries_.size() <= linear_limit) return;
  // The smallest power of two, from 16 up, with at least two slots per entry: 9 entries need 18,
  // so the capacity is 32.
  std::size_t capacity = 16;
  while (capacity < entries_.size() * 2) capacity *= 2;
  index_.assign(capacity, empty_slot);
  const std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = hash_key(entries_[i].key_) & mask;
    while (index_[slot] != empty_slot) slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(i);
  }
}

// Adds without looking for a duplicate, so the caller must have searched first. Growing entries_
// can move the entries, which invalidates references and Item pointers handed out earlier.
Entry& Table::append(std::string_view key) {
  Entry& entry = entries_.emplace_back();
  entry.key_.assign(key);
  if (entries_.size() > linear_limit) {
    // The ninth key builds the index with 32 slots; keys 10 to 16 are added in place, and the 17th
    // would pass half full (34 > 32), so it rebuilds to 64.
    if (index_.empty() || entries_.size() * 2 > index_.size()) {
      rebuild_index();
    } else {
      const std::size_t mask = index_.size() - 1;
      std::size_t slot = hash_key(entry.key_) & mask;
      while (index_[slot] != empty_slot) slot = (slot + 1) & mask;
      index_[slot] = static_cast<std::uint32_t>(entries_.size() - 1);
    }
  }
  return entry;
}

Item* Table::get(std::string_view key) {
  const auto at = find(key);
  return at ? &entries_[*at].item_ : nullptr;
}

const Item* Table::get(std::string_view key) const {
  const auto at = find(key);
  return at ? &entries_[*at].item_ : nullptr;
}

// The item arrives by value, so one copied from this same table survives the entries moving in
// append. The returned reference lasts until the table next gains or loses a key.
Item& Table::insert(std::string_view key, Item item) {
  if (const auto at = find(key)) {
    Item& slot = entries_[*at].item_;
    slot = std::move(item);
    return slot;
  }
  Entry& entry = append(key);
  entry.item_ = std::move(item);
  return entry.item_;
}

std::optional<Item> Table::remove(std::string_view key) {
  const auto at = find(key);
  if (!at) return std::nullopt;
  Item removed = std::move(entries_[*at].item_);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*at));
  // Erasing shifts each later entry down by one, so the stored positions are stale and the index
  // is made anew; at 8 entries or fewer it is dropped and find goes back to scanning.
  rebuild_index();
  return removed;
}

// ---- Item ----

Item::Item() = default;
Item::Item(Value value) : data_(std::move(value)) {}
// A Table holds entries that hold Items again, so the Box breaks the recursion by keeping it on
// the heap. Moving the Item later passes the pointer on and the Table keeps its address.
Item::Item(Table table) : data_(detail::Box<Table>(std::move(table))) {}
Item::Item(ArrayOfTables tables) : data_(detail::Box<ArrayOfTables>(std::move(tables))) {}

Kind Item::kind() const {
  // The cases are the positions in data_'s variant and must follow its order.
  switch (data_.index()) {
    case 1:
      return std::get<Value>(data_).is_inline_table() ? Kind::inline_table : Kind::value;
    case 2:
      return Kind::table;
    case 3:
      return Kind::array_of_tables;
    default:
      return Kind::none;
  }
}

Value* Item::as_value() { return std::get_if<Value>(&data_); }
const Value* Item::as_value() const { return std::get_if<Value>(&data_); }

Table* Item::as_table() {
  auto* box = std::get_if<detail::Box<Table>>(&data_);
  return box ? box->get() : nullptr;
}

const Table* Item::as_table() const {
  const auto* box = std::get_if<detail::Box<Table>>(&data_);
  return box ? box->get() : nullptr;
}

ArrayOfTables* Item::as_array_of_tables() {
  auto* box = std::get_if<detail::Box<ArrayOfTables>>(&data_);
  return box ? box->get() : nullptr;
}

const ArrayOfTables* Item::as_array_of_tables() const {
  const auto* box = std::get_if<detail::Box<ArrayOfTables>>(&data_);
  return box ? box->get() : nullptr;
}

Table* Item::as_table_like() {
  if (Table* table = as_table()) return table;
  Value* value = as_value();
  return value ? value->as_table() : nullptr;
}

const Table* Item::as_table_like() const {
  if (const Table* table = as_table()) return table;
  const Value* value = as_value();
  return value ? value->as_table() : nullptr;
}

const std::string* Item::as_string() const {
  const Value* value = as_value();
  return value ? value->as_string() : nullptr;
}

std::optional<std::int64_t> Item::as_integer() const {
  const Value* value = as_value();
  return value ? value->as_integer() : std::nullopt;
}

std::optional<bool> Item::as_bool() const {
  const Value* value = as_value();
  return value ? value->as_bool() : std::nullopt;
}

Item* Item::get(std::string_view key) {
  Table* table = as_table_like();
  return table ? table->get(key) : nullptr;
}

const Item* Item::get(std::string_view key) const {
  const Table* table = as_table_like();
  return table ? table->get(key) : nullptr;
}

Item* Item::find(std::span<const std::string_view> path) {
  Item* at = this;
  for (std::string_view key : path) {
    at = at->get(key);
    // get gives nullptr for an absent key and also when the item is a scalar, an array or an array
    // of tables, so each step is checked before the next one dereferences it.
    if (at == nullptr) return nullptr;
  }
  return at;
}

const Item* Item::find(std::span<const std::string_view> path) const {
  const Item* at = this;
  for (std::string_view key : path) {
    at = at->get(key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

void Item::assign(Value value) {
  if (Value* old = as_value()) {
    // Taken before the move below, which overwrites the old decor. The new value's own decor is
    // discarded: assigning 2 to `x = 1 # n` gives `x = 2 # n`.
    value.decor_ = std::make_unique<Decor>(old->current_decor());
    *old = std::move(value);
    return;
  }
  data_ = std::move(value);
}

// ---- New content ----

Value text(std::string_view content) {
  // Like the other values built below, this one leaves read_ false and begin_ at no_offset, so it
  // has default decor and no span.
  Value value;
  value.type_ = Type::string;
  value.text_ = std::string(content);
  return value;
}

Value integer(std::int64_t number) {
  Value value;
  value.type_ = Type::integer;
  value.integer_ = number;
  return value;
}

Value floating(double number) {
  Value value;
  value.type_ = Type::floating;
  value.floating_ = number;
  return value;
}

Value boolean(bool flag) {
  Value value;
  value.type_ = Type::boolean;
  value.boolean_ = flag;
  return value;
}

Value array() {
  Value value;
  value.type_ = Type::array;
  // Even an empty array needs its compound, because as_array and push_back dereference it.
  value.compound_ = std::make_unique<detail::Compound>();
  return value;
}

Item table() { return Item(Table()); }

Item implicit_table() {
  Table table;
  table.set_implicit(true);
  return Item(std::move(table));
}

Item inline_table() {
  Value value;
  value.type_ = Type::inline_table;
  value.compound_ = std::make_unique<detail::Compound>();
  return Item(std::move(value));
}

Item array_of_tables() { return Item(ArrayOfTables{}); }

// ---- Document ----

Document::Document() : root_(Table()), newline_("\n") {}

// Relies on root_ holding a standard table, as the constructor sets it; code that replaces the
// item through root() must keep that kind, or this dereferences null.
Table& Document::table() { return *root_.as_table(); }
const Table& Document::table() const { return *root_.as_table(); }

}  // namespace velkaris::toml
