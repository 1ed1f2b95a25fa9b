#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "classic/command_line.h"
#include "classic/commands.h"
#include "classic/console.h"
#include "classic/failures.h"
#include "lpk.hpp"

namespace {

// The patterns by what they can match: a pattern without wildcards matches
// only a stored name of its very bytes, or that name without its final "."
// (a name without an extension), and is found by it; only wildcard patterns
// are tried against every deleted entry.
struct PatternIndex {
  std::unordered_map<std::string, std::vector<size_t>> plain;  // by the pattern's text
  std::vector<size_t> wild;
};

PatternIndex IndexPatterns(const std::vector<std::string>& patterns) {
  PatternIndex index;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (lpk::HasWildcard(patterns[i])) {
      index.wild.push_back(i);
    } else {
      index.plain[patterns[i]].push_back(i);
    }
  }
  return index;
}

// The patterns that may match name, in their order.
std::vector<size_t> CandidatePatterns(const PatternIndex& index, const std::string& name) {
  std::vector<size_t> candidates = index.wild;
  auto add = [&](const std::string& key) {
    auto found = index.plain.find(key);
    if (found != index.plain.end()) {
      candidates.insert(candidates.end(), found->second.begin(), found->second.end());
    }
  };
  add(name);
  if (name.find('.') == std::string::npos) add(name + ".");
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

// Marks the patterns that match the deleted entry, saying "Deleted" for
// each, or only for the first when the program stops there.
void MarkDeleted(const std::string& name, const PatternIndex& index, MarkedPatterns* marked,
                 DeleteMatching matching) {
  for (size_t i : CandidatePatterns(index, name)) {
    if (!lpk::NameMatches(name, marked->patterns[i])) continue;
    Print("Deleted %s.\n", lpk::PrintableName(name).c_str());
    marked->matched[i] = true;
    if (matching == DeleteMatching::kFirstPattern) break;
  }
}

// Leaves out what each argument selects. A name that does not fit the
// stored form is refused before anything is said of the archive, whichever
// argument it is: the archive is opened by the first selection, and its
// failure waits for BeginChange.
bool SelectForDeletion(lpk::Update* update, const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (update->DeleteMatching(argument) != LPK_ERROR_NAME_FORM) continue;
    ReportFailure(update->error(), LPK_CLASSIC_DELETE);
    return false;
  }
  return true;
}

// The old entries' names, read while the update still answers for them:
// the commit's events name entries by number. Each is held in place, 15
// bytes an entry, not as a string of its own.
using HeldName = std::array<char, 15>;

std::vector<HeldName> EntryNames(const lpk::Update& update) {
  std::vector<HeldName> names(update.Count());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name = update.Entry(i).name;
    names[i] = HeldName{};
    std::memcpy(names[i].data(), name.data(), std::min(name.size(), names[i].size() - 1));
  }
  return names;
}

// Writes the archive without the selected entries; gives back the
// commit's result, its failure reported.
int CommitDeletion(lpk::Update* update, MarkedPatterns* marked, DeleteMatching matching) {
  const std::vector<HeldName> names = EntryNames(*update);
  const PatternIndex index = IndexPatterns(marked->patterns);
  lpk::CommitOptions options;
  options.deleted = [&](size_t entry) {
    MarkDeleted(names[entry].data(), index, marked, matching);
  };
  int committed = LPK_COMMITTED_NOTHING;
  const int result = update->Commit(options, &committed);
  if (result == LPK_OK && committed == LPK_COMMITTED_REMOVED) Print("Removed empty archive.\n");
  if (result != LPK_OK) ReportFailure(update->error(), LPK_CLASSIC_DELETE);
  return result;
}

}  // namespace

bool BeginChange(lpk::Update* update, const std::string& archive_path, int command) {
  if (update->Begin() == LPK_OK) {
    Print(update->Exists() ? "Updating %s...\n\n" : "Creating %s...\n\n", archive_path.c_str());
    return true;
  }
  const lpk::Error error = update->error();
  if (error.operation == LPK_OP_DIRECTORY || error.operation == LPK_OP_NAMES) {
    Print("Updating %s...\n\n", archive_path.c_str());
  } else if (error.operation == LPK_OP_OPEN && command == LPK_CLASSIC_ADD) {
    Print("Creating %s...\n\n", archive_path.c_str());
  }
  ReportFailure(error, command);
  return false;
}

bool DeleteCommand(const std::string& archive_path, const std::vector<std::string>& arguments,
                   DeleteMatching matching) {
  lpk::Update update;
  // Written anew even when nothing is selected, as it always was.
  if (update.New(archive_path, LPK_UPDATE_DELETING | LPK_UPDATE_REWRITE) != LPK_OK) {
    ReportFailure(update.error(), LPK_CLASSIC_DELETE);
    return false;
  }
  if (!SelectForDeletion(&update, arguments)) return false;
  if (!BeginChange(&update, archive_path, LPK_CLASSIC_DELETE)) return false;
  MarkedPatterns marked = MarkPatterns(MatchPatterns(arguments, false));
  const int result = CommitDeletion(&update, &marked, matching);
  // An emptied archive that could not be removed is still the one asked for.
  if (result != LPK_OK && result != LPK_ERROR_REMOVE) return false;
  return ReportUnmatched(marked) && result == LPK_OK;
}
