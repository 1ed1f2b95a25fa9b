// A small writer of JSON text: objects, arrays, strings (escaped as JSON
// requires, bytes outside UTF-8 shown as U+FFFD), integers and booleans,
// indented two spaces a level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lpkcli {

struct JsonWriter {
  std::string text;
  std::vector<bool> has_items;  // per open level: whether an item came already
  bool after_key = false;
};

void JsonBeginObject(JsonWriter* json);
void JsonEndObject(JsonWriter* json);
void JsonBeginArray(JsonWriter* json);
void JsonEndArray(JsonWriter* json);
void JsonKey(JsonWriter* json, const std::string& key);
void JsonString(JsonWriter* json, const std::string& value);
void JsonNumber(JsonWriter* json, int64_t value);
void JsonBool(JsonWriter* json, bool value);
void JsonNull(JsonWriter* json);

// A member of the object being written: its key, then its value.
void JsonField(JsonWriter* json, const std::string& key, const std::string& value);
void JsonField(JsonWriter* json, const std::string& key, int64_t value);
void JsonField(JsonWriter* json, const std::string& key, bool value);

// The string as a JSON string literal, quotes included.
std::string JsonQuoted(const std::string& value);

}  // namespace lpkcli
