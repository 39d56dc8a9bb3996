#include "core/json.h"

#include <gtest/gtest.h>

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

Status read_json(const Value& value, Inner& out) {
  return read_object(value, "Inner", {field("count", out.count)});
}

Status read_json(const Value& value, Sample& out) {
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

TEST(JsonTest, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto parsed = parse(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonTest, AnyValueIsKeptAsItIs) {
  struct Holder {
    nlohmann::json payload;
  };
  auto value = parse(R"({"payload":{"b":[1,-2,3.5,"x",null,true]}})");
  ASSERT_TRUE(value);
  nlohmann::json payload;
  ASSERT_TRUE(read_json(value->members[0].value, payload));
  EXPECT_EQ(payload.dump(), R"({"b":[1,-2,3.5,"x",null,true]})");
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
