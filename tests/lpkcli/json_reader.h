// A strict reader of JSON text for checking lpk's output: the whole grammar
// (objects, arrays, strings with every escape, numbers, literals), and
// nothing but whitespace after the one value.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lpkcli_test {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // strings, as UTF-8
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in document order

  // The member of that name; a null value when there is none.
  const JsonValue& operator[](const std::string& key) const;
  bool Has(const std::string& key) const;
};

// False with *error set when text is not exactly one JSON document.
bool ParseJson(const std::string& text, JsonValue* value, std::string* error);

}  // namespace lpkcli_test
