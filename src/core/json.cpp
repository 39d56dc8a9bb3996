// The strict JSON reader.
#include "core/json.h"

#include <charconv>
#include <exception>
#include <fmt/format.h>
#include <utility>

#include "core/text.h"

namespace movarin::json {
namespace {

// Deep enough for every document of the agent, shallow enough that hostile input cannot
// exhaust the stack.
constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text, std::string_view stream_key = {},
                  const ElementSink* sink = nullptr)
      : text_(text), stream_key_(stream_key), sink_(sink) {}

  std::expected<Value, std::string> document() {
    skip_whitespace();
    if (at_end()) return error("EOF while parsing a value");
    auto value = parse_value(0);
    if (!value) return value;
    skip_whitespace();
    if (!at_end()) return error("trailing characters");
    return value;
  }

 private:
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
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) {
      advance();
    }
  }

  // `sink`, when given, takes the elements of the value if it is an array.
  std::expected<Value, std::string> parse_value(int depth, const ElementSink* sink = nullptr) {
    if (at_end()) return error("EOF while parsing a value");
    Value value;
    value.position = position_;
    switch (peek()) {
      case '{':
        return parse_object(std::move(value), depth);
      case '[':
        return parse_array(std::move(value), depth, sink);
      case '"': {
        value.kind = Value::Kind::String;
        auto text = parse_string();
        if (!text) return std::unexpected(std::move(text.error()));
        value.text = std::move(*text);
        return value;
      }
      case 't':
        return parse_literal(std::move(value), "true");
      case 'f':
        return parse_literal(std::move(value), "false");
      case 'n':
        return parse_literal(std::move(value), "null");
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          return parse_number(std::move(value));
        }
        return error("expected value");
    }
  }

  std::expected<Value, std::string> parse_literal(Value value, std::string_view word) {
    for (char expected : word) {
      if (at_end()) return error("EOF while parsing a value");
      if (peek() != expected) return error("expected value");
      advance();
    }
    if (word == "null") {
      value.kind = Value::Kind::Null;
    } else {
      value.kind = Value::Kind::Boolean;
      value.boolean = word == "true";
    }
    return value;
  }

  std::expected<Value, std::string> parse_number(Value value) {
    value.kind = Value::Kind::Number;
    const std::size_t start = offset_;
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
    value.text = std::string(text_.substr(start, offset_ - start));
    return value;
  }

  std::expected<unsigned, std::string> parse_hex4() {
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

  std::expected<std::string, std::string> parse_escape() {
    advance();  // the backslash
    if (at_end()) return error("EOF while parsing a string");
    char c = peek();
    std::string out;
    switch (c) {
      case '"':
        out = "\"";
        break;
      case '\\':
        out = "\\";
        break;
      case '/':
        out = "/";
        break;
      case 'b':
        out = "\b";
        break;
      case 'f':
        out = "\f";
        break;
      case 'n':
        out = "\n";
        break;
      case 'r':
        out = "\r";
        break;
      case 't':
        out = "\t";
        break;
      case 'u': {
        advance();
        auto high = parse_hex4();
        if (!high) return std::unexpected(high.error());
        char32_t code = *high;
        if (code >= 0xdc00 && code <= 0xdfff) return error("lone trailing surrogate in hex escape");
        if (code >= 0xd800 && code <= 0xdbff) {
          if (at_end() || peek() != '\\') return error("lone leading surrogate in hex escape");
          advance();
          if (at_end() || peek() != 'u') return error("lone leading surrogate in hex escape");
          advance();
          auto low = parse_hex4();
          if (!low) return std::unexpected(low.error());
          if (*low < 0xdc00 || *low > 0xdfff) return error("lone leading surrogate in hex escape");
          code = 0x10000 + ((code - 0xd800) << 10) + (*low - 0xdc00);
        }
        append_utf8(out, code);
        return out;
      }
      default:
        return error("invalid escape");
    }
    advance();
    return out;
  }

  std::expected<std::string, std::string> parse_string() {
    advance();  // the opening quote
    std::string out;
    std::size_t run_start = offset_;
    auto flush_run = [&] { out.append(text_.substr(run_start, offset_ - run_start)); };
    while (true) {
      if (at_end()) return error("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        flush_run();
        advance();
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        flush_run();
        auto escaped = parse_escape();
        if (!escaped) return escaped;
        out += *escaped;
        run_start = offset_;
        continue;
      }
      advance();
    }
    if (!is_valid_utf8(out)) return error("invalid unicode code point");
    return out;
  }

  std::expected<Value, std::string> parse_array(Value value, int depth, const ElementSink* sink) {
    if (depth >= kMaxDepth) return error("recursion limit exceeded");
    value.kind = Value::Kind::Array;
    advance();
    skip_whitespace();
    if (!at_end() && peek() == ']') {
      value.end = position_;
      advance();
      return value;
    }
    while (true) {
      skip_whitespace();
      auto item = parse_value(depth + 1);
      if (!item) return item;
      if (sink != nullptr) {
        (*sink)(std::move(*item));
      } else {
        value.items.push_back(std::move(*item));
      }
      skip_whitespace();
      if (at_end()) return error("EOF while parsing a list");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') {
        value.end = position_;
        advance();
        return value;
      }
      return error("expected `,` or `]`");
    }
  }

  std::expected<Value, std::string> parse_object(Value value, int depth) {
    if (depth >= kMaxDepth) return error("recursion limit exceeded");
    value.kind = Value::Kind::Object;
    advance();
    skip_whitespace();
    if (!at_end() && peek() == '}') {
      value.end = position_;
      advance();
      return value;
    }
    while (true) {
      skip_whitespace();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() != '"') return error("key must be a string");
      Member member;
      member.key_position = position_;
      auto key = parse_string();
      if (!key) return std::unexpected(std::move(key.error()));
      member.key = std::move(*key);
      skip_whitespace();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() != ':') return error("expected `:`");
      advance();
      skip_whitespace();
      // Only the first member of that name is streamed; a repeat is parsed as any other.
      const ElementSink* streamed = nullptr;
      if (depth == 0 && sink_ != nullptr && member.key == stream_key_) {
        streamed = std::exchange(sink_, nullptr);
      }
      auto item = parse_value(depth + 1, streamed);
      if (!item) return item;
      member.value = std::move(*item);
      value.members.push_back(std::move(member));
      skip_whitespace();
      if (at_end()) return error("EOF while parsing an object");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == '}') {
        value.end = position_;
        advance();
        return value;
      }
      return error("expected `,` or `}`");
    }
  }

  std::string_view text_;
  std::string_view stream_key_;
  const ElementSink* sink_;
  std::size_t offset_ = 0;
  Position position_;
};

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

void write_to(std::string& out, const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Boolean:
      out += value.boolean ? "true" : "false";
      return;
    case Value::Kind::Number:
      out += value.text;
      return;
    case Value::Kind::String:
      write_string(out, value.text);
      return;
    case Value::Kind::Array: {
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        write_to(out, value.items[i]);
      }
      out += ']';
      return;
    }
    case Value::Kind::Object: {
      out += '{';
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ',';
        write_string(out, value.members[i].key);
        out += ':';
        write_to(out, value.members[i].value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

namespace {

// The parser keeps its failures as bare messages; they enter the program's form here.
Result<Value> parsed(std::expected<Value, std::string> document) {
  if (!document) return fail(std::move(document.error()));
  return std::move(*document);
}

}  // namespace

Result<Value> parse(std::string_view text) {
  // Allocation is the one thing left that can throw here; it must not escape a reader.
  try {
    return parsed(Parser(text).document());
  } catch (const std::exception& error) {
    return fail(fmt::format("unable to parse: {}", error.what()));
  }
}

Result<Value> parse_streaming(std::string_view text, std::string_view key,
                              const ElementSink& sink) {
  try {
    return parsed(Parser(text, key, &sink).document());
  } catch (const std::exception& error) {
    return fail(fmt::format("unable to parse: {}", error.what()));
  }
}

std::string error_at(std::string_view message, Position position) {
  return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Boolean:
      return fmt::format("boolean `{}`", value.boolean);
    case Value::Kind::Number:
      return fmt::format("{} `{}`", is_integer_literal(value.text) ? "integer" : "floating point",
                         value.text);
    case Value::Kind::String:
      return fmt::format("string {}", quote(value.text));
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return error_at(fmt::format("invalid type: {}, expected {}", describe(value), expected),
                  value.position);
}

Result<void> read_json(const Value& value, std::string& out) {
  if (value.kind != Value::Kind::String) return fail(invalid_type(value, "a string"));
  out = value.text;
  return {};
}

Result<void> read_json(const Value& value, std::uint64_t& out) {
  if (value.kind != Value::Kind::Number || !is_integer_literal(value.text) ||
      value.text.front() == '-') {
    if (value.kind == Value::Kind::Number && is_integer_literal(value.text)) {
      return fail(error_at(fmt::format("invalid value: integer `{}`, expected u64", value.text),
                           value.position));
    }
    return fail(invalid_type(value, "u64"));
  }
  const char* first = value.text.data();
  const char* last = first + value.text.size();
  auto [end, code] = std::from_chars(first, last, out);
  if (code != std::errc() || end != last) {
    return fail(error_at("number out of range", value.position));
  }
  return {};
}

Result<void> read_json(const Value& value, bool& out) {
  if (value.kind != Value::Kind::Boolean) return fail(invalid_type(value, "a boolean"));
  out = value.boolean;
  return {};
}

Result<void> read_json(const Value& value, Value& out) {
  out = value;
  return {};
}

const Value* find_member(const Value& value, std::string_view key) {
  if (value.kind != Value::Kind::Object) return nullptr;
  for (auto member = value.members.rbegin(); member != value.members.rend(); ++member) {
    if (member->key == key) return &member->value;
  }
  return nullptr;
}

std::string write_value(const Value& value) {
  std::string out;
  write_to(out, value);
  return out;
}

Result<void> read_object(const Value& value, std::string_view type_name,
                         std::initializer_list<Field> fields) {
  if (value.kind != Value::Kind::Object) {
    return fail(invalid_type(value, fmt::format("struct {}", type_name)));
  }
  std::vector<bool> seen(fields.size(), false);
  for (const Member& member : value.members) {
    std::size_t index = 0;
    for (const Field& f : fields) {
      if (f.name == member.key) break;
      ++index;
    }
    if (index == fields.size()) continue;  // undeclared keys are skipped
    if (seen[index]) {
      return fail(error_at(fmt::format("duplicate field `{}`", member.key), member.key_position));
    }
    seen[index] = true;
    const Field& f = fields.begin()[index];
    if (auto status = f.read(member.value, f.target); !status) return status;
  }
  std::size_t index = 0;
  for (const Field& f : fields) {
    if (f.required && !seen[index]) {
      return fail(error_at(fmt::format("missing field `{}`", f.name), value.end));
    }
    ++index;
  }
  return {};
}

}  // namespace movarin::json
