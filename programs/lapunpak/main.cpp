// lapunpak: restores replays from an archive, lists it and deletes entries.
#include <string>

#include "classic/command_line.h"
#include "classic/commands.h"
#include "classic/console.h"
#include "lpk/archive.h"
#include "lpk/names.h"
#include "lpk.h"

#include "lapunpak/extract.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void PrintUsage() {
  Print(
      "Usage : LAPUNPAK [Switch] LPK_file [Replay_file(s)] [Path]\n"
      "\n"
      "Switches:\n"
      "  -e     Extract files from archive (default for no switch)\n"
      "  -d     Delete files from archive\n"
      "  -v     List contents of archive\n");
}

const CommandMode kModes[] = {CommandMode::kExtract, CommandMode::kList, CommandMode::kDelete};
const SwitchLetters kSwitches = {"evd", kModes, PrintUsage};

// The target path of an extract command: its last argument when that names
// a directory (it ends in a separator, or is a bare drive). Tells whether it did.
bool TakeTargetPath(const char* last_argument, std::string* target_path) {
  lpk::core::PathParts parts = lpk::core::SplitPath(last_argument);
  if (!parts.name.empty() || !parts.extension.empty()) return false;
  if (!parts.directory.empty() && !lpk::core::IsPathSeparator(parts.directory.back())) {
    parts.directory += '\\';
  }
  *target_path = parts.drive + parts.directory;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  lpk_install_interrupt_cleanup();
  Print("\nLAPUNPAK Replay Decompressor   Version 1.0  (c) 2026 The lappak team\n\n");
  if (AnswerInformationRequest(argc, argv, kSwitches)) return 0;
  CommandLine line;
  line.mode = CommandMode::kExtract;
  if (!ReadCommandLine(argc, argv, kSwitches, 2, &line)) return kExitUsage;
  std::string target_path = ".\\";
  int end = argc;
  if (line.mode == CommandMode::kExtract && TakeTargetPath(argv[argc - 1], &target_path)) --end;
  bool ok = false;
  switch (line.mode) {
    case CommandMode::kList:
      ok = ListArchive(line.archive_path);
      break;
    case CommandMode::kDelete:
      ok = DeleteCommand(line.archive_path, Arguments(line.first, argc, argv),
                         DeleteMatching::kFirstPattern);
      break;
    default:
      ok = ExtractCommand(line.archive_path, Arguments(line.first, end, argv), target_path);
      break;
  }
  return ok ? 0 : kExitFailed;
}
