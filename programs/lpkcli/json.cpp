/*
 * Builds the JSON text by appending to the writer's string as calls arrive, so they must come in
 * document order, with each begin matched by its end. Keys and values alike pass through
 * BeginValue, which places commas and line breaks from two pieces of state: the stack of open
 * levels and the flag a key leaves for its value.
 */
#include "lpkcli/json.h"

#include <cstdio>

namespace lpkcli {
namespace {

void Indent(JsonWriter* json) {
  json->text += '\n';
  json->text.append(json->has_items.size() * 2, ' ');
}

// Starts a value: after a key it follows on the same line; in an array it
// gets its own line and, after the first, a comma.
void BeginValue(JsonWriter* json) {
  // The key has already placed the comma and marked its level as non-empty, so the value does
  // neither.
  if (json->after_key) {
    json->after_key = false;
    return;
  }
  // The outermost value has no level to mark and starts without a line break.
  if (json->has_items.empty()) return;
  if (json->has_items.back()) json->text += ',';
  json->has_items.back() = true;
  Indent(json);
}

// Needs an open level. Popping before the indent lines the bracket up with the line that opened
// the level; a level without items closes at once, as {} or [].
void Close(JsonWriter* json, char bracket) {
  bool had_items = json->has_items.back();
  json->has_items.pop_back();
  if (had_items) Indent(json);
  json->text += bracket;
  if (json->has_items.empty()) json->text += '\n';
}

// Length of the well-formed UTF-8 sequence at text[i], 0 when it is not one.
size_t Utf8Length(const std::string& text, size_t i) {
  unsigned char c = text[i];
  size_t length = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 0;
  // Also refuses a sequence cut off by the end of the text, so the loop below stays within it.
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string JsonQuoted(const std::string& value) {
  std::string out = "\"";
  for (size_t i = 0; i < value.size();) {
    unsigned char c = value[i];
    size_t length = Utf8Length(value, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(value, i, length);
      i += length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += char(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

void JsonBeginObject(JsonWriter* json) {
  BeginValue(json);
  json->text += '{';
  json->has_items.push_back(false);
}

void JsonEndObject(JsonWriter* json) { Close(json, '}'); }

void JsonBeginArray(JsonWriter* json) {
  BeginValue(json);
  json->text += '[';
  json->has_items.push_back(false);
}

void JsonEndArray(JsonWriter* json) { Close(json, ']'); }

void JsonKey(JsonWriter* json, const std::string& key) {
  BeginValue(json);
  json->text += JsonQuoted(key) + ": ";
  json->after_key = true;
}

void JsonString(JsonWriter* json, const std::string& value) {
  BeginValue(json);
  json->text += JsonQuoted(value);
}

void JsonNumber(JsonWriter* json, int64_t value) {
  BeginValue(json);
  json->text += std::to_string(value);
}

void JsonBool(JsonWriter* json, bool value) {
  BeginValue(json);
  json->text += value ? "true" : "false";
}

void JsonNull(JsonWriter* json) {
  BeginValue(json);
  json->text += "null";
}

void JsonField(JsonWriter* json, const std::string& key, const std::string& value) {
  JsonKey(json, key);
  JsonString(json, value);
}

void JsonField(JsonWriter* json, const std::string& key, int64_t value) {
  JsonKey(json, key);
  JsonNumber(json, value);
}

void JsonField(JsonWriter* json, const std::string& key, bool value) {
  JsonKey(json, key);
  JsonBool(json, value);
}

}  // namespace lpkcli
