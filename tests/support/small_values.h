// JSON values made of many small values, the shapes in which a document costs a reader that
// builds what it skips the most for its size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace movarin::testing {

struct SmallValues {
  std::string_view shape;
  std::string json;  // a little over the size asked for
};

inline std::vector<SmallValues> many_small_values(std::size_t size) {
  const auto repeated = [size](std::string_view open, std::string_view item,
                               std::string_view separator, std::string_view close) {
    std::string json(open);
    json.reserve(size + item.size() + separator.size() + close.size());
    json += item;
    while (json.size() < size) (json += separator) += item;
    return json += close;
  };
  return {
      {"numbers", repeated("[", "0", ",", "]")},
      {"empty objects", repeated("[", "{}", ",", "]")},
      {"short strings", repeated("[", "\"a\"", ",\n", "]")},
      {"members", repeated("{", "\"k\":[]", ",", "}")},
  };
}

}  // namespace movarin::testing
