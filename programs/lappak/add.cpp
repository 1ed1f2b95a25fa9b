#include "lappak/add.h"

#include <string>
#include <vector>

#include "classic/commands.h"
#include "classic/console.h"
#include "classic/failures.h"
#include "classic/ratio.h"
#include "lpk.hpp"
#include "platform/host.h"

using namespace lpk::host;

namespace {

// The replays of one command as the library numbers them: what their lines
// show, and the file a move deletes.
struct Replays {
  std::vector<std::string> shown;  // the stored name
  std::vector<std::string> paths;  // with ".rpl" added when it has none
};

// Adds every name; a file reached under a second name is packed once and
// deleted once. Two files that would be stored under one name refuse the
// command before anything else is done.
bool CollectReplays(lpk::Update* update, const std::vector<std::string>& names, Replays* replays) {
  for (const std::string& name : names) {
    const std::string path = lpk::DefaultExtension(name, ".rpl");
    const size_t known = update->ReplayCount();
    if (update->AddPath(path) != LPK_OK) {
      ReportFailure(update->error(), LPK_CLASSIC_ADD);
      return false;
    }
    if (update->ReplayCount() == known) continue;
    replays->shown.push_back(lpk::StoredName(path));
    replays->paths.push_back(path);
  }
  return true;
}

// The "Adding" or "Updating" line of the replay being packed.
struct PackingLine {
  const char* action = "Adding";
  const std::string* shown = nullptr;
};

// Writes the archive's next state, showing each replay's progress and its
// "Done." line once its data is in, whatever becomes of its record.
bool CommitReplays(lpk::Update* update, const Replays& replays) {
  PackingLine line;
  lpk::CommitOptions options;
  options.packing = [&](size_t replay, bool replaces) {
    line.action = replaces ? "Updating" : "Adding";
    line.shown = &replays.shown[replay];
  };
  options.progress = [&](size_t, int percent) {
    Print("\r%s %s... %d%%", line.action, line.shown->c_str(), percent);
  };
  options.packed = [&](size_t, bool, int64_t raw_size, int64_t packed_size) {
    Print("\r%s %s... Done.  (%d%%)\n", line.action, line.shown->c_str(),
          DonePercentage(raw_size, packed_size));
  };
  if (update->Commit(options) == LPK_OK) return true;
  ReportFailure(update->error(), LPK_CLASSIC_ADD);
  return false;
}

bool DeleteSources(const std::vector<std::string>& paths) {
  int deleted = 0;
  for (const std::string& path : paths) {
    if (HostDeleteFile(path)) {
      ++deleted;
    } else {
      ReportSourceDelete(path);
    }
  }
  Print("%d files deleted.\n", deleted);
  return deleted == static_cast<int>(paths.size());
}

}  // namespace

bool AddReplays(const std::string& archive_path, const std::vector<std::string>& arguments,
                CommandMode mode) {
  bool complete = false;
  std::vector<std::string> names = ExpandReplayArguments(arguments, &complete);
  lpk::Update update;
  // Written anew even when no replay was found, as it always was.
  if (update.New(archive_path, LPK_UPDATE_CREATE | LPK_UPDATE_REWRITE) != LPK_OK) {
    ReportFailure(update.error(), LPK_CLASSIC_ADD);
    return false;
  }
  Replays replays;
  if (!CollectReplays(&update, names, &replays)) return false;
  if (!BeginChange(&update, archive_path, LPK_CLASSIC_ADD)) return false;
  if (!CommitReplays(&update, replays)) return false;
  // The sources of a move go only once their archive is in place.
  if (mode == CommandMode::kMove && !DeleteSources(replays.paths)) return false;
  return complete;
}
