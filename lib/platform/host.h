// The host layer: the only code that talks to the operating system.
//
// Every path given to these functions may use "\" or "/" as separators and
// may carry a drive prefix ("c:"), which is plain text on POSIX. A path that
// does not exist as written is resolved one component at a time without
// regard to ASCII case (the first matching directory entry in byte order of
// names wins), for every open, probe, delete and rename. New files are
// created with the name as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lpk::host {

// An open file. On POSIX the handle is a file descriptor, on Windows a HANDLE.
struct HostFile {
  intptr_t handle = -1;
};

bool HostFileIsOpen(const HostFile& file);

// The system's error number of the last call that failed (errno on POSIX,
// GetLastError on Windows); only meaningful right after a failed call.
int HostLastError();
// Whether the error is the disk's (or the user's quota's) being full, which
// every file written after it would meet as well.
bool HostIsDiskFull(int error);
// Whether the error says that nothing is at the name (or on the way to it).
bool HostIsNotFound(int error);

// The error of a name that is neither a regular file nor a folder (a FIFO,
// a device) opened for reading. No system has a number of its own for it,
// so the host layer keeps one outside every system's range, and
// HostErrorText says "not a regular file".
constexpr int kHostErrorNotRegularFile = -2;

// Opens an existing regular file for binary reading.
bool HostOpenRead(const std::string& path, HostFile* file);
// Creates a file for binary writing, truncating it when it exists. An
// existing file found through case-insensitive resolution is the one
// truncated; otherwise the file is created with the name as given.
bool HostCreateFile(const std::string& path, HostFile* file);
// Creates a file that does not exist yet; false when one of that name (in
// any case) is already there, so nothing that exists is ever truncated.
bool HostCreateNewFile(const std::string& path, HostFile* file);

// Reads up to size bytes at the current position; *got receives the count
// (less than size at the end of the file). False on a read error.
bool HostRead(const HostFile& file, void* data, size_t size, size_t* got);
// Reads up to size bytes at offset without moving the file's position, so
// that threads may read one open file side by side; *got as for HostRead.
bool HostReadAt(const HostFile& file, int64_t offset, void* data, size_t size, size_t* got);
// Writes all size bytes at the current position; false when fewer were written.
bool HostWrite(const HostFile& file, const void* data, size_t size);
// Writes all size bytes at offset, leaving the position HostWrite writes at
// where it was: a file written from start to end may have its earlier
// bytes filled in meanwhile. Not for one file written on many threads.
bool HostWriteAt(const HostFile& file, int64_t offset, const void* data, size_t size);
bool HostSeek(const HostFile& file, int64_t offset);
bool HostTell(const HostFile& file, int64_t* offset);
bool HostFileSize(const HostFile& file, int64_t* size);
// Copies count bytes from offset in source to the current position of
// destination (which advances); the source position is left undefined. Uses
// the system's in-kernel copy where there is one.
bool HostCopyRange(const HostFile& source, int64_t offset, const HostFile& destination,
                   int64_t count);
// Flushes the file's data to the disk.
bool HostSync(const HostFile& file);
// What tells one file from another, whatever name reaches it: device and
// inode on POSIX, volume serial number and file index on Windows.
struct HostFileId {
  uint64_t volume = 0;
  uint64_t file = 0;
};
bool HostFileIdentity(const HostFile& file, HostFileId* id);
// Closes the file (a closed or never-opened file is left alone); false when
// the system reports an error on close.
bool HostClose(HostFile* file);

// The path the system is handed for a given path: on POSIX "\" turned into
// "/" and the case resolved as above; on Windows, whose file system takes
// either separator and ignores case itself, the path unchanged. It names the
// file that an operation on the path will touch.
std::string HostResolvePath(const std::string& path);

// Whether a first argument that begins with "/" is a path rather than a
// switch: on POSIX, where every absolute path begins so, when another "/"
// follows later ("/home/me/season.lpk", not "/v"); never on Windows, where
// "/" begins a switch and a path begins with a drive or a backslash.
bool HostArgumentIsPath(const std::string& argument);

// True when the path names an existing regular file.
bool HostFileExists(const std::string& path);
// A regular file's modification time (seconds and nanoseconds since 1970
// UTC) and permission bits (07777; 0 where the system keeps none).
struct HostFileTime {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  uint32_t mode = 0;
};
bool HostFileTimeOf(const std::string& path, HostFileTime* time);
// Deletes the file; a temporary file made by HostMakeTempFile is no longer
// removed on interruption once it is gone.
bool HostDeleteFile(const std::string& path);

// What is at a name, the name itself looked at (a link is not followed): an
// empty regular file is the one thing that may be replaced without asking.
enum class HostNameKind { kNothing, kEmptyFile, kSomething };
HostNameKind HostProbeName(const std::string& path);
// As HostProbeName, looked at while no replacement made by HostReplaceFile
// in the name's folder is half done. Some file systems (a FUSE FAT driver)
// replace a file in two steps, and the name leads nowhere in between; only
// a name found missing here is missing. A link that leads nowhere is given
// back once no such replacement is half done where it leads.
HostNameKind HostProbeNameBetweenReplacements(const std::string& path);

// The path of the file itself, every symbolic link on the way resolved, so
// that it can be replaced where it lives; empty when nothing is there.
std::string HostRealPath(const std::string& path);

// Takes an exclusive lock on the open file, waiting while another process
// holds one. The lock belongs to this open file alone and ends when it is
// closed or the process ends, however it ends.
bool HostLockFile(const HostFile& file);
// True when the path still names the open file (the same file, not merely
// a file of the same name).
bool HostIsSameFile(const HostFile& file, const std::string& path);

// Creates a new, empty file with a unique, system-chosen name in directory
// ("" means the current directory), gives back its path (the directory, then
// the name) and leaves it open for writing and reading in *file: the file
// is made and used through one open, not made by one call and opened again
// by name.
// On POSIX only its owner may use it until HostReplaceFile gives it the
// permission bits of the target. Until it is renamed into place or deleted,
// an interrupt removes it once the program has asked for that with
// HostInstallInterruptCleanup, also while it is still open.
bool HostMakeTempFile(const std::string& directory, std::string* path, HostFile* file);
// Installs the handlers by which an interrupt (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT; Ctrl-C, Ctrl-Break or closing the console on Windows) places the
// queued batches, removes every other temporary file of HostMakeTempFile,
// restores the terminal and then ends the program as the signal would have.
// This call is the program's to make: a library must leave a process's
// signals alone unless asked, and none of the library's calls installs them
// (HostReadKey, which only a program calls, does). Over the program's own
// handlers of those signals; a signal it ignores stays ignored. Any thread;
// a second call does nothing (a child made by fork that has set its own
// actions since may ask again). False when the system refused a handler.
bool HostInstallInterruptCleanup();
// Gives temp the permission bits of the regular file at target (those of a
// new file when target is anything else), flushes it to disk and renames it
// over target in one step, so that target always names either the whole old
// file or the whole new one. A link at target is replaced itself. A file
// system that keeps no permission bits (FAT) leaves temp with the mode it
// gives every file.
bool HostReplaceFile(const std::string& temp, const std::string& target);
// As HostReplaceFile for a target that must not exist: the rename never
// replaces anything. kTaken when a file of that name is there; temp is then
// left as it was.
enum class HostPlaceResult { kPlaced, kTaken, kFailed };
HostPlaceResult HostPlaceNewFile(const std::string& temp, const std::string& target);
// A folder opened once and then never named again: every name in it is
// looked at, made, renamed and removed relative to the open folder, so that
// its path coming to lead elsewhere meanwhile (the folder renamed, a link
// put in its place) redirects nothing. On Windows, which has no calls
// relative to an open folder in its plain API, the folder is held open in a
// way that forbids renaming or removing it, so that its path keeps naming
// it while it is held, and names are joined to that path.
struct HostFolder {
  intptr_t handle = -1;
  std::string path;  // as given: what names are joined to on Windows
  int error = 0;     // why it could not be opened
  // For finding a name in another letter case without listing the folder
  // at every look-up: its names as last listed, folded, each to the first
  // in byte order. Names placed since are not in it: HostListFolder again
  // before looking for a name that may have been placed in other letters.
  std::unordered_map<std::string, std::string> listed;
};
bool HostFolderIsOpen(const HostFolder& folder);
// Opens the folder at path ("" for the current one); false (and
// folder->error set) when it is no folder or cannot be opened.
bool HostOpenFolder(const std::string& path, HostFolder* folder);
void HostCloseFolder(HostFolder* folder);
// Lists the held folder anew for HostProbeIn.
bool HostListFolder(HostFolder* folder);
// Opens the folder of that name in parent, made when missing; never through
// a link. kUnsafe when something other than a folder is at the name.
enum class HostSubfolderResult { kOpened, kUnsafe, kFailed };
HostSubfolderResult HostOpenSubfolder(HostFolder* parent, const std::string& name,
                                      HostFolder* child);
// What is at the name in the folder, the name itself looked at (a link is
// not followed). *found receives the name it is there by: as given, or in
// the letter case of a file there (as given when nothing is).
HostNameKind HostProbeIn(HostFolder* folder, const std::string& name, std::string* found);
// Whether something other than an empty regular file is at the name
// exactly as given; safe on any thread while the calling thread places
// files in the folder.
bool HostNameTakenIn(const HostFolder& folder, const std::string& name);
// As HostMakeTempFile in the held folder: *name receives the name alone.
bool HostMakeTempIn(const HostFolder& folder, std::string* name, HostFile* file);
// Removes a temporary file made by HostMakeTempIn.
bool HostDeleteIn(const HostFolder& folder, const std::string& name);
// Gives the open file its modification time (seconds since 1970, UTC).
bool HostSetModifiedTime(const HostFile& file, int64_t seconds, int32_t nanoseconds);

// Replays decoded into temporary files of a held folder and put in place
// together, so that a folder of many small files costs a few calls to the
// disk rather than several a file. A file that replaces one of the user's
// is on the disk before it replaces it: such a batch is flushed (with one
// call for its file system where the system has one, else each file) before
// the first rename, and its folder after the renames. A file that takes a
// new name is not flushed (the archive still holds it): its rename never
// replaces anything, and finds a name someone made meanwhile taken. With
// flush_all every file and the folder are on the disk once the batch is
// placed. A file queued here is complete and has been reported done, so an
// interrupt places the queued files (as a batch is placed) rather than
// remove them; the other temporary files it removes as HostMakeTempFile
// says.
struct HostPlacement {
  const HostFolder* temp_folder = nullptr;  // where temp is
  HostFolder* folder = nullptr;             // where target is: on temp's file system
  std::string temp;
  std::string target;     // a name in the folder, its letter case resolved
  bool replaces = false;  // something was at target when it was looked at
  HostPlaceResult result = HostPlaceResult::kFailed;
  int error = 0;  // the system's error when result is kFailed
};
struct HostPlacementBatch {
  std::vector<HostPlacement> pending;
  int64_t bytes = 0;
  bool flush_all = false;
  // The pending targets without regard to letter case, so that asking
  // whether the batch takes a name costs one look-up, not one a file.
  std::unordered_set<std::string> folded_targets;
};
// A batch is placed when it holds this many files or bytes, so that an
// interrupt has a bounded amount to place and the disk a bounded amount to
// take in at once.
constexpr size_t kHostBatchFiles = 256;
constexpr int64_t kHostBatchBytes = int64_t{64} << 20;
// The permission bits a placed file gets when the caller names none: those
// of the regular file it replaces, else those of a new file.
constexpr int kHostDefaultMode = -1;
// Queues the complete temp (closed) of temp_folder for target in folder,
// giving it mode less the umask (kHostDefaultMode: see there; a file system
// that keeps no permission bits keeps its own). False when that fails; temp
// is then deleted and nothing is queued.
bool HostQueuePlacement(HostPlacementBatch* batch, const HostFolder& temp_folder,
                        const std::string& temp, HostFolder* folder, const std::string& target,
                        bool replaces, int mode, int64_t bytes);
// True when the batch has reached one of its bounds and must be placed.
inline bool HostBatchFull(const HostPlacementBatch& batch) {
  return batch.pending.size() >= kHostBatchFiles || batch.bytes >= kHostBatchBytes;
}
// True when a queued file will take the name in the folder, in any letter
// case: whatever looks at the name must see the batch placed first.
bool HostBatchTakesName(const HostPlacementBatch& batch, const HostFolder& folder,
                        const std::string& target);
// Places every queued file in the order queued, empties the batch and gives
// back each placement with its result. kTaken: a new name that someone took
// meanwhile; its temp is left (no longer queued) for HostPlaceOver or
// HostDeleteIn. After a failure (kFailed) the files after it are deleted and
// failed with it.
void HostPlaceBatch(HostPlacementBatch* batch, std::vector<HostPlacement>* placed);
// Flushes the placement's temp, renames it over its target and flushes the
// target's folder.
bool HostPlaceOver(const HostPlacement& placement);

// Lists the regular files (no directories, no names beginning with ".") of
// the pattern's directory whose names match the pattern's final component
// with DOS wildcards, without regard to case; names without their directory,
// in byte order. No match gives an empty list; false only when the
// directory cannot be read.
bool HostFindFiles(const std::string& pattern, std::vector<std::string>* names);
// Lists the folders in a folder (no names beginning with "."), names without
// their folder, in byte order. A link to a folder is left out, so that a
// walk down the folders never comes back where it was. False only when the
// folder cannot be read.
bool HostFindFolders(const std::string& directory, std::vector<std::string>* names);

struct HostDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};
HostDateTime HostNow();

// Console: standard output, unbuffered from the caller's point of view
// (progress lines appear at once).
void HostWriteOutput(const char* text, size_t size);
// One key: from a terminal in raw mode without echo (mode restored
// afterwards, also on interruption), otherwise the next byte of standard
// input. -1 at the end of input.
int HostReadKey();
// The terminal bell "\a" on standard output, then a 100 ms wait.
void HostBeep();

}  // namespace lpk::host
