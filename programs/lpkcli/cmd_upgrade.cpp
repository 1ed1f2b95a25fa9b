// upgrade: an archive without the block rewritten with it, every entry
// decoded first so that the checksums it gains are those of replays that
// come back whole. An entry that does not decode leaves the archive as it
// was.
#include "lpkcli/command.h"
#include "lpkcli/report.h"

namespace lpkcli {
namespace {

// The block is there already: nothing to do. A stale one is rewritten, as
// it no longer describes the entries.
bool HasCurrentBlock(const std::string& archive, bool* opened, size_t* count) {
  ArchiveView view;
  *opened = OpenOrReport(archive, &view);
  *count = view.reader.Count();
  return *opened && view.reader.Block() == LPK_BLOCK_CURRENT;
}

// The failure names the entry that did not decode, when it was one.
void ReportFailure(const std::string& archive, const lpk::Update& update) {
  lpk::Error error = update.error();
  std::string subject = archive;
  if (error.operation == LPK_OP_UNPACK && !error.subject.empty()) {
    subject += ": " + ShownName(error.subject);
  }
  Error(subject, error.Text() + "; not upgraded");
}

}  // namespace

int UpgradeCommand(const Settings& settings, const Operands& operands) {
  std::string archive = ArchivePath(operands[0]);
  bool opened = false;
  size_t count = 0;
  if (HasCurrentBlock(archive, &opened, &count)) {
    Note(archive + ": has long names and checksums already");
    return kExitOk;
  }
  if (!opened) return kExitFailure;
  lpk::Update update;
  lpk::CommitOptions options;
  options.threads = settings.threads;
  int result = update.New(archive, LPK_UPDATE_ADD_BLOCK);
  if (result == LPK_OK) result = update.Begin();
  if (result == LPK_OK) result = update.Commit(options);
  if (result != LPK_OK) {
    ReportFailure(archive, update);
    return kExitFailure;
  }
  Note(archive + ": " + std::to_string(count) + (count == 1 ? " entry" : " entries") +
       " checked; long names and checksums added");
  return kExitOk;
}

}  // namespace lpkcli
