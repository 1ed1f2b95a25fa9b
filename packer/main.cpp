// lappak: packs replays into an archive, lists it and deletes entries.
#include <string>

#include "common/archive.h"
#include "common/commands.h"
#include "common/console.h"
#include "common/names.h"
#include "common/paths.h"
#include "packer/add.h"

namespace {

constexpr int kExitUsage = 2;

void PrintUsage() {
  Print("Usage : LAPPAK [Switch] LPK_file [Replay_file(s)]\n"
        "\n"
        "Switches:\n"
        "  -a     Add files to archive (default for no switch)\n"
        "  -d     Delete files from archive\n"
        "  -m     Move files to archive\n"
        "  -v     List contents of archive\n");
}

const CommandMode kModes[] = {CommandMode::kAdd, CommandMode::kList, CommandMode::kDelete,
                              CommandMode::kMove};
// Letters and modes pair by position: "d" is letter 2 and kModes[2] is kDelete, so reorder both
// together.
const SwitchLetters kSwitches = {"avdm", kModes, PrintUsage};

}  // namespace

int main(int argc, char** argv) {
  // The version is held in hundredths: 205 would print as 2.05.
  Print("\nLAPPAK Replay Compressor   Version %d.%02d  (c) 2026 The lappak team\n\n",
        kProgramVersion / 100, kProgramVersion % 100);
  // Answered before the count check, because "--help" alone gives an argc of 2 and would otherwise
  // end with kExitUsage.
  if (AnswerInformationRequest(argc, argv, kSwitches)) return 0;
  if (argc < 3) {
    PrintUsage();
    return kExitUsage;
  }
  CommandMode mode = CommandMode::kAdd;
  SwitchResult result = ParseSwitch(argv[1], kSwitches, &mode);
  if (result == SwitchResult::kUnrecognised) return kExitUsage;
  // With a switch the archive is argv[2], which the check for three arguments guarantees to exist.
  int archive_index = result == SwitchResult::kNoSwitch ? 1 : 2;
  std::string archive_path = WithDefaultExtension(argv[archive_index], ".lpk");
  // May equal argc, as in "lappak -v x", which leaves the command an empty argument range.
  int first = archive_index + 1;
  switch (mode) {
    case CommandMode::kList:
      ListArchive(archive_path);
      break;
    case CommandMode::kDelete:
      DeleteCommand(archive_path, first, argc, argv, DeleteMatching::kEveryPattern);
      break;
    default:
      AddReplays(archive_path, first, argc, argv, mode);
      break;
  }
  // AddReplays returns nothing, so a failure reaches the exit status only through RunFailed.
  return RunFailed() ? 1 : 0;
}
