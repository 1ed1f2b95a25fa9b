#include "lapunpak/extract.h"

#include "classic/command_line.h"
#include "classic/console.h"
#include "classic/failures.h"
#include "lpk.hpp"
#include "platform/host.h"

using namespace lpk::host;

namespace {

// Asks whether to replace the file; No when the input has ended.
int AskOverwrite(const std::string& shown_name) {
  Print("%s exists.  Overwrite (Yes/No/All) ? ", shown_name.c_str());
  for (;;) {
    int key = HostReadKey();
    if (key < 0) key = 'n';
    switch (key | 0x20) {
      case 'a':
        Print("\n");
        return LPK_ANSWER_ALL;
      case 'y':
        Print("\n");
        return LPK_ANSWER_YES;
      case 'n':
        Print("\n");
        return LPK_ANSWER_NO;
      default:
        HostBeep();
        break;
    }
  }
}

// The entries to extract in archive order, each marking the first pattern
// that matches it.
std::vector<size_t> SelectEntries(const lpk::Reader& reader, MarkedPatterns* marked) {
  std::vector<size_t> selected;
  for (size_t entry = 0; entry < reader.Count(); ++entry) {
    const std::string name = reader.Entry(entry).name;
    for (size_t i = 0; i < marked->patterns.size(); ++i) {
      if (!lpk::NameMatches(name, marked->patterns[i])) continue;
      selected.push_back(entry);
      marked->matched[i] = true;
      break;
    }
  }
  return selected;
}

// The name of the entry whose lines are being shown, made printable once.
struct ShownEntry {
  const lpk::Reader* reader = nullptr;
  size_t entry = SIZE_MAX;
  std::string name;

  const char* Of(size_t which) {
    if (which != entry) {
      entry = which;
      name = lpk::PrintableName(reader->Entry(which).name);
    }
    return name.c_str();
  }
};

// Restores the entries, asking before a file at a name is replaced; each
// is reported done once decoded, and the library puts it in place before
// anything else is said. Stops at the first failure.
bool ExtractEntries(lpk::Reader* reader, std::vector<size_t> entries,
                    const std::string& target_folder) {
  ShownEntry shown;
  shown.reader = reader;
  lpk::ExtractOptions options;
  options.folder = target_folder;
  options.entries = std::move(entries);
  options.overwrite = LPK_OVERWRITE_ASK;
  options.ask = [&](size_t entry, std::string_view) { return AskOverwrite(shown.Of(entry)); };
  options.progress = [&](size_t entry, int percent) {
    Print("\rExtracting %s... %d%%", shown.Of(entry), percent);
  };
  options.decoded = [&](size_t entry, std::string_view) {
    Print("\rExtracting %s... Done.  \n", shown.Of(entry));
  };
  options.failed = [&](size_t, std::string_view, const lpk::Error& error) {
    ReportFailure(error, LPK_CLASSIC_EXTRACT);
    return true;
  };
  const int result = reader->ExtractAll(options);
  if (result != LPK_OK && result != LPK_ERROR_STOPPED) {
    ReportFailure(reader->error(), LPK_CLASSIC_EXTRACT);
  }
  return result == LPK_OK;
}

}  // namespace

bool ExtractCommand(const std::string& archive_path, const std::vector<std::string>& arguments,
                    const std::string& target_folder) {
  MarkedPatterns marked = MarkPatterns(MatchPatterns(arguments, true));
  lpk::Reader reader;
  if (reader.Open(archive_path) != LPK_OK) {
    ReportFailure(reader.error(), LPK_CLASSIC_EXTRACT);
    return false;
  }
  std::vector<size_t> entries = SelectEntries(reader, &marked);
  // No entry selected leaves nothing to do: an empty selection would be all.
  if (!entries.empty() && !ExtractEntries(&reader, std::move(entries), target_folder)) {
    return false;
  }
  return ReportUnmatched(marked);
}
