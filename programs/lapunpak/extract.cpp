#include "lapunpak/extract.h"

#include "classic/command_line.h"
#include "classic/console.h"
#include "classic/messages.h"
#include "lpk/archive.h"
#include "lpk/names.h"
#include "platform/host.h"

using namespace lpk::host;

namespace {

// The answers of one command: after the first All no file is asked about.
struct OverwriteAnswers {
  bool all = false;
};

void ShowProgress(void* context, int percent) {
  Print("\rExtracting %s... %d%%", static_cast<const char*>(context), percent);
}

// Anything at the name but a real, empty file is asked about: a link, even
// a dangling one or one to an empty file, is an existing file.
bool NeedsQuestion(const std::string& path) {
  return HostProbeName(path) == HostNameKind::kSomething;
}

// Asks whether to replace the file; false when the answer is No (or the
// input has ended, which answers No).
bool AllowOverwrite(const std::string& shown_name, OverwriteAnswers* answers) {
  Print("%s exists.  Overwrite (Yes/No/All) ? ", shown_name.c_str());
  for (;;) {
    int key = HostReadKey();
    if (key < 0) key = 'n';
    switch (key | 0x20) {
      case 'a':
        answers->all = true;
        Print("\n");
        return true;
      case 'y':
        Print("\n");
        return true;
      case 'n':
        Print("\n");
        return false;
      default:
        HostBeep();
        break;
    }
  }
}

// The decoded entries of one command wait in a batch and are put in place
// together; each is reported done as soon as it has decoded. The batch is
// placed before anything looks at a name it will take, before a question,
// before a failure ends the command, and at the end, so every entry
// reported done is in place when the command stops.
struct ExtractionRun {
  OverwriteAnswers answers;
  HostPlacementBatch batch;
  std::vector<std::string> shown_names;  // of the queued entries, in order
};

// False when an entry could not be put in place (the message has been
// printed).
bool PlaceDecoded(ExtractionRun* run) {
  if (run->batch.pending.empty()) return true;
  size_t failed = 0;
  bool placed = HostPlaceBatch(&run->batch, &failed);
  if (!placed) ReportUnableToCreate(run->shown_names[failed]);
  run->shown_names.clear();
  return placed;
}

// Whether the existing file at the name may be replaced, asking when it
// must; the folder is looked at with the earlier entries in place.
bool MayWrite(const std::string& output_path, const std::string& shown_name, ExtractionRun* run,
              bool* placed) {
  *placed = true;
  if (run->answers.all) return true;
  if (HostBatchTakesName(run->batch, output_path) && !(*placed = PlaceDecoded(run))) return false;
  if (!NeedsQuestion(output_path)) return true;
  if (!(*placed = PlaceDecoded(run))) return false;
  return AllowOverwrite(shown_name, &run->answers);
}

// Restores one entry; false when it failed (the message has been printed).
bool ExtractEntry(const lpk::core::ArchiveReader& archive, const lpk::core::Entry& entry,
                  const std::string& target_path, ExtractionRun* run) {
  std::string shown_name = PrintableName(entry.info.name);
  if (!lpk::core::IsPlainFileName(entry.info.name)) {
    if (PlaceDecoded(run)) ReportUnableToCreate(shown_name);
    return false;
  }
  std::string output_path = target_path + entry.info.name;
  bool placed = true;
  if (!MayWrite(output_path, shown_name, run, &placed)) return placed;
  lpk::core::ProgressSink progress{const_cast<char*>(shown_name.c_str()), ShowProgress};
  std::string temp_path;
  lpk::core::Status status = lpk::core::UnpackEntryToTemp(archive, entry, output_path, progress, &temp_path);
  if (!status.ok()) {
    if (PlaceDecoded(run)) ReportFailure(Step::kUnpack, status, shown_name);
    return false;
  }
  if (!HostQueuePlacement(&run->batch, temp_path, output_path, entry.info.raw_size)) {
    if (PlaceDecoded(run)) ReportUnableToCreate(shown_name);
    return false;
  }
  run->shown_names.push_back(shown_name);
  Print("\rExtracting %s... Done.  \n", shown_name.c_str());
  return !HostBatchFull(run->batch) || PlaceDecoded(run);
}

// Extracts every entry that a pattern matches, marking the first such
// pattern; false when an entry failed.
bool ExtractMatches(const lpk::core::ArchiveReader& archive, MarkedPatterns* marked,
                    const std::string& target_path) {
  ExtractionRun run;
  for (const lpk::core::Entry& entry : archive.entries) {
    for (size_t i = 0; i < marked->patterns.size(); ++i) {
      if (!lpk::core::MatchName(entry.info.name, marked->patterns[i])) continue;
      if (!ExtractEntry(archive, entry, target_path, &run)) return false;
      marked->matched[i] = true;
      break;
    }
  }
  return PlaceDecoded(&run);
}

bool ExtractFrom(lpk::core::ArchiveReader* archive, MarkedPatterns* marked,
                 const std::string& target_path) {
  lpk::core::Status status = lpk::core::CheckArchiveVersion(*archive, lpk::core::VersionUse::kRead);
  if (!ReportFailure(Step::kExtractVersion, status)) return false;
  if (!ReportFailure(Step::kReadEntries, lpk::core::ReadEntries(archive))) return false;
  return ExtractMatches(*archive, marked, target_path) && ReportUnmatched(*marked);
}

}  // namespace

bool ExtractCommand(const std::string& archive_path, const std::vector<std::string>& arguments,
                    const std::string& target_path) {
  MarkedPatterns marked = MarkPatterns(lpk::core::BuildMatchPatterns(arguments, true));
  lpk::core::ArchiveReader archive;
  lpk::core::Status status = lpk::core::OpenArchive(archive_path, lpk::core::OpenMode::kRead, &archive);
  if (!ReportFailure(Step::kFindArchive, status)) return false;
  bool ok = ExtractFrom(&archive, &marked, target_path);
  lpk::core::CloseArchive(&archive);
  return ok;
}
