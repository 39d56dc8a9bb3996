// The strict JSON reader.
//
// A document is read in two steps. The first checks its syntax in one pass and builds
// nothing, so that every syntax error is found, with its position, before any value is made.
// The second reads values from text now known to be sound: a record walks its own level,
// reads the keys it declares and steps over the rest, so that a document holds no more memory
// than its text and what its types keep.
//
// Index of this file:
//   Values and the reader's access to them
//   Limits, whitespace and escapes
//   The syntax check
//   Stepping through checked text
//   Writing helpers
//   Values read from their text
//   Parsing
//   Messages and reading the basic types
//   Writing a value back
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <fmt/format.h>
#include <utility>

#include "core/text.h"

namespace movarin::json {

// [SECTION] Values and the reader's access to them

// Builds and takes apart values for the reader; the one friend of Value.
struct ValueAccess {
  static Value::Kind kind_of(char first) {
    switch (first) {
      case '{':
        return Value::Kind::Object;
      case '[':
        return Value::Kind::Array;
      case '"':
        return Value::Kind::String;
      case 't':
      case 'f':
        return Value::Kind::Boolean;
      case 'n':
        return Value::Kind::Null;
      default:
        return Value::Kind::Number;
    }
  }

  static Value make(std::string_view span, Position position, const char* handed_over,
                    std::shared_ptr<const std::string> owner) {
    Value value;
    value.owner_ = std::move(owner);
    value.span_ = span;
    value.handed_over_ = handed_over;
    value.position_ = position;
    value.kind_ = kind_of(span.front());
    return value;
  }

  // A value inside `parent`, sharing its text.
  static Value child(const Value& parent, std::string_view span, Position position) {
    return make(span, position, parent.handed_over_, parent.owner_);
  }

  // The value with a copy of its own text, positions kept, unless it holds just that already.
  static Value kept(const Value& value) {
    const std::string_view span = value.span_;
    if (span.empty()) return value;
    if (value.owner_ && span.data() == value.owner_->data() && span.size() == value.owner_->size())
      return value;
    auto copy = std::make_shared<const std::string>(span);
    const char* handed_over = nullptr;
    if (value.handed_over_ >= span.data() && value.handed_over_ < span.data() + span.size()) {
      handed_over = copy->data() + (value.handed_over_ - span.data());
    }
    const std::string_view copied = *copy;
    return make(copied, value.position_, handed_over, std::move(copy));
  }

  static std::string_view span(const Value& value) { return value.span_; }
  static const char* handed_over(const Value& value) { return value.handed_over_; }
};

namespace {

// [SECTION] Limits, whitespace and escapes

// Deep enough for every document of the agent, shallow enough that hostile input cannot
// exhaust the stack.
constexpr int kMaxDepth = 128;

bool is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

unsigned hex4(const char* digits) {
  unsigned code = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = digits[i];
    const unsigned digit = c <= '9'   ? static_cast<unsigned>(c - '0')
                           : c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                      : static_cast<unsigned>(c - 'a' + 10);
    code = code * 16 + digit;
  }
  return code;
}

// The content of a checked string (between its quotes) with its escapes resolved.
std::string decode_string(std::string_view content) {
  std::string out;
  std::size_t next = content.find('\\');
  if (next == std::string_view::npos) return std::string(content);
  out.reserve(content.size());
  std::size_t from = 0;
  while (next != std::string_view::npos) {
    out.append(content.substr(from, next - from));
    const char* escape = content.data() + next + 1;
    from = next + 2;
    switch (*escape) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        char32_t code = hex4(escape + 1);
        from = next + 6;
        if (code >= 0xd800 && code <= 0xdbff) {
          code = 0x10000 + ((code - 0xd800) << 10) + (hex4(escape + 7) - 0xdc00);
          from = next + 12;
        }
        append_utf8(out, code);
        break;
      }
      default:  // the quote, the backslash and the slash stand for themselves
        out += *escape;
    }
    next = content.find('\\', from);
  }
  out.append(content.substr(from));
  return out;
}

// [SECTION] The syntax check

// The syntax check: the first step, which builds nothing but the elements it streams.
class Checker {
 public:
  explicit Checker(std::string_view text, std::string_view stream_key = {},
                   const ElementSink* sink = nullptr)
      : text_(text), stream_key_(stream_key), sink_(sink) {}

  // The document's value, referring to the text.
  std::expected<Value, std::string> document() {
    skip_whitespace();
    if (at_end()) return error("EOF while parsing a value");
    const std::size_t start = offset_;
    const Position position = position_;
    if (auto checked = check_value(0); !checked) return std::unexpected(std::move(checked.error()));
    const std::size_t stop = offset_;
    skip_whitespace();
    if (!at_end()) return error("trailing characters");
    return ValueAccess::make(text_.substr(start, stop - start), position, handed_over_, nullptr);
  }

 private:
  using Checked = std::expected<void, std::string>;

  bool at_end() const { return offset_ >= text_.size(); }
  char peek() const { return text_[offset_]; }

  void advance() {
    if (text_[offset_] == '\n') {
      ++position_.line;
      position_.column = 1;
    } else {
      ++position_.column;
    }
    ++offset_;
  }

  std::unexpected<std::string> error(std::string_view message) const {
    return std::unexpected(error_at(message, position_));
  }

  void skip_whitespace() {
    while (!at_end() && is_whitespace(peek())) advance();
  }

  // `sink`, when given, takes the elements of the value if it is an array.
  Checked check_value(int depth, const ElementSink* sink = nullptr) {
    if (at_end()) return error("EOF while parsing a value");
    switch (peek()) {
      case '{':
        return check_object(depth);
      case '[':
        return check_array(depth, sink);
      case '"':
        return check_string();
      case 't':
        return check_literal("true");
      case 'f':
        return check_literal("false");
      case 'n':
        return check_literal("null");
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return check_number();
        return error("expected value");
    }
  }

  Checked check_literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return error("EOF while parsing a value");
      if (peek() != expected) return error("expected value");
      advance();
    }
    return {};
  }

  Checked check_number() {
    auto digits = [&] {
      std::size_t count = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        ++count;
      }
      return count;
    };
    if (peek() == '-') advance();
    if (at_end()) return error("EOF while parsing a value");
    if (peek() == '0') {
      advance();
      if (!at_end() && peek() >= '0' && peek() <= '9') return error("invalid number");
    } else if (digits() == 0) {
      return error("invalid number");
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (digits() == 0) return error(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (digits() == 0) return error(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    return {};
  }

  std::expected<unsigned, std::string> check_hex4() {
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return error("EOF while parsing a string");
      char c = peek();
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return error("invalid escape");
      }
      code = code * 16 + digit;
      advance();
    }
    return code;
  }

  Checked check_escape() {
    advance();  // the backslash
    if (at_end()) return error("EOF while parsing a string");
    switch (peek()) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        advance();
        return {};
      case 'u': {
        advance();
        auto high = check_hex4();
        if (!high) return std::unexpected(std::move(high.error()));
        if (*high >= 0xdc00 && *high <= 0xdfff) {
          return error("lone trailing surrogate in hex escape");
        }
        if (*high >= 0xd800 && *high <= 0xdbff) {
          if (at_end() || peek() != '\\') return error("lone leading surrogate in hex escape");
          advance();
          if (at_end() || peek() != 'u') return error("lone leading surrogate in hex escape");
          advance();
          auto low = check_hex4();
          if (!low) return std::unexpected(std::move(low.error()));
          if (*low < 0xdc00 || *low > 0xdfff) return error("lone leading surrogate in hex escape");
        }
        return {};
      }
      default:
        return error("invalid escape");
    }
  }

  Checked check_string() {
    advance();  // the opening quote
    const std::size_t start = offset_;
    bool beyond_ascii = false;
    while (true) {
      if (at_end()) return error("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') break;
      if (c < 0x20) {
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        if (auto escape = check_escape(); !escape) return escape;
        continue;
      }
      beyond_ascii |= c >= 0x80;
      // A line break is a control character: none is inside a string.
      ++offset_;
      ++position_.column;
    }
    const std::string_view content = text_.substr(start, offset_ - start);
    advance();
    // Escapes are ASCII and stand for whole characters, so the content with its escapes
    // resolved is valid UTF-8 exactly when the text between the quotes is.
    if (beyond_ascii && !is_valid_utf8(content)) return error("invalid unicode code point");
    return {};
  }

  Checked check_array(int depth, const ElementSink* sink) {
    if (depth >= kMaxDepth) return error("recursion limit exceeded");
    if (sink != nullptr) handed_over_ = text_.data() + offset_;
    advance();
    skip_whitespace();
    if (!at_end() && peek() == ']') {
      advance();
      return {};
    }
    while (true) {
      skip_whitespace();
      const std::size_t start = offset_;
      const Position position = position_;
      if (auto item = check_value(depth + 1); !item) return item;
      if (sink != nullptr) {
        (*sink)(
            ValueAccess::make(text_.substr(start, offset_ - start), position, nullptr, nullptr));
      }
      skip_whitespace();
      if (at_end()) return error("EOF while parsing a list");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') {
        advance();
        return {};
      }
      return error("expected `,` or `]`");
    }
  }

  Checked check_object(int depth) {
    if (depth >= kMaxDepth) return error("recursion limit exceeded");
    advance();
    skip_whitespace();
    if (!at_end() && peek() == '}') {
      advance();
      return {};
    }
    while (true) {
      skip_whitespace();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() != '"') return error("key must be a string");
      const std::size_t key_start = offset_;
      if (auto key = check_string(); !key) return key;
      const std::string_view key_content = text_.substr(key_start + 1, offset_ - key_start - 2);
      skip_whitespace();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() != ':') return error("expected `:`");
      advance();
      skip_whitespace();
      // Only the first member of that name is streamed; a repeat is checked as any other.
      const ElementSink* streamed = nullptr;
      if (depth == 0 && sink_ != nullptr && decode_string(key_content) == stream_key_) {
        streamed = std::exchange(sink_, nullptr);
      }
      if (auto item = check_value(depth + 1, streamed); !item) return item;
      skip_whitespace();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == '}') {
        advance();
        return {};
      }
      return error("expected `,` or `}`");
    }
  }

  std::string_view text_;
  std::string_view stream_key_;
  const ElementSink* sink_;
  const char* handed_over_ = nullptr;
  std::size_t offset_ = 0;
  Position position_;
};

// [SECTION] Stepping through checked text

// Steps through a string at `p`, its opening quote, in checked text; returns what follows it.
const char* past_string(const char* p) {
  ++p;
  while (*p != '"') p += *p == '\\' ? 2 : 1;
  return p + 1;
}

// Steps through the array or object at `p` in checked text; returns what follows it.
// `on_line_break` sees each line break inside it.
template <class OnLineBreak>
const char* past_container(const char* p, OnLineBreak on_line_break) {
  int depth = 0;
  do {
    const char c = *p;
    if (c == '"') {
      p = past_string(p);
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == '\n') {
      on_line_break(p);
    }
    ++p;
  } while (depth > 0);
  return p;
}

// Walks the level below an array or object of checked text, one element or member at a time,
// keeping the line and column of where it is.
class Walker {
 public:
  explicit Walker(const Value& container)
      : container_(container),
        begin_(ValueAccess::span(container).data()),
        at_(begin_ + 1),
        close_(begin_ + ValueAccess::span(container).size() - 1),
        line_(container.position().line),
        column_base_(static_cast<std::ptrdiff_t>(container.position().column)) {
    if (begin_ == ValueAccess::handed_over(container)) at_ = close_;  // reads as empty
  }

  // The next element: its text and where it starts. False at the end.
  bool next_item(std::string_view& span, Position& position) {
    skip_whitespace();
    if (at_ >= close_) return false;
    position = here();
    span = next_value();
    return true;
  }

  // The next member: its key's content between the quotes, where the key starts, and its
  // value as next_item gives it. False at the end.
  bool next_member(std::string_view& key, Position& key_position, std::string_view& span,
                   Position& position) {
    skip_whitespace();
    if (at_ >= close_) return false;
    key_position = here();
    const char* key_start = at_;
    at_ = past_string(at_);
    key = std::string_view(key_start + 1, static_cast<std::size_t>(at_ - key_start - 2));
    skip_whitespace();
    ++at_;  // the colon
    skip_whitespace();
    position = here();
    span = next_value();
    return true;
  }

  Value make(std::string_view span, Position position) const {
    return ValueAccess::child(container_, span, position);
  }

 private:
  Position here() const { return {line_, static_cast<std::size_t>((at_ - begin_) + column_base_)}; }

  void line_break(const char* at) {
    ++line_;
    column_base_ = -(at - begin_);  // the character after `at` is in column 1
  }

  void skip_whitespace() {
    while (at_ < close_ && is_whitespace(*at_)) {
      if (*at_ == '\n') line_break(at_);
      ++at_;
    }
  }

  // Steps over the value at the current place and the comma after it; returns its text.
  std::string_view next_value() {
    const char* start = at_;
    if (*at_ == '"') {
      at_ = past_string(at_);
    } else if (*at_ == '[' || *at_ == '{') {
      at_ = past_container(at_, [this](const char* at) { line_break(at); });
    } else {
      while (at_ < close_ && !is_whitespace(*at_) && *at_ != ',' && *at_ != ']' && *at_ != '}') {
        ++at_;
      }
    }
    const std::string_view span(start, static_cast<std::size_t>(at_ - start));
    skip_whitespace();
    if (at_ < close_ && *at_ == ',') ++at_;
    return span;
  }

  const Value& container_;
  const char* begin_;
  const char* at_;
  const char* close_;
  std::size_t line_;
  std::ptrdiff_t column_base_;  // the column of the text's first character on the current line
};

// [SECTION] Writing helpers

bool is_integer_literal(std::string_view literal) {
  return literal.find_first_of(".eE") == std::string_view::npos;
}

void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The parser keeps its failures as bare messages; they enter the program's form here.
Result<Value> checked(std::string_view text, std::string_view stream_key = {},
                      const ElementSink* sink = nullptr) {
  // Allocation is the one thing left that can throw here; it must not escape a reader.
  try {
    auto document = Checker(text, stream_key, sink).document();
    if (!document) return fail(std::move(document.error()));
    return std::move(*document);
  } catch (const std::exception& error) {
    return fail(fmt::format("unable to parse: {}", error.what()));
  }
}

}  // namespace

// [SECTION] Values read from their text

Position Value::end() const {
  Position last = position_;
  if (span_.empty()) return last;
  const std::size_t line_break = span_.rfind('\n');
  if (line_break == std::string_view::npos) {
    last.column += span_.size() - 1;
    return last;
  }
  last.line += static_cast<std::size_t>(std::count(span_.begin(), span_.end(), '\n'));
  last.column = span_.size() - 1 - line_break;
  return last;
}

std::string Value::text() const {
  if (kind_ == Kind::String) return decode_string(span_.substr(1, span_.size() - 2));
  if (kind_ == Kind::Number) return std::string(span_);
  return {};
}

std::vector<Value> Value::items() const {
  std::vector<Value> items;
  if (kind_ != Kind::Array) return items;
  Walker walker(*this);
  std::string_view span;
  Position position;
  while (walker.next_item(span, position)) items.push_back(walker.make(span, position));
  return items;
}

std::vector<Member> Value::members() const {
  std::vector<Member> members;
  if (kind_ != Kind::Object) return members;
  Walker walker(*this);
  std::string_view key;
  Position key_position;
  std::string_view span;
  Position position;
  while (walker.next_member(key, key_position, span, position)) {
    members.push_back({decode_string(key), key_position, walker.make(span, position)});
  }
  return members;
}

// [SECTION] Parsing

Result<Value> parse(std::string_view text) {
  auto document = checked(text);
  if (!document) return document;
  try {
    return ValueAccess::kept(*document);
  } catch (const std::exception& error) {
    return fail(fmt::format("unable to parse: {}", error.what()));
  }
}

Result<Value> parse_in_place(std::string_view text) {
  return checked(text);
}

Result<Value> parse_streaming(std::string_view text, std::string_view key,
                              const ElementSink& sink) {
  return checked(text, key, &sink);
}

// [SECTION] Messages and reading the basic types

std::string error_at(std::string_view message, Position position) {
  return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Boolean:
      return fmt::format("boolean `{}`", value.boolean());
    case Value::Kind::Number:
      return fmt::format("{} `{}`",
                         is_integer_literal(value.source()) ? "integer" : "floating point",
                         value.source());
    case Value::Kind::String:
      return fmt::format("string {}", quote(value.text()));
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return error_at(fmt::format("invalid type: {}, expected {}", describe(value), expected),
                  value.position());
}

Result<void> read_json(const Value& value, std::string& out) {
  if (value.kind() != Value::Kind::String) return fail(invalid_type(value, "a string"));
  out = value.text();
  return {};
}

Result<void> read_json(const Value& value, std::uint64_t& out) {
  const std::string_view literal = value.source();
  if (value.kind() != Value::Kind::Number || !is_integer_literal(literal) ||
      literal.front() == '-') {
    if (value.kind() == Value::Kind::Number && is_integer_literal(literal)) {
      return fail(error_at(fmt::format("invalid value: integer `{}`, expected u64", literal),
                           value.position()));
    }
    return fail(invalid_type(value, "u64"));
  }
  const char* first = literal.data();
  const char* last = first + literal.size();
  auto [end, code] = std::from_chars(first, last, out);
  if (code != std::errc() || end != last) {
    return fail(error_at("number out of range", value.position()));
  }
  return {};
}

Result<void> read_json(const Value& value, bool& out) {
  if (value.kind() != Value::Kind::Boolean) return fail(invalid_type(value, "a boolean"));
  out = value.boolean();
  return {};
}

Result<void> read_json(const Value& value, Value& out) {
  out = ValueAccess::kept(value);
  return {};
}

std::optional<Value> find_member(const Value& value, std::string_view key) {
  if (value.kind() != Value::Kind::Object) return std::nullopt;
  Walker walker(value);
  std::string_view member_key;
  Position key_position;
  std::string_view span;
  Position position;
  std::optional<Value> found;
  while (walker.next_member(member_key, key_position, span, position)) {
    const bool plain = member_key.find('\\') == std::string_view::npos;
    if (plain ? member_key == key : decode_string(member_key) == key) {
      found = walker.make(span, position);
    }
  }
  return found;
}

// [SECTION] Writing a value back

std::string write_value(const Value& value) {
  const std::string_view span = ValueAccess::span(value);
  if (span.empty()) return "null";
  const char* handed_over = ValueAccess::handed_over(value);
  std::string out;
  out.reserve(span.size());
  const char* at = span.data();
  const char* end = at + span.size();
  while (at < end) {
    const char c = *at;
    if (c == '"') {
      const char* start = at;
      at = past_string(at);
      const std::string_view content(start + 1, static_cast<std::size_t>(at - start - 2));
      if (content.find('\\') == std::string_view::npos) {
        // Checked content without escapes holds nothing that needs one.
        out += '"';
        out += content;
        out += '"';
      } else {
        write_string(out, decode_string(content));
      }
    } else if (at == handed_over) {
      out += "[]";
      at = past_container(at, [](const char*) {});
    } else {
      if (!is_whitespace(c)) out += c;
      ++at;
    }
  }
  return out;
}

Result<void> for_each_item(const Value& array,
                           const std::function<Result<void>(const Value& item)>& each) {
  if (array.kind() != Value::Kind::Array) return {};
  Walker walker(array);
  std::string_view span;
  Position position;
  while (walker.next_item(span, position)) {
    if (auto status = each(walker.make(span, position)); !status) return status;
  }
  return {};
}

Result<void> read_object(const Value& value, std::string_view type_name,
                         std::initializer_list<Field> fields) {
  if (value.kind() != Value::Kind::Object) {
    return fail(invalid_type(value, fmt::format("struct {}", type_name)));
  }
  std::vector<bool> seen(fields.size(), false);
  Walker walker(value);
  std::string_view raw_key;
  Position key_position;
  std::string_view span;
  Position position;
  std::string decoded;
  while (walker.next_member(raw_key, key_position, span, position)) {
    std::string_view key = raw_key;
    if (raw_key.find('\\') != std::string_view::npos) {
      decoded = decode_string(raw_key);
      key = decoded;
    }
    std::size_t index = 0;
    for (const Field& f : fields) {
      if (f.name == key) break;
      ++index;
    }
    if (index == fields.size()) continue;  // undeclared keys are stepped over, never built
    if (seen[index]) {
      return fail(error_at(fmt::format("duplicate field `{}`", key), key_position));
    }
    seen[index] = true;
    const Field& f = fields.begin()[index];
    if (auto status = f.read(walker.make(span, position), f.target); !status) return status;
  }
  std::size_t index = 0;
  for (const Field& f : fields) {
    if (f.required && !seen[index]) {
      return fail(error_at(fmt::format("missing field `{}`", f.name), value.end()));
    }
    ++index;
  }
  return {};
}

}  // namespace movarin::json
