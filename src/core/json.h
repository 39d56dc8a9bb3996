// Strict JSON reading for every wire and file type, and the writers.
//
// Reading goes through a reader of our own because the rules are stricter than a general
// JSON library offers: a declared key given twice is an error while undeclared keys may
// repeat, integers are unsigned 64-bit only, and every error names its line and column.
// Writing uses nlohmann::json: records are built as ordered_json (declared field order),
// objects built key by key as json (sorted keys). A value of any shape that came from outside
// stays a parsed Value, written back by write_value: nlohmann::json holds numbers only as
// 64-bit integers or doubles, so a literal such as 1e400 could not survive the trip through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace movarin::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

struct Member;

// One parsed JSON value: a view of its text in the document, which was checked whole before
// any Value was made. Nothing below the value is built until asked for, and then only one
// level: a record reads its declared keys and skips the rest without building them, so that
// a document costs little more than its text whatever it holds. A value holds its text either
// by reference (decode, parse_in_place, parse_streaming: the text must outlive it) or shared
// with the values taken from it (parse, and a value kept by read_json).
class Value {
 public:
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  Value() = default;  // null

  Kind kind() const { return kind_; }
  Position position() const { return position_; }  // where the value starts
  Position end() const;                            // where its last character is
  bool boolean() const { return kind_ == Kind::Boolean && span_.front() == 't'; }
  // A string's content with its escapes resolved, or a number's literal; empty otherwise.
  std::string text() const;
  // The value's JSON text exactly as the document has it.
  std::string_view source() const { return span_; }

  // The elements of an array, or the members of an object in document order, repeats
  // included; empty for other kinds. Each call builds the one level anew: readers of large
  // values walk them with for_each_item and read_object instead.
  std::vector<Value> items() const;
  std::vector<Member> members() const;

 private:
  friend struct ValueAccess;

  std::shared_ptr<const std::string> owner_;  // when the value shares its text
  std::string_view span_;
  // The opening bracket of the one array that parse_streaming handed over: it reads as empty.
  const char* handed_over_ = nullptr;
  Position position_;
  Kind kind_ = Kind::Null;
};

// One member of an object, as `Value::members` lists it.
struct Member {
  std::string key;
  Position key_position;
  Value value;
};

// A failure of parsing or reading is the reader's message with its line and column, alone in
// its chain. The value shares a copy of `text`.
Result<Value> parse(std::string_view text);

// Parses like `parse`, but the value refers to `text` itself, which must outlive it and every
// value taken from it that is not kept by read_json.
Result<Value> parse_in_place(std::string_view text);

// Takes each element of a streamed array as soon as it is parsed, in document order. The
// element refers to the text being parsed.
using ElementSink = std::function<void(Value element)>;

// Parses like `parse_in_place`, except that the elements of the array that is the value of
// the first member named `key` of the top-level object go to `sink` as each is parsed, and
// that array reads as empty in the result (its positions kept): a document that is mostly one
// long list is then never held whole. Syntax errors are the same as parse's, wherever they
// are; the elements before the error have been handed over by then.
Result<Value> parse_streaming(std::string_view text, std::string_view key, const ElementSink& sink);

std::string error_at(std::string_view message, Position position);
std::string describe(const Value& value);  // "null", "string \"x\"", "integer `5`", ...
std::string invalid_type(const Value& value, std::string_view expected);

Result<void> read_json(const Value& value, std::string& out);
Result<void> read_json(const Value& value, std::uint64_t& out);
Result<void> read_json(const Value& value, bool& out);
// Any value, kept as it is: `out` shares a copy of its text alone, never the document's.
Result<void> read_json(const Value& value, Value& out);

// The last member named `key` of an object, as general JSON readers resolve a repeated key;
// none when `value` is not an object or has no such member.
std::optional<Value> find_member(const Value& value, std::string_view key);

// A parsed value as compact JSON: number literals exactly as they were read, members in
// document order, repeats included. Every string of a parsed Value is valid UTF-8, so this
// cannot fail.
std::string write_value(const Value& value);

// Calls `each` on the elements of an array in order, each built only when reached, until one
// fails; that failure is the result.
Result<void> for_each_item(const Value& array,
                           const std::function<Result<void>(const Value& item)>& each);

template <class T>
Result<void> read_json(const Value& value, std::optional<T>& out) {
  if (value.kind() == Value::Kind::Null) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto status = read_json(value, inner); !status) return status;
  out = std::move(inner);
  return {};
}

template <class T>
Result<void> read_json(const Value& value, std::vector<T>& out) {
  if (value.kind() != Value::Kind::Array) return fail(invalid_type(value, "a sequence"));
  out.clear();
  return for_each_item(value, [&out](const Value& item) -> Result<void> {
    T element{};
    if (auto status = read_json(item, element); !status) return status;
    out.push_back(std::move(element));
    return {};
  });
}

// One declared key of a record, bound to the field it fills.
struct Field {
  std::string_view name;
  bool required;
  Result<void> (*read)(const Value&, void*);
  void* target;
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
Field field(std::string_view name, T& target) {
  return Field{
      name, !is_optional_v<T>,
      [](const Value& value, void* out) { return read_json(value, *static_cast<T*>(out)); },
      &target};
}

// Reads a record: keys match exactly in any order, undeclared keys are skipped, a declared
// key given twice fails with "duplicate field `x`", and the first missing required key in
// declaration order fails with "missing field `x`". An optional key may be missing or null.
Result<void> read_object(const Value& value, std::string_view type_name,
                         std::initializer_list<Field> fields);

// Parses a whole document as T. The error carries the reader's message alone; callers wrap it.
template <class T>
Result<T> decode(std::string_view text) {
  auto document = parse_in_place(text);
  if (!document) return forward_error(document);
  try {
    T out{};
    if (auto status = read_json(*document, out); !status) return forward_error(status);
    return out;
  } catch (const std::exception& error) {  // allocation, as in parse
    return fail(error.what());
  }
}

// Writers, for records (ordered_json) and key-by-key objects (json). A string that is not
// valid UTF-8 cannot be written and is a serialisation error.
template <class Json>
Result<std::string> write_pretty(const Json& value) {
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return fail(error.what());
  }
}

// Compact JSON for request bodies built from values already held as UTF-8; an invalid
// sequence, should one slip in, is written as U+FFFD rather than failing the request.
template <class Json>
std::string write_body(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class Json>
Result<std::string> write_compact(const Json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& error) {
    return fail(error.what());
  }
}

}  // namespace movarin::json
