/*
 * Parses JSON text by recursive descent into a tree of JsonValue nodes. ParseJson sets up a
 * Reader, whose position all the helpers advance, and ReadValue picks the helper by the next
 * character; arrays and objects come back to ReadValue for their contents. Each helper returns
 * false on failure, and the first message recorded is the one the caller receives. Helpers that
 * look at the current character without a bounds check rely on their caller having made it.
 */
#include "tests/lpkcli/json_reader.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace lpkcli_test {
namespace {

struct Reader {
  const std::string& text;
  size_t pos = 0;
  std::string error;

  // Returns false so that callers can write "return Fail(...)". Only the first message is kept, so
  // the innermost cause survives when outer helpers fail in turn.
  bool Fail(const std::string& what) {
    if (error.empty()) error = what + " at offset " + std::to_string(pos);
    return false;
  }
  void SkipSpace() {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t' || text[pos] == '\r')) {
      ++pos;
    }
  }
  // compare stops at the end of the text, so a cut-off "tru" is simply unequal and is never read
  // past.
  bool Literal(const char* word) {
    std::string w = word;
    if (text.compare(pos, w.size(), w) != 0) return Fail("bad literal");
    pos += w.size();
    return true;
  }
};

// Picks the sequence length by the size of the code: 0x41 stays one byte, 0xE9 becomes C3 A9, and
// 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string* out, unsigned code) {
  if (code < 0x80) {
    *out += char(code);
  } else if (code < 0x800) {
    *out += char(0xC0 | (code >> 6));
    *out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += char(0xE0 | (code >> 12));
    *out += char(0x80 | ((code >> 6) & 0x3F));
    *out += char(0x80 | (code & 0x3F));
  } else {
    *out += char(0xF0 | (code >> 18));
    *out += char(0x80 | ((code >> 12) & 0x3F));
    *out += char(0x80 | ((code >> 6) & 0x3F));
    *out += char(0x80 | (code & 0x3F));
  }
}

// Starts just after the "u". The length is checked once up front, so the loop can index freely;
// "00e9" gives 0, 0, 14, then 14 * 16 + 9 = 233.
bool ReadHex4(Reader* r, unsigned* code) {
  if (r->pos + 4 > r->text.size()) return r->Fail("short \\u escape");
  *code = 0;
  for (int i = 0; i < 4; ++i) {
    char c = r->text[r->pos++];
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) return r->Fail("bad \\u escape");
    *code = *code * 16 + unsigned(digit);
  }
  return true;
}

// The position must be inside the text and is expected on the opening quote; on success it ends
// just past the closing one. Decoded bytes are appended to *out, which is not cleared first.
bool ReadString(Reader* r, std::string* out) {
  if (r->text[r->pos] != '"') return r->Fail("expected a string");
  ++r->pos;
  while (r->pos < r->text.size()) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control characters
    // by the test below.
    unsigned char c = r->text[r->pos++];
    if (c == '"') return true;
    if (c < 0x20) return r->Fail("control character in a string");
    if (c != '\\') {
      *out += char(c);
      continue;
    }
    // A backslash as the very last character ends up as an unterminated string.
    if (r->pos >= r->text.size()) break;
    char e = r->text[r->pos++];
    switch (e) {
      case '"':
        *out += '"';
        break;
      case '\\':
        *out += '\\';
        break;
      case '/':
        *out += '/';
        break;
      case 'b':
        *out += '\b';
        break;
      case 'f':
        *out += '\f';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 't':
        *out += '\t';
        break;
      case 'u': {
        unsigned code = 0;
        if (!ReadHex4(r, &code)) return false;
        AppendUtf8(out, code);
        break;
      }
      default:
        return r->Fail("bad escape");
    }
  }
  return r->Fail("unterminated string");
}

bool ReadValue(Reader* r, JsonValue* value, int depth);

// Also receives any character ReadValue has no other use for, so a stray "]" or "x" is reported as
// a bad number.
bool ReadNumber(Reader* r, JsonValue* value) {
  size_t start = r->pos;
  if (r->text[r->pos] == '-') ++r->pos;
  size_t digits = r->pos;
  while (r->pos < r->text.size() && isdigit(static_cast<unsigned char>(r->text[r->pos]))) ++r->pos;
  if (r->pos == digits) return r->Fail("bad number");
  // A lone 0 passes, as in "-0.5", where one digit is counted before the point; "01" counts two
  // digits and is refused.
  if (r->text[digits] == '0' && r->pos - digits > 1) return r->Fail("leading zero");
  while (r->pos < r->text.size() && strchr(".eE+-0123456789", r->text[r->pos])) ++r->pos;
  value->kind = JsonValue::Kind::kNumber;
  value->number = strtod(r->text.substr(start, r->pos - start).c_str(), nullptr);
  return true;
}

// Called with the position on the opening bracket, for arrays and objects alike; they differ only
// in the closing character and the key before each value.
bool ReadContainer(Reader* r, JsonValue* value, int depth, bool object) {
  value->kind = object ? JsonValue::Kind::kObject : JsonValue::Kind::kArray;
  ++r->pos;
  r->SkipSpace();
  char close = object ? '}' : ']';
  // The empty container is settled here, so the loop can demand an item on each pass. That is what
  // refuses "[1,]": after the comma a value must follow.
  if (r->pos < r->text.size() && r->text[r->pos] == close) {
    ++r->pos;
    return true;
  }
  for (;;) {
    r->SkipSpace();
    JsonValue item;
    std::string key;
    if (object) {
      // ReadString indexes the text at once, so the end is tested first. If ReadString itself
      // failed, its more exact message stands.
      if (r->pos >= r->text.size() || !ReadString(r, &key)) return r->Fail("expected a key");
      r->SkipSpace();
      if (r->pos >= r->text.size() || r->text[r->pos++] != ':') return r->Fail("expected ':'");
    }
    if (!ReadValue(r, &item, depth + 1)) return false;
    if (object) {
      // A repeated key is stored again rather than replaced; lookups then find the first one.
      value->members.emplace_back(key, item);
    } else {
      value->items.push_back(item);
    }
    r->SkipSpace();
    if (r->pos >= r->text.size()) return r->Fail("unterminated container");
    char c = r->text[r->pos++];
    if (c == close) return true;
    if (c != ',') return r->Fail("expected ',' or the end");
  }
}

bool ReadValue(Reader* r, JsonValue* value, int depth) {
  // Limits the recursion, and with it the stack. The outermost value has depth 0, so values down
  // to depth 64 are accepted.
  if (depth > 64) return r->Fail("too deep");
  r->SkipSpace();
  if (r->pos >= r->text.size()) return r->Fail("expected a value");
  char c = r->text[r->pos];
  if (c == '{') return ReadContainer(r, value, depth, true);
  if (c == '[') return ReadContainer(r, value, depth, false);
  if (c == '"') {
    value->kind = JsonValue::Kind::kString;
    return ReadString(r, &value->text);
  }
  if (c == 't' || c == 'f') {
    value->kind = JsonValue::Kind::kBool;
    value->boolean = c == 't';
    return r->Literal(c == 't' ? "true" : "false");
  }
  // The kind is not set here: null relies on the value arriving with its default kind, as a new
  // JsonValue does.
  if (c == 'n') return r->Literal("null");
  return ReadNumber(r, value);
}

}  // namespace

// A missing key gives a reference to one shared null value, so chained lookups such as v["a"]["b"]
// work without checks in between. Values that are not objects have no members and give the same
// result.
const JsonValue& JsonValue::operator[](const std::string& key) const {
  static const JsonValue null_value;
  for (const auto& member : members) {
    if (member.first == key) return member.second;
  }
  return null_value;
}

// Tells a member that is present with the value null from one that is absent, which operator[]
// cannot.
bool JsonValue::Has(const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) return true;
  }
  return false;
}

bool ParseJson(const std::string& text, JsonValue* value, std::string* error) {
  Reader reader{text, 0, ""};
  bool ok = ReadValue(&reader, value, 0);
  reader.SkipSpace();
  // Reached only after trailing whitespace is skipped, so "1 2" fails at offset 2 while "1 "
  // passes.
  if (ok && reader.pos != text.size()) ok = reader.Fail("text after the document");
  // *error is written only on failure; *value may by then hold the part read so far.
  if (!ok) *error = reader.error;
  return ok;
}

}  // namespace lpkcli_test
