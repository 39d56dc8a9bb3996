#include "core/json.h"

#include <gtest/gtest.h>
#include <memory>

namespace movarin::json {
namespace {

struct Inner {
  std::uint64_t count = 0;
};

struct Sample {
  std::string name;
  std::uint64_t size = 0;
  bool flag = false;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  Inner inner;
};

Result<void> read_json(const Value& value, Inner& out) {
  return read_object(value, "Inner", {field("count", out.count)});
}

Result<void> read_json(const Value& value, Sample& out) {
  return read_object(value, "Sample",
                     {field("name", out.name), field("size", out.size), field("flag", out.flag),
                      field("note", out.note), field("tags", out.tags), field("inner", out.inner)});
}

std::string error_of(std::string_view text) {
  auto result = decode<Sample>(text);
  return result ? std::string("(decoded)") : result.error().chain_text();
}

TEST(JsonTest, ReadsARecordInAnyOrderSkippingUndeclaredKeys) {
  auto sample = decode<Sample>(R"( {"inner":{"count":7,"x":1},"tags":["a","b\u00e9"],
      "extra":{"deep":[1,2,{"k":null}]},"extra":false,
      "flag":true,"size":18446744073709551615,"name":"n\"\\\/\b\f\n\r\t\ud83d\ude00"} )");
  ASSERT_TRUE(sample) << sample.error().chain_text();
  EXPECT_EQ(sample->name, "n\"\\/\b\f\n\r\t😀");
  EXPECT_EQ(sample->size, 18446744073709551615u);
  EXPECT_TRUE(sample->flag);
  EXPECT_FALSE(sample->note.has_value());
  EXPECT_EQ(sample->tags, (std::vector<std::string>{"a", "bé"}));
  EXPECT_EQ(sample->inner.count, 7u);
}

TEST(JsonTest, OptionalKeysTakeNullOrAValue) {
  const char* base = R"("name":"n","size":1,"flag":false,"tags":[],"inner":{"count":0})";
  auto with_null = decode<Sample>(std::string("{") + base + R"(,"note":null})");
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->note.has_value());
  auto with_text = decode<Sample>(std::string("{") + base + R"(,"note":""})");
  ASSERT_TRUE(with_text);
  EXPECT_EQ(with_text->note, "");
}

TEST(JsonTest, ReadErrorsNameTheKeyAndPosition) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"size":1})", "missing field `name` at line 1 column 10"},
      {"{\"name\":\"a\",\n\"name\":\"b\"}", "duplicate field `name` at line 2 column 1"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","size":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {R"({"name":"a","size":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
      {R"({"name":"a","size":1e3})",
       "invalid type: floating point `1e3`, expected u64 at line 1 column 20"},
      {R"({"name":"a","size":18446744073709551616})", "number out of range at line 1 column 20"},
      {R"({"name":"a","size":"1"})",
       "invalid type: string \"1\", expected u64 at line 1 column 20"},
      {R"({"name":"a","size":1,"flag":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 29"},
      {R"({"name":"a","size":1,"flag":true,"tags":"x"})",
       "invalid type: string \"x\", expected a sequence at line 1 column 41"},
      {R"({"name":"a","size":1,"flag":true,"tags":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 42"},
      {R"({"name":"a","size":1,"flag":true,"tags":[],"inner":[]})",
       "invalid type: sequence, expected struct Inner at line 1 column 52"},
      {"[]", "invalid type: sequence, expected struct Sample at line 1 column 1"},
      {R"({"name":"a","n\u0061me":"b"})", "duplicate field `name` at line 1 column 13"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

// Undeclared values are stepped over without being built; the lines and columns of what
// comes after them are still those of the document.
TEST(JsonTest, ReadErrorsAfterSkippedValuesKeepTheirPosition) {
  const std::string skipped = "\"junk\": [1,\n  {\"a\": \"b\\\"]\", \"c\": [{}]},\r\n\t[]],\n";
  const std::pair<std::string, std::string> cases[] = {
      {"{" + skipped + " \"name\": 5}",
       "invalid type: integer `5`, expected a string at line 4 column 10"},
      {"{\"name\":\"n\", " + skipped + "\"name\": \"m\"}",
       "duplicate field `name` at line 4 column 1"},
      {"{\"name\":\"n\",\"size\":1,\"flag\":true,\"tags\":[],\"inner\":{" + skipped +
           " \"x\": 0\n  }\n}",
       "missing field `count` at line 5 column 3"},
      {"{\"name\":\"n\",\"size\":1,\"flag\":true,\"tags\":[],\"inner\":{" + skipped +
           "\"count\": -1}}",
       "invalid value: integer `-1`, expected u64 at line 4 column 10"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

TEST(JsonTest, SyntaxErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":01}", "invalid number at line 1 column 7"},
      {"{\"a\":tru}", "expected value at line 1 column 9"},
      {"{\"a\":\"\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\"a\":\"\\x\"}", "invalid escape at line 1 column 8"},
      {"{\"a\":\"\\ud800\"}", "lone leading surrogate in hex escape at line 1 column 13"},
      {"{\"a\":\"\xff\"}", "invalid unicode code point at line 1 column 9"},
      {"{\"a\":[1,2}", "expected `,` or `]` at line 1 column 10"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 6"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

// The elements of the first top-level `list` go to the sink as they are parsed, and the
// document keeps that array empty; everything else, errors included, is as parse gives it.
TEST(JsonTest, StreamingHandsOverTheElementsOfOneList) {
  std::vector<std::string> taken;
  const ElementSink sink = [&](Value element) { taken.push_back(write_value(element)); };
  auto document = parse_streaming(
      "{\"list\": [1, {\"list\": [2]}, [3]], \"other\": [4], \"list\": [5]}", "list", sink);
  ASSERT_TRUE(document) << document.error().chain_text();
  EXPECT_EQ(taken, (std::vector<std::string>{"1", "{\"list\":[2]}", "[3]"}));
  EXPECT_EQ(write_value(*document), "{\"list\":[],\"other\":[4],\"list\":[5]}");
  ASSERT_EQ(document->members()[0].value.kind(), Value::Kind::Array);
  EXPECT_EQ(document->members()[0].value.position().column, 10u);
  EXPECT_EQ(document->members()[0].value.end().column, 32u);

  // A list nested deeper, or the key given a value that is no list, is not streamed.
  taken.clear();
  ASSERT_TRUE(parse_streaming("[{\"list\": [1]}]", "list", sink));
  ASSERT_TRUE(parse_streaming("{\"list\": 7, \"list\": [1]}", "list", sink));
  EXPECT_TRUE(taken.empty());

  for (const std::string text : {"", "{\"list\": [1, 2", "{\"list\": [1, 2,]}", "{\"list\": [1] x",
                                 "{\"list\": [\"\\x\"]}", "{\"list\": [1], \"a\" 2}"}) {
    const auto whole = parse(text);
    const auto streamed = parse_streaming(text, "list", sink);
    ASSERT_FALSE(streamed) << text;
    EXPECT_EQ(streamed.error().chain(), whole.error().chain()) << text;
  }
}

TEST(JsonTest, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto parsed = parse(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().chain(),
            (std::vector<std::string>{"recursion limit exceeded at line 1 column 129"}));
}

TEST(JsonTest, AnyValueIsKeptAsItIs) {
  auto value = parse(R"({"payload":{"b":[1,-2,3.5,"x",null,true],"b":"again"}})");
  ASSERT_TRUE(value);
  Value payload;
  ASSERT_TRUE(read_json(value->members()[0].value, payload));
  EXPECT_EQ(write_value(payload), R"({"b":[1,-2,3.5,"x",null,true],"b":"again"})");
  // A repeated key resolves to its last value, as general JSON readers have it.
  const auto b = find_member(payload, "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text(), "again");
  EXPECT_FALSE(find_member(payload, "c"));
  EXPECT_FALSE(find_member(payload.members()[0].value, "b"));  // not an object
}

// A value kept from a document is a copy of its own text alone: it outlives the document and
// keeps the positions it had there.
TEST(JsonTest, AKeptValueOutlivesItsDocument) {
  auto text = std::make_unique<std::string>(
      "{\"junk\": [1, 2, 3],\n \"payload\": {\"b\": [1, \"x\\u00e9\"],\n  \"c\": 1e400}}");
  Value kept;
  {
    auto document = parse_in_place(*text);
    ASSERT_TRUE(document);
    const auto payload = find_member(*document, "payload");
    ASSERT_TRUE(payload);
    ASSERT_TRUE(read_json(*payload, kept));
  }
  text.reset();
  EXPECT_EQ(kept.source(), "{\"b\": [1, \"x\\u00e9\"],\n  \"c\": 1e400}");
  EXPECT_EQ(write_value(kept), "{\"b\":[1,\"x\xc3\xa9\"],\"c\":1e400}");
  EXPECT_EQ(kept.position().line, 2u);
  EXPECT_EQ(kept.position().column, 13u);
  const auto c = find_member(kept, "c");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->position().line, 3u);
  EXPECT_EQ(c->position().column, 8u);
  EXPECT_EQ(kept.end().line, 3u);
  EXPECT_EQ(kept.end().column, 13u);
  EXPECT_EQ(kept.members()[0].value.items()[1].text(), "x\xc3\xa9");
}

// Numbers that no double can hold are valid JSON: they are kept as their literal and written
// back as the same number, never as a string and never rounded.
TEST(JsonTest, NumbersBeyondADoubleAreKeptAsTheirLiteral) {
  const std::string huge_integer = "1" + std::string(400, '0');
  const std::string cases[] = {
      "1e400",
      "-1e309",
      huge_integer,
      "-" + huge_integer,
      "1E+999999999999999999999",
      "1e-400",
      "-0",
      "0.1000000000000000000000000000000000000001",
      "18446744073709551616",
      "[1e400,[-1e309,{\"n\":" + huge_integer + "}]]",
      "{\"a\":{\"b\":[1e400]},\"c\":-1e309,\"s\":\"1e400\"}",
  };
  for (const std::string& text : cases) {
    auto value = parse(text);
    ASSERT_TRUE(value) << text << ": " << value.error().chain_text();
    Value kept;
    ASSERT_TRUE(read_json(*value, kept)) << text;
    EXPECT_EQ(write_value(kept), text);
  }
  auto string_member = parse(R"({"s":"1e400","n":1e400})");
  EXPECT_EQ(find_member(*string_member, "s")->kind(), Value::Kind::String);
  EXPECT_EQ(find_member(*string_member, "n")->kind(), Value::Kind::Number);
}

TEST(JsonTest, NumbersBeyondADoubleInTypedFieldsAreReadErrors) {
  const std::string huge_integer = "1" + std::string(400, '0');
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"n","size":1e400,"flag":true,"tags":[],"inner":{"count":1}})",
       "invalid type: floating point `1e400`, expected u64 at line 1 column 20"},
      {R"({"name":"n","size":-1e309,"flag":true,"tags":[],"inner":{"count":1}})",
       "invalid type: floating point `-1e309`, expected u64 at line 1 column 20"},
      {R"({"name":"n","size":1,"flag":true,"tags":[],"inner":{"count":)" + huge_integer + "}}",
       "number out of range at line 1 column 61"},
      {R"({"name":1e400,"size":1,"flag":true,"tags":[],"inner":{"count":1}})",
       "invalid type: floating point `1e400`, expected a string at line 1 column 9"},
      {R"({"name":"n","size":1,"flag":true,"tags":[)" + huge_integer + "],\"inner\":{\"count\":1}}",
       "invalid type: integer `" + huge_integer + "`, expected a string at line 1 column 42"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

TEST(JsonTest, WrittenValuesEscapeWhatJsonRequires) {
  auto value = parse(R"(["q\"b\\s\/\b\f\n\r\t\u0001\u001f\u00e9\ud83d\ude00"])");
  ASSERT_TRUE(value) << value.error().chain_text();
  EXPECT_EQ(write_value(*value),
            "[\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\xc3\xa9\xf0\x9f\x98\x80\"]");
  auto again = parse(write_value(*value));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->items()[0].text(), value->items()[0].text());
}

TEST(JsonTest, WritersKeepFieldOrderOrSortKeys) {
  nlohmann::ordered_json record;
  record["zeta"] = 1;
  record["alpha"] = nlohmann::ordered_json::array();
  record["mid"] = {{"k", "v"}};
  EXPECT_EQ(*write_pretty(record),
            "{\n  \"zeta\": 1,\n  \"alpha\": [],\n  \"mid\": {\n    \"k\": \"v\"\n  }\n}");
  nlohmann::json sorted;
  sorted["zeta"] = 1;
  sorted["alpha"] = "é\n";
  EXPECT_EQ(*write_compact(sorted), "{\"alpha\":\"é\\n\",\"zeta\":1}");
  nlohmann::json invalid = std::string("\xff");
  EXPECT_FALSE(write_compact(invalid));
}

}  // namespace
}  // namespace movarin::json
