// The host layer on POSIX systems: file descriptors, "/" as the only
// separator, and file systems that may tell letter case apart.
#include <dirent.h>
#include <fcntl.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/copy_range.h"
#include "platform/host.h"
#include "platform/path_rules.h"

namespace lpk::host {

namespace {

int Descriptor(const HostFile& file) { return static_cast<int>(file.handle); }

bool EntryExists(void*, const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

int OpenRetrying(const std::string& system_path, int flags, mode_t mode) {
  int descriptor;
  do {
    descriptor = open(system_path.c_str(), flags | O_CLOEXEC, mode);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// A directory's names as this process last saw them, kept so that looking up
// many new names in one directory lists it once rather than once a name.
//
// The view is listed again when the directory's modification time shows a
// change this process did not make; the changes it makes itself it notes as
// it goes: every function here that creates, renames or removes a name notes
// it (NoteChangeHeld), or the next look-up in that directory lists it again. A
// modification time has the file system's granularity (a few milliseconds,
// or seconds on some), so a listing made within that time of the last change
// may miss a change that keeps the time: such a view is not trusted until
// this process notes a change of its own. The directory is held open, so
// that no other directory can take its device and inode number meanwhile.
struct FolderView {
  int descriptor = -1;
  timespec modified = {};
  bool settled = false;
  FolderIndex index;
};

using FolderKey = std::pair<dev_t, ino_t>;
std::map<FolderKey, FolderView> folder_views;
// Files may be named from several threads at once (lpk's workers create
// and open files side by side): one lock guards the views.
std::mutex folder_views_lock;

// Longer than the coarsest modification-time granularity of common file
// systems (2 s on FAT).
constexpr time_t kTimeGranularitySeconds = 2;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool LongAgo(const timespec& modified) {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - modified.tv_sec > kTimeGranularitySeconds;
}

bool StatDirectory(const std::string& directory, struct stat* info) {
  const char* path = directory.empty() ? "." : directory.c_str();
  return stat(path, info) == 0 && S_ISDIR(info->st_mode);
}

// Lists the open directory into a fresh view; false when it cannot be read.
bool ListInto(int descriptor, FolderView* view) {
  struct stat info;
  if (fstat(descriptor, &info) != 0) return false;
  int listed = dup(descriptor);
  if (listed < 0) return false;
  DIR* listing = fdopendir(listed);
  if (listing == nullptr) {
    close(listed);
    return false;
  }
  // The copy shares the position of the held descriptor, which an earlier
  // listing has left at the end.
  rewinddir(listing);
  view->index = FolderIndex();
  while (const dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") FolderIndexAdd(&view->index, name);
  }
  closedir(listing);
  view->modified = info.st_mtim;
  view->settled = LongAgo(info.st_mtim);
  return true;
}

const FolderView* ViewOf(const std::string& directory) {
  struct stat info;
  if (!StatDirectory(directory, &info)) return nullptr;
  FolderKey key{info.st_dev, info.st_ino};
  auto found = folder_views.find(key);
  if (found != folder_views.end()) {
    FolderView& view = found->second;
    if (view.settled && SameTime(view.modified, info.st_mtim)) return &view;
    return ListInto(view.descriptor, &view) ? &view : nullptr;
  }
  int descriptor = OpenRetrying(directory.empty() ? "." : directory, O_RDONLY | O_DIRECTORY, 0);
  if (descriptor < 0) return nullptr;
  FolderView view;
  view.descriptor = descriptor;
  if (!ListInto(descriptor, &view)) {
    close(descriptor);
    return nullptr;
  }
  return &(folder_views[key] = std::move(view));
}

bool FindCaseMatch(void*, const std::string& directory, const std::string& name,
                   std::string* match) {
  std::lock_guard<std::mutex> hold(folder_views_lock);
  const FolderView* view = ViewOf(directory);
  if (view == nullptr) return false;
  *match = FolderIndexFind(view->index, name);
  return true;
}

// Keeps the view of the path's directory, if there is one, in step with a
// name this process has just created or removed there.
//
// The change and its note are one step under folder_views_lock (a
// ChangingNames): otherwise a look-up on another thread between the two, or
// two threads' notes taking their folder's times out of order, would leave
// a view that no longer matches its folder's time, and the folder would be
// listed anew at every look-up while workers make files in it.
void NoteChangeHeld(const std::string& system_path, bool created) {
  std::string directory, name;
  SplitFinalComponent(system_path, "/", &directory, &name);
  struct stat info;
  if (name.empty() || !StatDirectory(directory, &info)) return;
  auto found = folder_views.find(FolderKey{info.st_dev, info.st_ino});
  if (found == folder_views.end()) return;
  if (created) {
    FolderIndexAdd(&found->second.index, name);
  } else {
    FolderIndexRemove(&found->second.index, name);
  }
  found->second.modified = info.st_mtim;
  found->second.settled = true;
}

// A rename within one folder changes two of its names with one change of
// its modification time: the folder is looked at once.
void NoteRenameHeld(const std::string& system_from, const std::string& system_to) {
  std::string from_folder, from_name, to_folder, to_name;
  SplitFinalComponent(system_from, "/", &from_folder, &from_name);
  SplitFinalComponent(system_to, "/", &to_folder, &to_name);
  if (from_folder != to_folder) {
    NoteChangeHeld(system_from, false);
    NoteChangeHeld(system_to, true);
    return;
  }
  struct stat info;
  if (from_name.empty() || to_name.empty() || !StatDirectory(from_folder, &info)) return;
  auto found = folder_views.find(FolderKey{info.st_dev, info.st_ino});
  if (found == folder_views.end()) return;
  FolderIndexRemove(&found->second.index, from_name);
  FolderIndexAdd(&found->second.index, to_name);
  found->second.modified = info.st_mtim;
  found->second.settled = true;
}

// Held while a name is created, renamed or removed and the change noted.
// Taken after InterruptsHeld, before the temporary files' lock.
using ChangingNames = std::lock_guard<std::mutex>;

DirectoryAccess HostDirectoryAccess() {
  DirectoryAccess access;
  access.exists = EntryExists;
  access.find = FindCaseMatch;
  return access;
}

std::string SystemPath(const std::string& path) {
  return ResolvePathCase(PathWithSlashes(path), HostDirectoryAccess());
}

// What is at a name, the name itself looked at (a link is not followed),
// and the path the system knows it by: the name as written when something
// is there, else its letter case resolved, and then the resolved name
// looked at in turn. The name is asked about once as written, and a second
// time only when the resolution changed it. False when nothing is there (or
// it cannot be looked at: errno tells).
bool LookAtName(const std::string& path, std::string* system_path, struct stat* info) {
  *system_path = PathWithSlashes(path);
  if (lstat(system_path->c_str(), info) == 0) return true;
  int written_error = errno;
  std::string resolved = ResolveMissingPathCase(*system_path, HostDirectoryAccess());
  if (resolved == *system_path) {
    errno = written_error;
    return false;
  }
  *system_path = resolved;
  return lstat(system_path->c_str(), info) == 0;
}

bool OpenPath(const std::string& path, int flags, HostFile* file) {
  std::string system_path = SystemPath(path);
  int descriptor;
  if (flags & O_CREAT) {
    ChangingNames changing(folder_views_lock);
    descriptor = OpenRetrying(system_path, flags, 0666);
    if (descriptor >= 0) NoteChangeHeld(system_path, true);
  } else {
    descriptor = OpenRetrying(system_path, flags, 0666);
  }
  if (descriptor < 0) return false;
  file->handle = descriptor;
  return true;
}

bool IsRegularFile(int descriptor) {
  struct stat info;
  return fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
}

// A folder or a device opens for reading without an error to say why it is
// no file to read; a folder's reason is given as the system gives it for a
// folder opened to be written, anything else's in the host layer's words.
int NotAFileError(int descriptor) {
  struct stat info;
  if (fstat(descriptor, &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? EISDIR : kHostErrorNotRegularFile;
}

#if defined(__linux__)
// Pieces of an in-kernel copy: whole pieces keep every piece's boundary at
// the same place within a page (piece ends that wander through the pages
// slowed the copy by a quarter), and each piece is handed to writeback as
// soon as it is written, so the flush before a replacement finds most of it
// on its way to the disk already.
constexpr int64_t kKernelCopyPiece = int64_t{64} << 20;

// Copies what copy_file_range will copy; *copied tells how far it got. Any
// refusal (another file system, an unsupported file, a short source) is left
// to the buffered copy, which either gets past it or reports it.
void CopyInKernel(const HostFile& source, int64_t offset, const HostFile& destination,
                  int64_t count, int64_t* copied) {
  loff_t from = offset;
  *copied = 0;
  const off_t to = lseek(Descriptor(destination), 0, SEEK_CUR);
  while (*copied < count) {
    size_t piece = static_cast<size_t>(std::min(count - *copied, kKernelCopyPiece));
    ssize_t moved =
        copy_file_range(Descriptor(source), &from, Descriptor(destination), nullptr, piece, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return;
    if (to >= 0)
      sync_file_range(Descriptor(destination), to + *copied, moved, SYNC_FILE_RANGE_WRITE);
    *copied += moved;
  }
}

// Below this the bytes are copied: sharing blocks would save next to nothing.
constexpr int64_t kSmallestClone = int64_t{1} << 20;

// Where the file system can share blocks between files (FICLONERANGE), the
// whole blocks of the range are shared with the destination instead of
// copied, in constant time; only whole blocks at the same place within a
// block in both files can be. *head and *body receive the bytes before those
// blocks and the blocks' extent; *body is 0 when nothing can be shared.
void PlanClone(int64_t offset, int destination, int64_t count, int64_t* head, int64_t* body) {
  *head = 0;
  *body = 0;
  struct stat info;
  const off_t to = lseek(destination, 0, SEEK_CUR);
  if (to < 0 || fstat(destination, &info) != 0 || info.st_blksize <= 0) return;
  const int64_t block = info.st_blksize;
  if ((to - offset) % block != 0) return;
  *head = (block - offset % block) % block;
  if (count - *head < kSmallestClone) return;
  *body = (count - *head) / block * block;
}

// Shares body bytes of source from `from` with the destination at its
// position; true when they were shared and the position is past them.
bool CloneBlocks(int source, int64_t from, int destination, int64_t body) {
  const off_t to = lseek(destination, 0, SEEK_CUR);
  if (to < 0) return false;
  struct file_clone_range range;
  range.src_fd = source;
  range.src_offset = static_cast<uint64_t>(from);
  range.src_length = static_cast<uint64_t>(body);
  range.dest_offset = static_cast<uint64_t>(to);
  if (ioctl(destination, FICLONERANGE, &range) != 0) return false;
  return lseek(destination, to + body, SEEK_SET) == to + body;
}
#endif

// The umask can only be read by setting it, so it is learned once, at the
// first need, and kept: the programs never change it. It is kept with the
// process that learned it, so that a child made by fork, which may set its
// own, learns its own without a fork hook, which the library would have to
// register process-wide of its own accord.
constexpr int kUmaskBits = 12;
std::atomic<int64_t> learned_umask{-1};  // the learning process's id, then the mask

mode_t ProcessUmask() {
  const int64_t process = getpid();
  int64_t learned = learned_umask.load(std::memory_order_acquire);
  if (learned < 0 || (learned >> kUmaskBits) != process) {
    mode_t current = umask(0);
    umask(current);
    learned = (process << kUmaskBits) | (current & 07777);
    learned_umask.store(learned, std::memory_order_release);
  }
  return static_cast<mode_t>(learned & 07777);
}

mode_t NewFileMode() { return 0666 & ~ProcessUmask(); }

// The permission bits of the regular file at the target, or those of a new
// file when there is none (a link there is replaced, and says nothing).
mode_t ReplacementMode(bool found, const struct stat& info) {
  return found && S_ISREG(info.st_mode) ? info.st_mode & 07777 : NewFileMode();
}

mode_t ReplacementMode(const std::string& system_target) {
  struct stat info;
  return ReplacementMode(lstat(system_target.c_str(), &info) == 0, info);
}

// A file system that keeps no permission bits (FAT, exFAT, some network
// shares) refuses to set them; its files then have the mode it gives every
// file, and nothing that changes a file stops for that.
bool ModeSetOrNotKept(int result) {
  return result == 0 || errno == ENOSYS || errno == EPERM || errno == ENOTSUP ||
         errno == EOPNOTSUPP;
}

// Gives the file its mode and puts its data on the disk.
bool PrepareReplacement(const std::string& system_temp, mode_t mode) {
  int descriptor = OpenRetrying(system_temp, O_WRONLY, 0);
  if (descriptor < 0) return false;
  bool ready = IsRegularFile(descriptor) && ModeSetOrNotKept(fchmod(descriptor, mode)) &&
               fsync(descriptor) == 0;
  bool closed = close(descriptor) == 0;
  return ready && closed;
}

// Makes the rename itself durable. A file system that cannot sync a
// directory (EINVAL) has nothing more to do.
bool SyncDirectoryOf(const std::string& system_path) {
  std::string directory, name;
  SplitFinalComponent(system_path, "/", &directory, &name);
  const char* directory_path = directory.empty() ? "." : directory.c_str();
  int descriptor = OpenRetrying(directory_path, O_RDONLY | O_DIRECTORY, 0);
  if (descriptor < 0) return false;
  bool synced = fsync(descriptor) == 0 || errno == EINVAL;
  close(descriptor);
  return synced;
}

// What an interrupt must undo, kept where a signal handler can reach it
// without allocating: the temporary files not yet renamed into place, and
// the terminal's mode while a key is awaited.
// lpk has up to two temporary files in flight per thread (256 at most), a
// batch of complete ones waiting to be placed and the archive's; slots never
// touched take no memory. The queued slots, in the order they are to be
// placed, are listed in queue_order.
constexpr int kTempSlots = 1024;
constexpr size_t kTempPathSize = 4096;
struct TempSlot {
  char path[kTempPathSize];
  char target[kTempPathSize];
};
TempSlot temp_slots[kTempSlots];
// Apart from the paths (8 KiB a slot), so that looking for a slot reads a
// few cache lines rather than a page of every slot.
volatile sig_atomic_t slot_used[kTempSlots];
volatile sig_atomic_t slot_queued[kTempSlots];
// The folder a slot's path is relative to: AT_FDCWD for a path of its own,
// else a held folder's descriptor, open while any of its files is in a slot.
volatile sig_atomic_t slot_folder[kTempSlots];
// The folder a queued slot's target is relative to.
volatile sig_atomic_t slot_target_folder[kTempSlots];
// A queued file that replaces a file of the user's, and so is flushed
// before its rename.
volatile sig_atomic_t slot_replaces[kTempSlots];
int queue_order[kTempSlots];
volatile sig_atomic_t queue_length = 0;
termios saved_terminal_mode;
volatile sig_atomic_t terminal_mode_changed = 0;

const int kInterruptingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t InterruptingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kInterruptingSignals) sigaddset(&set, signal_number);
  return set;
}

// A signal's mask is the thread's own: while one thread holds the signals
// back, the signal is taken by another, which then cleans up as the first
// goes on. So each held step is also counted, and the cleaning thread first
// shuts the door to new steps and waits for those under way: a file made and
// not yet recorded, or renamed and not yet forgotten, is then settled.
std::atomic<int> held_steps{0};
std::atomic<int> interrupt_cleaning{0};
thread_local int held_depth = 0;

// Holds the interrupting signals back while the records above change, and
// while a temporary file is renamed and forgotten in one step. Called with
// no lock held that the cleaning thread could be waiting for, and makes no
// allocation inside. A thread that finds the cleaning begun stays here: the
// program is ending, and what the thread would make could not be removed.
struct InterruptsHeld {
  sigset_t previous;
  InterruptsHeld() {
    sigset_t set = InterruptingSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    if (held_depth++ > 0) return;
    held_steps.fetch_add(1);
    if (interrupt_cleaning.load() == 0) return;
    held_steps.fetch_sub(1);
    for (;;) pause();
  }
  ~InterruptsHeld() {
    if (--held_depth == 0) held_steps.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
};

// Async-signal-safe. Bounded, so that a step stuck on the disk cannot keep
// the program from ending.
void WaitForHeldSteps() {
  interrupt_cleaning.store(1);
  for (int tries = 0; held_steps.load() > 0 && tries < 5000; ++tries) {
    timespec pause_time = {0, 1000000};
    nanosleep(&pause_time, nullptr);
  }
}

// Flushes what the descriptor holds: the whole file system at once where
// the system can, the one file otherwise. *whole tells which was done.
bool FlushForPlacement(int descriptor, bool* whole) {
#if defined(__linux__)
  if (syncfs(descriptor) == 0) {
    *whole = true;
    return true;
  }
#endif
  *whole = false;
  return fsync(descriptor) == 0;
}

// Flushes the folder of a placed file so that its new name lasts; a file
// system that cannot flush a folder (EINVAL) has nothing more to do.
// Async-signal-safe: the folder's name is cut in a buffer of the caller's.
bool FlushFolderOf(const char* system_path, char* folder) {
  size_t length = std::strlen(system_path);
  while (length > 0 && system_path[length - 1] != '/') --length;
  if (length == 0) {
    folder[0] = '.';
    length = 1;
  } else {
    std::memcpy(folder, system_path, length);
  }
  folder[length] = '\0';
  int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  bool flushed = fsync(descriptor) == 0 || errno == EINVAL;
  close(descriptor);
  return flushed;
}

// The same for a name relative to a folder (AT_FDCWD or a held one).
bool FlushFolderAt(int folder, const char* name, char* buffer) {
  if (folder == AT_FDCWD) return FlushFolderOf(name, buffer);
  return fsync(folder) == 0 || errno == EINVAL;
}

// Held by whoever looks for a name and then renames onto it, where the file
// system offers no step that does both, and by every replacing rename of an
// archive, which some file systems make in two steps: a lock on the folder,
// which needs neither hard links nor a file of its own, and ends with the
// process however it ends, so a killed creator leaves nothing that keeps
// others out. Where the folder cannot be locked (not readable, or a file
// system without locks) the check and rename go on without it. Leaves errno
// as it found it when it ends.
struct FolderTurn {
  // The folder of a path, opened and locked.
  explicit FolderTurn(const std::string& system_path) {
    std::string folder, name;
    SplitFinalComponent(system_path, "/", &folder, &name);
    descriptor = OpenRetrying(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY, 0);
    owned = true;
    Lock();
  }
  // A held folder, locked and left open at the end.
  explicit FolderTurn(int held) : descriptor(held) { Lock(); }
  ~FolderTurn() {
    const int error = errno;
    if (owned && descriptor >= 0) {
      close(descriptor);
    } else if (descriptor >= 0) {
      flock(descriptor, LOCK_UN);
    }
    errno = error;
  }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;
  void Lock() {
    while (descriptor >= 0 && flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  int descriptor = -1;
  bool owned = false;
};

// The steps that place a file only where nothing is: a rename that fails
// when the target exists or, where the file system has no such rename
// (EINVAL), a hard link. False when the file system has neither.
bool PlaceInOneStep(int from, const char* temp, int folder, const char* target,
                    HostPlaceResult* result) {
  *result = HostPlaceResult::kPlaced;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(from, temp, folder, target, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    *result = errno == EEXIST ? HostPlaceResult::kTaken : HostPlaceResult::kFailed;
    return true;
  }
#endif
  if (linkat(from, temp, folder, target, 0) == 0) {
    unlinkat(from, temp, 0);
    return true;
  }
  if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS) return false;
  *result = errno == EEXIST ? HostPlaceResult::kTaken : HostPlaceResult::kFailed;
  return true;
}

// The name looked at, then renamed over.
HostPlaceResult PlaceByLooking(int from, const char* temp, int folder, const char* target) {
  struct stat info;
  if (fstatat(folder, target, &info, AT_SYMLINK_NOFOLLOW) == 0) return HostPlaceResult::kTaken;
  if (renameat(from, temp, folder, target) != 0) return HostPlaceResult::kFailed;
  return HostPlaceResult::kPlaced;
}

// A rename that never replaces a file. Where the file system has no step
// that does it, the name is looked at and then renamed over, taking turns
// on the folder (take_turn) with every other such placement of ours; only
// another program racing within that instant can defeat it: no call is left
// that could do better. Async-signal-safe without take_turn: bare system
// calls only.
HostPlaceResult RenameWithoutReplacing(int from, const char* temp, int folder, const char* target,
                                       bool take_turn = false) {
  HostPlaceResult result;
  if (PlaceInOneStep(from, temp, folder, target, &result)) return result;
  if (!take_turn) return PlaceByLooking(from, temp, folder, target);
  FolderTurn turn = folder == AT_FDCWD ? FolderTurn(std::string(target)) : FolderTurn(folder);
  return PlaceByLooking(from, temp, folder, target);
}

// The queued files are complete and were reported done: they are placed in
// order, as HostPlaceBatch would have, those that replace a file flushed
// first; a new one whose name was taken meanwhile is removed with the rest.
// Only async-signal-safe calls (syncfs is a bare system call like fsync).
void PlaceQueuedOnInterrupt() {
  bool ready[kTempSlots] = {};
  bool whole_flushed = false;
  dev_t flushed_device = 0;
  for (int i = 0; i < queue_length; ++i) {
    const int at = queue_order[i];
    if (!slot_used[at] || !slot_queued[at]) continue;
    if (!slot_replaces[at]) {
      ready[i] = true;
      continue;
    }
    int descriptor = openat(slot_folder[at], temp_slots[at].path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (descriptor < 0) continue;
    if (fstat(descriptor, &info) == 0 && whole_flushed && info.st_dev == flushed_device) {
      ready[i] = true;
    } else {
      ready[i] = FlushForPlacement(descriptor, &whole_flushed);
      flushed_device = info.st_dev;
    }
    close(descriptor);
  }
  char folder[kTempPathSize];
  for (int i = 0; i < queue_length; ++i) {
    const int at = queue_order[i];
    TempSlot& slot = temp_slots[at];
    if (!ready[i]) continue;
    const int from = slot_folder[at];
    const int held = slot_target_folder[at];
    bool placed = slot_replaces[at] ? renameat(from, slot.path, held, slot.target) == 0
                                    : RenameWithoutReplacing(from, slot.path, held, slot.target) ==
                                          HostPlaceResult::kPlaced;
    if (!placed) continue;
    slot_used[at] = 0;
    if (slot_replaces[at]) FlushFolderAt(held, slot.target, folder);
  }
}

// Only async-signal-safe calls: open, syncfs, fsync, rename, unlink,
// tcsetattr, raise.
void RemoveTempFiles(bool queued_too) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (slot_used[i] && (queued_too || !slot_queued[i])) {
      unlinkat(slot_folder[i], temp_slots[i].path, 0);
    }
  }
}

// Other threads go on while the queued files are placed, which may wait on
// the disk: what they leave meanwhile is removed once more at the end.
void CleanUpAndResignal(int signal_number) {
  // The interrupted code may read errno again should the signal not end
  // the program (one that was blocked before it was raised): keep it.
  const int interrupted_errno = errno;
  WaitForHeldSteps();
  RemoveTempFiles(false);
  PlaceQueuedOnInterrupt();
  RemoveTempFiles(true);
  if (terminal_mode_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal_mode);
  // SA_RESETHAND has made the default action current again: the signal,
  // blocked until this handler returns, then ends the program as it would have.
  raise(signal_number);
  errno = interrupted_errno;
}

// The process whose handlers are in place: they are installed once, when
// the program asks. The programs set no handlers of their own for these
// signals afterwards. A child made by fork starts with its parent's memory
// but may have set its own actions since: when it asks, it looks afresh.
std::atomic<pid_t> handlers_installed_by{0};

// Installed where missing and then kept; signals the program ignores (as
// under nohup) stay ignored. Two threads that install at once install the
// same handler, the second finding the first's in place.
bool InstallInterruptHandlers() {
  const pid_t process = getpid();
  if (handlers_installed_by.load(std::memory_order_acquire) == process) return true;
  bool installed = true;
  for (int signal_number : kInterruptingSignals) {
    struct sigaction previous = {};
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN || previous.sa_handler == CleanUpAndResignal) continue;
    struct sigaction cleaning = {};
    cleaning.sa_handler = CleanUpAndResignal;
    cleaning.sa_mask = InterruptingSignals();
    cleaning.sa_flags = SA_RESETHAND;
    if (sigaction(signal_number, &cleaning, nullptr) != 0) installed = false;
  }
  if (installed) handlers_installed_by.store(process, std::memory_order_release);
  return installed;
}

// Threads of one program make and place temporary files side by side.
std::mutex temp_slots_lock;

// Called with the interrupts held.
void TrackTempFile(int folder, const char* system_path) {
  std::lock_guard<std::mutex> hold(temp_slots_lock);
  size_t length = std::strlen(system_path);
  if (length >= kTempPathSize) return;
  for (int i = 0; i < kTempSlots; ++i) {
    if (slot_used[i]) continue;
    std::memcpy(temp_slots[i].path, system_path, length + 1);
    slot_folder[i] = folder;
    slot_used[i] = 1;
    return;
  }
}

// Called with the interrupts held. A queued slot leaves the queue with it.
void ForgetTempFile(int folder, const std::string& system_path) {
  std::lock_guard<std::mutex> hold(temp_slots_lock);
  for (int i = 0; i < kTempSlots; ++i) {
    if (!slot_used[i] || slot_folder[i] != folder || system_path != temp_slots[i].path) continue;
    slot_used[i] = 0;
    if (!slot_queued[i]) continue;
    slot_queued[i] = 0;
    int kept = 0;
    for (int at = 0; at < queue_length; ++at) {
      if (queue_order[at] != i) queue_order[kept++] = queue_order[at];
    }
    queue_length = kept;
  }
}

// Called with the interrupts held. The file stays tracked as one that an
// interrupt removes.
void UnqueueTempFile(int folder, const std::string& system_path) {
  std::lock_guard<std::mutex> hold(temp_slots_lock);
  for (int i = 0; i < kTempSlots; ++i) {
    if (!slot_used[i] || !slot_queued[i] || slot_folder[i] != folder ||
        system_path != temp_slots[i].path) {
      continue;
    }
    slot_queued[i] = 0;
    int kept = 0;
    for (int at = 0; at < queue_length; ++at) {
      if (queue_order[at] != i) queue_order[kept++] = queue_order[at];
    }
    queue_length = kept;
  }
}

// Called with the interrupts held. False when the file is not tracked (its
// path too long for a slot), so that an interrupt could not place it.
bool QueueTempFile(int folder, const std::string& system_path, int target_folder,
                   const std::string& system_target, bool replaces) {
  std::lock_guard<std::mutex> hold(temp_slots_lock);
  if (system_target.size() >= kTempPathSize) return false;
  for (int i = 0; i < kTempSlots; ++i) {
    if (!slot_used[i] || slot_queued[i] || slot_folder[i] != folder ||
        system_path != temp_slots[i].path) {
      continue;
    }
    TempSlot& slot = temp_slots[i];
    std::memcpy(slot.target, system_target.c_str(), system_target.size() + 1);
    slot_replaces[i] = replaces ? 1 : 0;
    slot_target_folder[i] = target_folder;
    queue_order[queue_length] = i;
    slot_queued[i] = 1;
    queue_length = queue_length + 1;
    return true;
  }
  return false;
}

int ReadInputByte() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

constexpr int kEscape = 0x1B;

// A cursor or function key arrives as an escape byte followed by a few more
// within a moment. They are all read here, so that the key counts as the one
// escape byte: its letters must not be taken as answers (the "A" of an
// up-arrow would otherwise answer All).
void DrainEscapeSequence(termios mode) {
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 1;  // tenths of a second to wait for each further byte
  tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  unsigned char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) == 1) {
  }
}

// Echo and line editing are turned off so the key counts alone and is not
// shown; signal keys stay on, so an interrupt still ends the program.
int ReadTerminalKey() {
  if (tcgetattr(STDIN_FILENO, &saved_terminal_mode) != 0) return ReadInputByte();
  termios raw = saved_terminal_mode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  {
    // Only a program reads keys, never the library's calls: a terminal left
    // without echo after an interrupt is worse than a handler it did not
    // ask for.
    InterruptsHeld held;
    InstallInterruptHandlers();
    terminal_mode_changed = 1;
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  int key = ReadInputByte();
  if (key == kEscape) DrainEscapeSequence(raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal_mode);
  terminal_mode_changed = 0;
  return key;
}

}  // namespace

bool HostFileIsOpen(const HostFile& file) { return file.handle != -1; }

int HostLastError() { return errno; }

bool HostIsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

bool HostIsNotFound(int error) { return error == ENOENT || error == ENOTDIR; }

bool HostOpenRead(const std::string& path, HostFile* file) {
  // O_NONBLOCK keeps a FIFO given by mistake from hanging the open.
  if (!OpenPath(path, O_RDONLY | O_NONBLOCK, file)) return false;
  int descriptor = Descriptor(*file);
  int error = 0;
  if (IsRegularFile(descriptor)) {
    if (fcntl(descriptor, F_SETFL, 0) == 0) return true;
    error = errno;
  } else {
    error = NotAFileError(descriptor);
  }
  HostClose(file);
  errno = error;
  return false;
}

bool HostCreateFile(const std::string& path, HostFile* file) {
  return OpenPath(path, O_WRONLY | O_CREAT | O_TRUNC, file);
}

bool HostCreateNewFile(const std::string& path, HostFile* file) {
  return OpenPath(path, O_WRONLY | O_CREAT | O_EXCL, file);
}

bool HostRead(const HostFile& file, void* data, size_t size, size_t* got) {
  char* bytes = static_cast<char*>(data);
  *got = 0;
  while (*got < size) {
    ssize_t now = read(Descriptor(file), bytes + *got, size - *got);
    if (now < 0 && errno == EINTR) continue;
    if (now < 0) return false;
    if (now == 0) break;
    *got += static_cast<size_t>(now);
  }
  return true;
}

bool HostWrite(const HostFile& file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t now = write(Descriptor(file), bytes + done, size - done);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return false;
    done += static_cast<size_t>(now);
  }
  return true;
}

bool HostWriteAt(const HostFile& file, int64_t offset, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t now = pwrite(Descriptor(file), bytes + done, size - done,
                         static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return false;
    done += static_cast<size_t>(now);
  }
  return true;
}

bool HostSeek(const HostFile& file, int64_t offset) {
  if (offset < 0) return false;
  return lseek(Descriptor(file), static_cast<off_t>(offset), SEEK_SET) != -1;
}

bool HostTell(const HostFile& file, int64_t* offset) {
  off_t position = lseek(Descriptor(file), 0, SEEK_CUR);
  if (position < 0) return false;
  *offset = position;
  return true;
}

bool HostFileSize(const HostFile& file, int64_t* size) {
  struct stat info;
  if (fstat(Descriptor(file), &info) != 0) return false;
  *size = info.st_size;
  return true;
}

namespace {

// Copies without sharing blocks: in the kernel where it can, through a
// buffer for whatever the kernel leaves.
bool CopyBytesOnly(const HostFile& source, int64_t offset, const HostFile& destination,
                   int64_t count) {
  int64_t copied = 0;
#if defined(__linux__)
  CopyInKernel(source, offset, destination, count, &copied);
#endif
  return CopyRangeThroughBuffer(source, offset + copied, destination, count - copied);
}

}  // namespace

bool HostCopyRange(const HostFile& source, int64_t offset, const HostFile& destination,
                   int64_t count) {
  if (offset < 0 || count < 0) return false;
#if defined(__linux__)
  int64_t head = 0, body = 0;
  PlanClone(offset, Descriptor(destination), count, &head, &body);
  if (body != 0) {
    if (!CopyBytesOnly(source, offset, destination, head)) return false;
    if (CloneBlocks(Descriptor(source), offset + head, Descriptor(destination), body)) {
      return CopyBytesOnly(source, offset + head + body, destination, count - head - body);
    }
    return CopyBytesOnly(source, offset + head, destination, count - head);
  }
#endif
  return CopyBytesOnly(source, offset, destination, count);
}

bool HostSync(const HostFile& file) { return fsync(Descriptor(file)) == 0; }

bool HostFileIdentity(const HostFile& file, HostFileId* id) {
  struct stat info;
  if (fstat(Descriptor(file), &info) != 0) return false;
  id->volume = static_cast<uint64_t>(info.st_dev);
  id->file = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool HostClose(HostFile* file) {
  if (!HostFileIsOpen(*file)) return true;
  int result = close(Descriptor(*file));
  file->handle = -1;
  // After EINTR the descriptor is gone all the same and the data was written.
  return result == 0 || errno == EINTR;
}

std::string HostResolvePath(const std::string& path) { return SystemPath(path); }

bool HostArgumentIsPath(const std::string& argument) {
  return argument.size() > 1 && argument[0] == '/' && argument.find('/', 1) != std::string::npos;
}

bool HostFileExists(const std::string& path) {
  struct stat info;
  return stat(SystemPath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool HostFileTimeOf(const std::string& path, HostFileTime* time) {
  struct stat info;
  if (stat(SystemPath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  time->seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  time->nanoseconds = static_cast<int32_t>(info.st_mtim.tv_nsec);
  time->mode = static_cast<uint32_t>(info.st_mode & 07777);
  return true;
}

bool HostDeleteFile(const std::string& path) {
  std::string system_path = SystemPath(path);
  InterruptsHeld held;
  ChangingNames changing(folder_views_lock);
  if (unlink(system_path.c_str()) != 0) return false;
  ForgetTempFile(AT_FDCWD, system_path);
  NoteChangeHeld(system_path, false);
  return true;
}

namespace {

// What a look at a name found (found false: errno tells why not).
HostNameKind NameKindOf(bool found, const struct stat& info) {
  if (!found) {
    return HostIsNotFound(errno) ? HostNameKind::kNothing : HostNameKind::kSomething;
  }
  if (S_ISREG(info.st_mode) && info.st_size == 0) return HostNameKind::kEmptyFile;
  return HostNameKind::kSomething;
}

// The name a chain of links ends at, each link's target read as the
// system would follow it; the path itself when it is no link.
std::string EndOfLinks(std::string path) {
  constexpr int kMostLinks = 40;  // as many as the system itself follows
  std::vector<char> target(PATH_MAX);
  for (int followed = 0; followed < kMostLinks; ++followed) {
    const ssize_t size = readlink(path.c_str(), target.data(), target.size());
    if (size <= 0 || static_cast<size_t>(size) >= target.size()) return path;
    std::string next(target.data(), static_cast<size_t>(size));
    if (next[0] != '/') {
      std::string folder, name;
      SplitFinalComponent(path, "/", &folder, &name);
      next = folder + next;
    }
    path = next;
  }
  return path;
}

}  // namespace

HostNameKind HostProbeName(const std::string& path) {
  struct stat info = {};
  std::string system_path;
  const bool found = LookAtName(path, &system_path, &info);
  return NameKindOf(found, info);
}

// In the turn the name is looked at as resolved before it: resolving its
// case takes folder_views_lock, which a replacement holds while it waits
// for the turn. A name whose case only resolves once the replacement is
// done is looked at again after the turn.
//
// A link that leads nowhere may lead to an archive half replaced in another
// folder: the replacement there is waited for, so that the link leads to
// the archive again when the caller follows it.
HostNameKind HostProbeNameBetweenReplacements(const std::string& path) {
  HostNameKind kind = HostProbeName(path);
  const std::string system_path = SystemPath(path);
  if (kind == HostNameKind::kSomething) {
    struct stat info = {};
    if (stat(system_path.c_str(), &info) == 0 || !HostIsNotFound(errno)) {
      return kind;
    }
    FolderTurn turn(EndOfLinks(system_path));
    return kind;
  }
  if (kind != HostNameKind::kNothing) return kind;
  {
    FolderTurn turn(system_path);
    struct stat info = {};
    kind = NameKindOf(lstat(system_path.c_str(), &info) == 0, info);
  }
  return kind != HostNameKind::kNothing ? kind : HostProbeName(path);
}

std::string HostRealPath(const std::string& path) {
  char* resolved = realpath(SystemPath(path).c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string real = resolved;
  free(resolved);
  return real;
}

// flock, not fcntl: an fcntl lock would end with the close of any other
// descriptor of the same file in this process.
bool HostLockFile(const HostFile& file) {
  while (flock(Descriptor(file), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool HostIsSameFile(const HostFile& file, const std::string& path) {
  struct stat open_info, named_info;
  return fstat(Descriptor(file), &open_info) == 0 &&
         stat(SystemPath(path).c_str(), &named_info) == 0 &&
         open_info.st_dev == named_info.st_dev && open_info.st_ino == named_info.st_ino;
}

bool HostInstallInterruptCleanup() { return InstallInterruptHandlers(); }

bool HostMakeTempFile(const std::string& directory, std::string* path, HostFile* file) {
  std::string where = directory.empty() ? std::string() : SystemPath(directory);
  std::string pattern = JoinDirectory(where, "lpkXXXXXX", '/');
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int descriptor;
  {
    // Held from the file's creation until it is recorded for removal, so
    // that an interrupt the program asked to clean up after finds it.
    InterruptsHeld held;
    ChangingNames changing(folder_views_lock);
    descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0) return false;
    TrackTempFile(AT_FDCWD, name.data());
    NoteChangeHeld(name.data(), true);
  }
  *path = name.data();
  file->handle = descriptor;
  return true;
}

bool HostReplaceFile(const std::string& temp, const std::string& target) {
  std::string system_temp = SystemPath(temp);
  std::string system_target = SystemPath(target);
  if (!PrepareReplacement(system_temp, ReplacementMode(system_target))) return false;
  {
    InterruptsHeld held;
    ChangingNames changing(folder_views_lock);
    // A creator looking at the name in its turn must never find it between
    // the two steps of a file system that replaces in two.
    FolderTurn turn(system_target);
    if (rename(system_temp.c_str(), system_target.c_str()) != 0) return false;
    ForgetTempFile(AT_FDCWD, system_temp);
    NoteRenameHeld(system_temp, system_target);
  }
  return SyncDirectoryOf(system_target);
}

HostPlaceResult HostPlaceNewFile(const std::string& temp, const std::string& target) {
  std::string system_temp = SystemPath(temp);
  std::string system_target = SystemPath(target);
  if (!PrepareReplacement(system_temp, NewFileMode())) return HostPlaceResult::kFailed;
  {
    InterruptsHeld held;
    ChangingNames changing(folder_views_lock);
    HostPlaceResult result = RenameWithoutReplacing(AT_FDCWD, system_temp.c_str(), AT_FDCWD,
                                                    system_target.c_str(), true);
    if (result != HostPlaceResult::kPlaced) return result;
    ForgetTempFile(AT_FDCWD, system_temp);
    NoteRenameHeld(system_temp, system_target);
  }
  return SyncDirectoryOf(system_target) ? HostPlaceResult::kPlaced : HostPlaceResult::kFailed;
}

// ---- Held folders ----------------------------------------------------------------

namespace {

int FolderDescriptor(const HostFolder& folder) { return static_cast<int>(folder.handle); }

// The folder's names, each letter case to the first name in byte order.
bool ListFolder(HostFolder* folder) {
  int listed = openat(FolderDescriptor(*folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return false;
  DIR* listing = fdopendir(listed);
  if (listing == nullptr) {
    close(listed);
    return false;
  }
  folder->listed.clear();
  while (const dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto [at, added] = folder->listed.emplace(FoldCase(name), name);
    if (!added && name < at->second) at->second = name;
  }
  closedir(listing);
  return true;
}

bool OpenFolderAt(int parent, const char* path, int extra_flags, HostFolder* folder) {
  int descriptor;
  do {
    descriptor = openat(parent, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    folder->error = errno;
    return false;
  }
  folder->handle = descriptor;
  if (ListFolder(folder)) return true;
  folder->error = errno;
  HostCloseFolder(folder);
  return false;
}

// A name made relative to the held folder: a unique lpkXXXXXX, made with
// an exclusive create that follows no link.
std::string CandidateTempName() {
  static std::atomic<uint64_t> counter{0};
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t mixed = (uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 30) ^
                    (uint64_t(getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull));
  mixed ^= mixed >> 31;
  mixed *= 0xBF58476D1CE4E5B9ull;
  mixed ^= mixed >> 29;
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = "lpk";
  for (int i = 0; i < 6; ++i) {
    name += kLetters[mixed % 62];
    mixed /= 62;
  }
  return name;
}

// Permission bits of the file at the name in the folder when it is a
// regular file, else those of a new file.
mode_t ReplacementModeIn(int folder, const std::string& name) {
  struct stat info;
  return ReplacementMode(fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0, info);
}

bool GiveMode(int folder, const std::string& name, mode_t mode) {
  return ModeSetOrNotKept(fchmodat(folder, name.c_str(), mode, 0));
}

bool FlushFolder(int folder) { return fsync(folder) == 0 || errno == EINVAL; }

bool FlushFileIn(int folder, const std::string& name, bool* whole, dev_t* device) {
  int descriptor = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) return false;
  struct stat info;
  bool flushed = fstat(descriptor, &info) == 0;
  if (flushed && !(*whole && info.st_dev == *device)) {
    flushed = FlushForPlacement(descriptor, whole);
    *device = info.st_dev;
  }
  close(descriptor);
  return flushed;
}

// Flushes the files the batch must have on the disk before its renames:
// those that replace a file, or all with flush_all. Gives back how many
// from the first may be renamed.
size_t FlushBeforeRenames(const std::vector<HostPlacement>& pending, bool flush_all) {
  bool whole = false;
  dev_t device = 0;
  for (size_t i = 0; i < pending.size(); ++i) {
    const HostPlacement& placement = pending[i];
    if (!flush_all && !placement.replaces) continue;
    if (!FlushFileIn(FolderDescriptor(*placement.temp_folder), placement.temp, &whole, &device)) {
      return i;
    }
  }
  return pending.size();
}

HostPlaceResult RenameQueued(const HostPlacement& placement) {
  const int from = FolderDescriptor(*placement.temp_folder);
  const int folder = FolderDescriptor(*placement.folder);
  const char* temp = placement.temp.c_str();
  const char* target = placement.target.c_str();
  InterruptsHeld held;
  HostPlaceResult result = HostPlaceResult::kFailed;
  if (!placement.replaces) {
    result = RenameWithoutReplacing(from, temp, folder, target, true);
  } else if (renameat(from, temp, folder, target) == 0) {
    result = HostPlaceResult::kPlaced;
  }
  int error = errno;
  // A taken name's file is left for the caller to place over or remove: no
  // longer queued, so an interrupt removes it.
  if (result == HostPlaceResult::kPlaced) ForgetTempFile(from, placement.temp);
  if (result == HostPlaceResult::kTaken) UnqueueTempFile(from, placement.temp);
  errno = error;
  return result;
}

}  // namespace

bool HostFolderIsOpen(const HostFolder& folder) { return folder.handle != -1; }

bool HostOpenFolder(const std::string& path, HostFolder* folder) {
  folder->path = path;
  std::string system_path = path.empty() ? std::string(".") : SystemPath(path);
  return OpenFolderAt(AT_FDCWD, system_path.c_str(), 0, folder);
}

void HostCloseFolder(HostFolder* folder) {
  if (folder->handle != -1) close(FolderDescriptor(*folder));
  folder->handle = -1;
  folder->listed.clear();
}

bool HostListFolder(HostFolder* folder) { return ListFolder(folder); }

HostSubfolderResult HostOpenSubfolder(HostFolder* parent, const std::string& name,
                                      HostFolder* child) {
  std::string found;
  HostNameKind kind = HostProbeIn(parent, name, &found);
  const int at = FolderDescriptor(*parent);
  if (kind == HostNameKind::kNothing) {
    if (mkdirat(at, found.c_str(), 0777) != 0 && errno != EEXIST) {
      child->error = errno;
      return HostSubfolderResult::kFailed;
    }
  }
  child->path = JoinDirectory(parent->path, found, '/');
  if (OpenFolderAt(at, found.c_str(), O_NOFOLLOW, child)) return HostSubfolderResult::kOpened;
  return child->error == ELOOP || child->error == ENOTDIR ? HostSubfolderResult::kUnsafe
                                                          : HostSubfolderResult::kFailed;
}

HostNameKind HostProbeIn(HostFolder* folder, const std::string& name, std::string* found) {
  const int at = FolderDescriptor(*folder);
  *found = name;
  struct stat info;
  if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return HostNameKind::kSomething;
    auto listed = folder->listed.find(FoldCase(name));
    if (listed == folder->listed.end()) return HostNameKind::kNothing;
    *found = listed->second;
    if (fstatat(at, found->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      *found = name;
      return errno == ENOENT ? HostNameKind::kNothing : HostNameKind::kSomething;
    }
  }
  if (S_ISREG(info.st_mode) && info.st_size == 0) return HostNameKind::kEmptyFile;
  return HostNameKind::kSomething;
}

bool HostNameTakenIn(const HostFolder& folder, const std::string& name) {
  if (!HostFolderIsOpen(folder)) return false;
  struct stat info;
  if (fstatat(FolderDescriptor(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno != ENOENT;
  }
  return !S_ISREG(info.st_mode) || info.st_size != 0;
}

bool HostMakeTempIn(const HostFolder& folder, std::string* name, HostFile* file) {
  if (!HostFolderIsOpen(folder)) {
    errno = folder.error;
    return false;
  }
  const int at = FolderDescriptor(folder);
  for (int tries = 0; tries < 100; ++tries) {
    std::string candidate = CandidateTempName();
    // Held from the file's creation until it is recorded for removal, so
    // that an interrupt the program asked to clean up after finds it.
    InterruptsHeld held;
    int descriptor =
        openat(at, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return false;
    }
    TrackTempFile(at, candidate.c_str());
    *name = std::move(candidate);
    file->handle = descriptor;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool HostDeleteIn(const HostFolder& folder, const std::string& name) {
  const int at = FolderDescriptor(folder);
  InterruptsHeld held;
  if (unlinkat(at, name.c_str(), 0) != 0) return false;
  ForgetTempFile(at, name);
  return true;
}

bool HostSetModifiedTime(const HostFile& file, int64_t seconds, int32_t nanoseconds) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = nanoseconds;
  return futimens(Descriptor(file), times) == 0;
}

bool HostQueuePlacement(HostPlacementBatch* batch, const HostFolder& temp_folder,
                        const std::string& temp, HostFolder* folder, const std::string& target,
                        bool replaces, int mode, int64_t bytes) {
  const int from = FolderDescriptor(temp_folder);
  const int at = FolderDescriptor(*folder);
  mode_t bits = mode == kHostDefaultMode ? ReplacementModeIn(at, target)
                                         : static_cast<mode_t>(mode) & 07777 & ~ProcessUmask();
  bool queued = GiveMode(from, temp, bits);
  if (queued) {
    InterruptsHeld held;
    queued = QueueTempFile(from, temp, at, target, replaces);
  }
  if (!queued) {
    int error = errno;
    HostDeleteIn(temp_folder, temp);
    errno = error;
    return false;
  }
  batch->pending.push_back(HostPlacement{&temp_folder, folder, temp, target, replaces});
  batch->folded_targets.insert(std::to_string(at) + "/" + FoldCase(target));
  batch->bytes += bytes;
  return true;
}

bool HostBatchTakesName(const HostPlacementBatch& batch, const HostFolder& folder,
                        const std::string& target) {
  if (batch.folded_targets.empty()) return false;
  return batch.folded_targets.count(std::to_string(FolderDescriptor(folder)) + "/" +
                                    FoldCase(target)) != 0;
}

void HostPlaceBatch(HostPlacementBatch* batch, std::vector<HostPlacement>* placed) {
  placed->clear();
  placed->swap(batch->pending);
  batch->folded_targets.clear();
  batch->bytes = 0;
  std::vector<HostPlacement>& pending = *placed;
  size_t flushed = FlushBeforeRenames(pending, batch->flush_all);
  int error = flushed < pending.size() ? errno : 0;
  size_t renamed = flushed;
  for (size_t i = 0; i < flushed; ++i) {
    pending[i].result = RenameQueued(pending[i]);
    if (pending[i].result == HostPlaceResult::kFailed) {
      error = errno;
      renamed = i;
      break;
    }
  }
  for (size_t i = renamed; i < pending.size(); ++i) {
    pending[i].result = HostPlaceResult::kFailed;
    pending[i].error = error;
    HostDeleteIn(*pending[i].temp_folder, pending[i].temp);
  }
  // A folder flush that fails leaves its new names unsure: the batch failed
  // at the first file placed in that folder.
  const HostFolder* flushed_folder = nullptr;
  for (size_t i = 0; i < renamed; ++i) {
    HostPlacement& placement = pending[i];
    if (placement.result != HostPlaceResult::kPlaced) continue;
    if (!batch->flush_all && !placement.replaces) continue;
    if (placement.folder == flushed_folder) continue;
    flushed_folder = placement.folder;
    if (FlushFolder(FolderDescriptor(*placement.folder))) continue;
    error = errno;
    for (size_t j = i; j < renamed; ++j) {
      if (pending[j].result != HostPlaceResult::kPlaced) continue;
      pending[j].result = HostPlaceResult::kFailed;
      pending[j].error = error;
    }
    break;
  }
}

bool HostPlaceOver(const HostPlacement& placement) {
  const int from = FolderDescriptor(*placement.temp_folder);
  const int at = FolderDescriptor(*placement.folder);
  bool whole = false;
  dev_t device = 0;
  if (!FlushFileIn(from, placement.temp, &whole, &device)) return false;
  {
    InterruptsHeld held;
    if (renameat(from, placement.temp.c_str(), at, placement.target.c_str()) != 0) return false;
    ForgetTempFile(from, placement.temp);
  }
  return FlushFolder(at);
}

// The names in the folder at where that keep takes, sorted; names that
// begin with "." are hidden and left out.
template <typename Keep>
bool ListFolder(const std::string& where, std::vector<std::string>* names, Keep keep) {
  DIR* listing = opendir(where.c_str());
  if (listing == nullptr) return false;
  names->clear();
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.' && keep(dirfd(listing), entry->d_name)) {
      names->push_back(entry->d_name);
    }
  }
  closedir(listing);
  std::sort(names->begin(), names->end());
  return true;
}

bool HostFindFiles(const std::string& pattern, std::vector<std::string>* names) {
  std::string directory, wanted;
  SplitFinalComponent(PathWithSlashes(pattern), "/", &directory, &wanted);
  std::string where = directory.empty() ? std::string(".") : SystemPath(directory);
  return ListFolder(where, names, [&wanted](int folder, const char* name) {
    struct stat info;  // stat, not lstat: a link counts as what it points to
    return WildcardMatch(name, wanted) && fstatat(folder, name, &info, 0) == 0 &&
           S_ISREG(info.st_mode);
  });
}

bool HostFindFolders(const std::string& directory, std::vector<std::string>* names) {
  return ListFolder(SystemPath(directory), names, [](int folder, const char* name) {
    struct stat info;
    return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
  });
}

HostDateTime HostNow() {
  time_t now = time(nullptr);
  tm local = {};
  localtime_r(&now, &local);
  HostDateTime date_time;
  date_time.year = local.tm_year + 1900;
  date_time.month = local.tm_mon + 1;
  date_time.day = local.tm_mday;
  date_time.hour = local.tm_hour;
  date_time.minute = local.tm_min;
  return date_time;
}

void HostWriteOutput(const char* text, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t now = write(STDOUT_FILENO, text + done, size - done);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return;
    done += static_cast<size_t>(now);
  }
}

int HostReadKey() {
  if (isatty(STDIN_FILENO)) return ReadTerminalKey();
  return ReadInputByte();
}

void HostBeep() {
  HostWriteOutput("\a", 1);
  timespec wait = {0, 100 * 1000 * 1000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

bool HostReadAt(const HostFile& file, int64_t offset, void* data, size_t size, size_t* got) {
  char* bytes = static_cast<char*>(data);
  *got = 0;
  while (*got < size) {
    ssize_t now = pread(Descriptor(file), bytes + *got, size - *got,
                        static_cast<off_t>(offset + static_cast<int64_t>(*got)));
    if (now < 0 && errno == EINTR) continue;
    if (now < 0) return false;
    if (now == 0) break;
    *got += static_cast<size_t>(now);
  }
  return true;
}

}  // namespace lpk::host
