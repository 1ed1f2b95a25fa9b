#include "lpkcli/command.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "lpkcli/report.h"
#include "platform/console_host.h"

namespace lpkcli {
namespace {

// Stored names are matched as the lower-case names packing writes, whatever
// case another program wrote them in.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// The length of the UTF-8 sequence at text[at] when it spells a printable
// character (no control character of C0 or C1, no overlong form, no
// surrogate), else 0.
size_t PrintableSequence(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code < 0xA0) return 0;  // the C1 controls
  return length;
}

std::string Utf8ShownName(const std::string& stored_name) {
  std::string shown;
  for (size_t at = 0; at < stored_name.size();) {
    size_t length = PrintableSequence(stored_name, at);
    if (length == 0) {
      shown += '?';
      ++at;
    } else {
      shown.append(stored_name, at, length);
      at += length;
    }
  }
  return shown;
}

// Where the bracket expression opening at pattern[open] ends (its "]"), or
// npos when it never closes and its "[" is an ordinary character. A "]"
// first in the set, after any "!" or "^", is one of its characters.
size_t BracketEnd(std::string_view pattern, size_t open) {
  size_t at = open + 1;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) ++at;
  if (at < pattern.size() && pattern[at] == ']') ++at;
  return pattern.find(']', at);
}

// The set between the brackets, "!" or "^" first for its complement.
bool InBracket(std::string_view set, char c) {
  bool complement = !set.empty() && (set[0] == '!' || set[0] == '^');
  if (complement) set.remove_prefix(1);
  bool found = false;
  for (size_t i = 0; i < set.size() && !found; ++i) {
    if (i + 2 < set.size() && set[i + 1] == '-') {
      found = set[i] <= c && c <= set[i + 2];
      i += 2;
    } else {
      found = set[i] == c;
    }
  }
  return found != complement;
}

// The shell's matching of a whole name, as fnmatch(3) without flags does it:
// a "*" backs off one character at a time when what follows it fails.
bool GlobMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;  // the pattern just past the last "*"
  size_t star_name = 0;                  // where in the name that "*" stopped
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_name = n;
      continue;
    }
    if (p < pattern.size()) {
      size_t next = p + 1;
      bool same = false;
      size_t end = pattern[p] == '[' ? BracketEnd(pattern, p) : std::string_view::npos;
      if (pattern[p] == '?') {
        same = true;
      } else if (end != std::string_view::npos) {
        same = InBracket(pattern.substr(p + 1, end - p - 1), name[n]);
        next = end + 1;
      } else if (pattern[p] == '\\' && p + 1 < pattern.size()) {
        same = pattern[p + 1] == name[n];
        next = p + 2;
      } else {
        same = pattern[p] == name[n];
      }
      if (same) {
        p = next;
        ++n;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star;
    n = ++star_name;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A name operand as it selects stored names: a pattern matches the whole
// name, and one without a "." the name with ".rpl" added as well, as a
// replay operand is given that extension; a plain name is the stored name
// that packing the file of that name would write.
struct NameSelector {
  bool is_pattern = false;
  std::string pattern;
};

NameSelector SelectorFor(const std::string& operand) {
  if (!IsNamePattern(operand)) return NameSelector{false, lpk::NamePattern(operand)};
  return NameSelector{true, AsciiLower(operand)};
}

bool Selects(const NameSelector& selector, const std::string& stored_name) {
  if (!selector.is_pattern) return lpk::NameMatches(stored_name, selector.pattern);
  if (GlobMatches(selector.pattern, stored_name)) return true;
  return selector.pattern.find('.') == std::string::npos &&
         GlobMatches(selector.pattern + ".rpl", stored_name);
}

// A pattern selects an entry by its long name or its stored name.
bool SelectsEntry(const NameSelector& selector, const std::string& stored_name,
                  const std::string& long_name) {
  return Selects(selector, stored_name) ||
         (selector.is_pattern && long_name != stored_name && Selects(selector, long_name));
}

using OperandsByName = std::unordered_map<std::string, std::vector<size_t>>;

// The operands that name one entry each are looked up by that name, so
// that thousands of names select in one pass over the entries; only
// patterns are tried against every entry. A plain operand is looked up as
// the stored name packing would give it and as a long name, both in lower
// case.
struct OperandIndex {
  OperandsByName named;  // stored name: its operands
  OperandsByName long_named;
  std::vector<std::pair<size_t, NameSelector>> patterns;
};

// The long names a plain operand stands for: as given, and with ".rpl"
// when its last component has no extension, as a replay operand gets it.
std::vector<std::string> LongKeys(const std::string& operand) {
  std::string lower = AsciiLower(operand);
  size_t last = lower.find_last_of('/');
  size_t dot = lower.find('.', last == std::string::npos ? 0 : last);
  if (dot != std::string::npos) return {lower};
  return {lower, lower + ".rpl"};
}

// Where the archive keeps long names, a name cut to fit 8.3 would select
// every entry whose stored name it was cut to, and a name with folders
// every entry whose stored name is its last component's: such a name
// selects by its long name alone.
OperandIndex IndexOperands(const Operands& operands, bool long_names) {
  OperandIndex index;
  for (size_t p = 0; p < operands.size(); ++p) {
    NameSelector selector = SelectorFor(operands[p]);
    if (selector.is_pattern) {
      index.patterns.emplace_back(p, std::move(selector));
      continue;
    }
    const bool by_long_name_alone = long_names && (!lpk::StoredNameFits(operands[p]) ||
                                                   operands[p].find('/') != std::string::npos);
    if (!by_long_name_alone) index.named[selector.pattern].push_back(p);
    for (const std::string& key : LongKeys(operands[p])) index.long_named[key].push_back(p);
  }
  return index;
}

// A name without a wildcard matches as the library's matching has it: the
// stored name itself, and for a stored name without a "." that name with a
// "." after it (an empty extension); or the long name.
bool MarkNamed(const OperandIndex& index, const std::string& name, const std::string& long_name,
               std::vector<bool>* matched) {
  bool any = false;
  auto mark = [&](const OperandsByName& names, const std::string& key) {
    auto found = names.find(key);
    if (found == names.end()) return;
    for (size_t p : found->second) (*matched)[p] = true;
    any = true;
  };
  mark(index.named, name);
  if (name.find('.') == std::string::npos) mark(index.named, name + ".");
  if (long_name != name) mark(index.long_named, long_name);
  return any;
}

}  // namespace

std::string ShownName(const std::string& stored_name) {
  static const bool utf8 = lpk::host::HostLocaleIsUtf8();
  return utf8 ? Utf8ShownName(stored_name) : lpk::PrintableName(stored_name);
}

bool IsPrintableUtf8(const std::string& text) { return Utf8ShownName(text) == text; }

bool IsNamePattern(const std::string& operand) {
  return operand.find_first_of("*?[") != std::string::npos;
}

std::string ArchivePath(const std::string& argument) {
  return lpk::DefaultExtension(argument, ".lpk");
}

std::string ReplayPath(const std::string& argument) {
  // A file of the very name given is the one meant, whatever ".rpl" would
  // have found; a missing one is then reported under the name with it. A
  // wildcard names no file of its own (Windows takes "*" in a name it looks
  // up for a pattern).
  if (!lpk::HasWildcard(argument) &&
      lpk::host::HostProbeName(argument) != lpk::host::HostNameKind::kNothing) {
    return argument;
  }
  return lpk::DefaultExtension(argument, ".rpl");
}

int64_t TotalSize(const std::vector<std::string>& paths) {
  int64_t total = 0;
  for (const std::string& path : paths) {
    lpk::host::HostFile file;
    int64_t size = 0;
    if (lpk::host::HostOpenRead(path, &file) && lpk::host::HostFileSize(file, &size)) total += size;
    lpk::host::HostClose(&file);
  }
  return total;
}

bool OpenOrReport(const std::string& path, ArchiveView* view) {
  view->path = path;
  if (view->reader.Open(path) != LPK_OK) {
    Error(path, view->reader.error().Text());
    return false;
  }
  // A block that does not describe the directory gives no name and no
  // checksum; the entries are read as a classic archive's.
  if (view->reader.Block() == LPK_BLOCK_STALE) {
    Error(path,
          "warning: its long names and checksums do not match its entries and are not used; "
          "entries are unchecked");
  }
  return true;
}

std::vector<size_t> SelectEntries(const std::string& archive, size_t count,
                                  const std::function<EntryNames(size_t)>& names_of,
                                  const Operands& patterns, bool* all_found) {
  // A current block describes every entry, or none.
  bool long_names = count > 0 && names_of(0).has_extras;
  OperandIndex index = IndexOperands(patterns, long_names);
  std::vector<bool> matched(patterns.size(), false);
  std::vector<size_t> selected;
  *all_found = true;
  if (patterns.empty()) {
    // Every entry, its names not read.
    selected.resize(count);
    for (size_t i = 0; i < count; ++i) selected[i] = i;
    return selected;
  }
  for (size_t i = 0; i < count; ++i) {
    EntryNames names = names_of(i);
    std::string name = AsciiLower(names.stored);
    std::string long_name = AsciiLower(names.long_name);
    bool chosen = false;
    if (MarkNamed(index, name, long_name, &matched)) chosen = true;
    for (const auto& [p, selector] : index.patterns) {
      if (!SelectsEntry(selector, name, long_name)) continue;
      matched[p] = true;
      chosen = true;
    }
    if (chosen) selected.push_back(i);
  }
  for (size_t p = 0; p < patterns.size(); ++p) {
    if (matched[p]) continue;
    Error(archive + ": " + patterns[p], "not found in the archive");
    *all_found = false;
  }
  return selected;
}

int SavedPercent(int64_t raw_size, int64_t packed_size) {
  if (raw_size <= 0) return 0;
  int64_t saved = raw_size - packed_size;
  int64_t percent = saved * 100 / raw_size;
  if (saved < 0 && percent * raw_size != saved * 100) --percent;  // round down, not to zero
  return int(percent);
}

std::string EntrySubject(const std::string& archive, const ShownEntry& entry) {
  return archive + ": " + entry.shown;
}

}  // namespace lpkcli
