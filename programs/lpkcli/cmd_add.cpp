// add: the replays the arguments name, given to an update of the library,
// which applies the name rules, packs them side by side and writes them in
// a fixed order (the old entries in place, replaced ones where they stood,
// new ones at the end), so that the result does not depend on the thread
// count.
#include <vector>

#include "lpkcli/command.h"
#include "lpkcli/report.h"
#include "platform/console_host.h"

using namespace lpk::host;

namespace lpkcli {
namespace {

std::string JoinFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  return (last == '/' || last == '\\' || last == ':') ? folder + name : folder + "/" + name;
}

// The drive and folders of a path, where the names a wildcard found lie.
std::string FolderOf(const std::string& path) {
  size_t drive = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  size_t separator = path.find_last_of("\\/");
  if (separator == std::string::npos || separator < drive) return path.substr(0, drive);
  return path.substr(0, separator + 1);
}

// The last component of a path: the long name of a replay given by itself.
std::string LastComponent(const std::string& path) {
  size_t drive = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  size_t separator = path.find_last_of("\\/");
  if (separator == std::string::npos || separator < drive) return path.substr(drive);
  return path.substr(separator + 1);
}

// A replay to add: where it is, and the long name it is kept under.
struct ReplayArgument {
  std::string path;
  std::string long_name;
};

// The .rpl files of a folder, then those of each folder below it, every
// list in byte order of the names. Links to folders are not followed, so
// the walk ends. Each is named by its path below the folder first given,
// with "/" between folders whatever the system's separator.
bool AddFolder(const std::string& folder, const std::string& below_top,
               std::vector<ReplayArgument>* replays) {
  std::vector<std::string> names;
  std::vector<std::string> folders;
  if (!HostFindFiles(JoinFolder(folder, "*.rpl"), &names) || !HostFindFolders(folder, &folders)) {
    Error(folder, HostLastErrorText());
    return false;
  }
  for (const std::string& name : names) {
    replays->push_back({JoinFolder(folder, name), below_top + name});
  }
  for (const std::string& below : folders) {
    if (!AddFolder(JoinFolder(folder, below), below_top + below + "/", replays)) return false;
  }
  return true;
}

// The replays an argument names: itself, the matches of a wildcard, or with
// -r the .rpl files of a folder and of the folders below it.
bool ExpandArgument(const std::string& argument, bool recursive,
                    std::vector<ReplayArgument>* replays) {
  if (HostIsDirectory(argument)) {
    if (!recursive) {
      Error(argument, "is a folder (-r adds the replays in it)");
      return false;
    }
    return AddFolder(argument, "", replays);
  }
  if (!lpk::HasWildcard(argument)) {
    std::string path = ReplayPath(argument);
    replays->push_back({path, LastComponent(path)});
    return true;
  }
  std::string pattern = ReplayPath(argument);
  std::vector<std::string> names;
  if (!HostFindFiles(pattern, &names)) {
    Error(argument, HostLastErrorText());
    return false;
  }
  if (names.empty()) {
    Error(argument, "no file matches");
    return false;
  }
  for (const std::string& name : names) replays->push_back({FolderOf(pattern) + name, name});
  return true;
}

// The file a failure is about: the one it names, else the replay.
std::string SubjectOf(const lpk::Error& error, const std::string& archive) {
  if (!error.path.empty()) return error.path;
  if (!error.subject.empty()) return error.subject;
  return archive;
}

// Says why the update failed. A refusal by the name rules comes before
// anything is written; a replay that could not be packed leaves the
// archive as it was.
void ReportFailure(const lpk::Update& update, const std::string& archive) {
  lpk::Error error = update.error();
  if (error.operation == LPK_OP_NAMES) {
    Error(SubjectOf(error, archive), error.Text() + "; nothing was changed");
  } else if (error.operation == LPK_OP_PACK) {
    Error(SubjectOf(error, archive), error.Text());
    Error(archive, update.Exists() ? "not changed" : "not created");
  } else {
    Error(SubjectOf(error, archive), error.Text());
  }
}

// The replays of the update by their numbers: a file added again under
// another name keeps its first number and is not listed again.
struct AddedReplays {
  std::vector<std::string> paths;
  std::vector<std::string> shown;  // the names they are kept under, safe to print
};

// Every replay is added under its long name, which an archive without the
// block does not keep (its entries are named as the classic programs name
// them); --classic adds by stored name alone.
// A file name that is no UTF-8 (a name of another character set) makes no
// long name: the replay is kept under its stored name alone, its folders
// below the one given then lost, which is said.
bool AddReplays(lpk::Update* update, bool long_names, const std::vector<ReplayArgument>& arguments,
                AddedReplays* replays) {
  for (const ReplayArgument& argument : arguments) {
    size_t number = 0;
    bool named = long_names && IsPrintableUtf8(argument.long_name);
    if (long_names && !named && argument.long_name.find('/') != std::string::npos) {
      Error(argument.path, "warning: its path is no UTF-8; kept without its folders");
    }
    int result = named ? update->AddPathAs(argument.path, argument.long_name, &number)
                       : update->AddPath(argument.path, &number);
    if (result != LPK_OK) return false;
    if (number < replays->paths.size()) continue;
    replays->paths.push_back(argument.path);
    replays->shown.push_back(
        ShownName(named ? argument.long_name : lpk::StoredName(argument.path)));
  }
  return true;
}

}  // namespace

int AddCommand(const Settings& settings, const Operands& operands) {
  std::string archive = ArchivePath(operands[0]);
  std::vector<ReplayArgument> arguments;
  for (size_t i = 1; i < operands.size(); ++i) {
    if (!ExpandArgument(operands[i], settings.recursive, &arguments)) return kExitFailure;
  }
  lpk::Update update;
  AddedReplays replays;
  const std::vector<std::string>& stored = replays.shown;
  unsigned flags = LPK_UPDATE_CREATE | LPK_UPDATE_PATHS_AS_GIVEN;
  if (!settings.classic) flags |= LPK_UPDATE_EXTEND;
  if (update.New(archive, flags) != LPK_OK ||
      !AddReplays(&update, !settings.classic, arguments, &replays) || update.Begin() != LPK_OK) {
    ReportFailure(update, archive);
    return kExitFailure;
  }
  size_t added = 0;
  size_t updated = 0;
  ProgressState& progress = TheReporter().progress;
  lpk::CommitOptions options;
  options.threads = settings.threads;
  options.written = [&](size_t bytes) {
    progress.done.fetch_add(int64_t(bytes), std::memory_order_relaxed);
  };
  options.waiting = [&](size_t replay) { TickProgress(stored[replay]); };
  options.progress = [&](size_t replay, int) { TickProgress(stored[replay]); };
  options.packed = [&](size_t replay, bool replaces, int64_t raw_size, int64_t packed_size) {
    ++(replaces ? updated : added);
    Detail(std::string(replaces ? "updated " : "added ") + stored[replay] + " (" +
           std::to_string(SavedPercent(raw_size, packed_size)) + "%)");
  };
  StartProgress(ProgressWanted() ? TotalSize(replays.paths) : 0);
  int result = update.Commit(options);
  EndProgress();
  if (result != LPK_OK) {
    ReportFailure(update, archive);
    return kExitFailure;
  }
  Note(archive + ": " + std::to_string(added) + " added, " + std::to_string(updated) + " updated");
  return kExitOk;
}

}  // namespace lpkcli
