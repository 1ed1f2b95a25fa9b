// extract: the library's extraction into a folder, entries decoded side by
// side and put in place in archive order; lpk chooses the entries and the
// overwrite rule, asks on the terminal, and says what became of each entry
// as the library tells it, in the order of the entries.
#include <atomic>
#include <string_view>
#include <vector>

#include "lpkcli/command.h"
#include "lpkcli/report.h"
#include "platform/console_host.h"

using namespace lpk::host;

namespace lpkcli {
namespace {

const char kNotOverwritten[] = "exists; not overwritten (-f overwrites, -k keeps quietly)";

// Asks on the terminal; 'a' answers yes for the rest of the command.
int AskOverwrite(const std::string& target) {
  ClearProgress();
  std::string question = target + " exists.  Overwrite (Yes/No/All) ? ";
  HostWriteStream(HostStream::kError, question.data(), question.size());
  for (;;) {
    int key = HostReadKey();
    if (key < 0) key = 'n';
    switch (key | 0x20) {
      case 'a':
        HostWriteStream(HostStream::kError, "\n", 1);
        return LPK_ANSWER_ALL;
      case 'y':
        HostWriteStream(HostStream::kError, "\n", 1);
        return LPK_ANSWER_YES;
      case 'n':
        HostWriteStream(HostStream::kError, "\n", 1);
        return LPK_ANSWER_NO;
      default:
        HostWriteStream(HostStream::kError, "\a", 1);
        break;
    }
  }
}

// Without a terminal to ask on, a file in the way is left as it is and
// reported, so that a script sees that the extraction was not whole.
int OverwriteRule(OverwritePolicy policy, bool ask_on_terminal) {
  if (policy == OverwritePolicy::kForce) return LPK_OVERWRITE_ALWAYS;
  if (policy == OverwritePolicy::kAsk && ask_on_terminal) return LPK_OVERWRITE_ASK;
  return LPK_OVERWRITE_NEVER;
}

struct ExtractCounts {
  size_t extracted = 0;
  size_t refused = 0;
  bool failed = false;
};

// A failure of the archive's bytes is the entry's; one of the file being
// written or put in place is the target's.
void ReportFailure(const ArchiveView& view, size_t entry, std::string_view target,
                   const lpk::Error& error) {
  std::string subject = EntrySubject(view.path, view.At(entry));
  if (error.code == LPK_ERROR_UNSAFE_NAME) {
    Error(subject, error.Text() + "; not extracted");
  } else if (error.path == target) {
    Error(error.path, error.Text());
  } else {
    Error(subject, error.Text());
  }
}

lpk::ExtractOptions OptionsFor(const Settings& settings, ArchiveView* view,
                               const std::vector<size_t>& selected, ExtractCounts* counts) {
  ProgressState& progress = TheReporter().progress;
  bool ask_on_terminal = HostIsTerminal(HostStream::kInput) && HostIsTerminal(HostStream::kError);
  lpk::ExtractOptions options;
  options.folder = settings.directory;
  // Every entry is no list at all: the library then keeps none either.
  if (selected.size() != view->reader.Count()) options.entries = selected;
  options.threads = settings.threads;
  if (settings.sync) options.flags |= LPK_EXTRACT_SYNC;
  // Long names bring their folders, made below the target folder alone, and
  // the replay files' times and modes; --stored-names extracts as the
  // classic programs do.
  if (!settings.stored_names) options.flags |= LPK_EXTRACT_LONG_NAMES | LPK_EXTRACT_RESTORE_TIMES;
  options.overwrite = OverwriteRule(settings.overwrite, ask_on_terminal);
  options.ask = [](size_t, std::string_view target) { return AskOverwrite(std::string(target)); };
  options.written = [&progress](size_t bytes) {
    progress.done.fetch_add(int64_t(bytes), std::memory_order_relaxed);
  };
  options.waiting = [view](size_t entry) { view->Tick(entry); };
  options.progress = [view](size_t entry, int) { view->Tick(entry); };
  options.placed = [view, counts](size_t entry, std::string_view) {
    ++counts->extracted;
    Detail(view->At(entry).shown);
  };
  bool refuse = settings.overwrite == OverwritePolicy::kAsk;
  options.kept = [view, counts, refuse, &progress](size_t entry, std::string_view target,
                                                   bool asked) {
    // The bar's total loses what will not be written.
    progress.total -= view->At(entry).info.raw_size;
    if (asked) return;
    if (refuse) {
      Error(std::string(target), kNotOverwritten);
      ++counts->refused;
    } else {
      Detail(view->At(entry).shown + ": kept the existing file");
    }
  };
  options.failed = [view, counts](size_t entry, std::string_view target, const lpk::Error& error) {
    ReportFailure(*view, entry, target, error);
    counts->failed = true;
    return false;
  };
  return options;
}

int64_t SelectedRawBytes(const ArchiveView& view, const std::vector<size_t>& selected) {
  int64_t total = 0;
  for (size_t i : selected) total += view.reader.Entry(i).raw_size;
  return total;
}

}  // namespace

int ExtractCommand(const Settings& settings, const Operands& operands) {
  ArchiveView view;
  if (!OpenOrReport(ArchivePath(operands[0]), &view)) return kExitFailure;
  bool all_found = true;
  std::vector<size_t> selected = SelectEntries(
      view.path, view.reader, Operands(operands.begin() + 1, operands.end()), &all_found);
  if (!settings.directory.empty() && !HostMakeDirectories(settings.directory)) {
    Error(settings.directory, HostLastErrorText());
    return kExitFailure;
  }
  ExtractCounts counts;
  StartProgress(SelectedRawBytes(view, selected));
  // Nothing selected is nothing to extract, not every entry.
  if (!selected.empty()) view.reader.ExtractAll(OptionsFor(settings, &view, selected, &counts));
  EndProgress();
  Note(view.path + ": " + std::to_string(counts.extracted) +
       (counts.extracted == 1 ? " replay" : " replays") + " extracted" +
       (counts.refused > 0 ? ", " + std::to_string(counts.refused) + " not overwritten" : ""));
  return all_found && !counts.failed && counts.refused == 0 ? kExitOk : kExitFailure;
}

}  // namespace lpkcli
