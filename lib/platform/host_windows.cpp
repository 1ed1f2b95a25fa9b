// The host layer on Windows: handles, native drive letters and separators,
// and a file system that already ignores letter case. Paths are UTF-8.
#include <windows.h>

#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/copy_range.h"
#include "platform/host.h"
#include "platform/path_rules.h"

namespace lpk::host {

namespace {

constexpr size_t kLargestTransfer = 1u << 30;

HANDLE Handle(const HostFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

// A path that is not valid UTF-8 came in the ANSI code page, as the command
// line of a program without a UTF-8 manifest does.
std::wstring WidePath(const std::string& path) {
  if (path.empty()) return std::wstring();
  int size = static_cast<int>(path.size());
  UINT code_page = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  int length = MultiByteToWideChar(code_page, flags, path.data(), size, nullptr, 0);
  if (length == 0) {
    code_page = CP_ACP;
    flags = 0;
    length = MultiByteToWideChar(code_page, flags, path.data(), size, nullptr, 0);
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, flags, path.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8Name(const wchar_t* wide) {
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string name(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), length, nullptr, nullptr);
  name.pop_back();  // the terminating zero
  return name;
}

// Readers let the file be renamed over, so an archive still open for
// reading can be replaced.
bool OpenPath(const std::string& path, DWORD access, DWORD share, DWORD disposition,
              HostFile* file) {
  HANDLE handle = CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

bool IsPlainFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool FlushFile(const std::string& path) {
  HostFile file;
  if (!OpenPath(path, GENERIC_WRITE, 0, OPEN_EXISTING, &file)) return false;
  bool flushed = HostSync(file);
  return HostClose(&file) && flushed;
}

// Without binary mode the C runtime would turn every "\n" into "\r\n".
bool SetBinaryMode(FILE* stream) { return _setmode(_fileno(stream), _O_BINARY) != -1; }

// Temporary files not yet renamed into place, kept where the console's
// interrupt handler (which runs on a thread of its own) can reach them
// without allocating. A slot's flag is set only once its path is whole.
// lpk has up to two temporary files in flight per thread (256 at most), a
// batch of complete ones waiting to be placed and the archive's; slots never
// touched take no memory. The queued slots, in the order they are to be
// placed, are listed in queue_order.
constexpr int kTempSlots = 1024;
struct TempSlot {
  wchar_t path[MAX_PATH * 4];
  wchar_t target[MAX_PATH * 4];
};
TempSlot temp_slots[kTempSlots];
// Apart from the paths (4 KiB a slot), so that looking for a slot reads a
// few cache lines rather than a page of every slot.
volatile LONG slot_used[kTempSlots];
volatile LONG slot_queued[kTempSlots];
// A queued file that replaces a file of the user's: flushed before its move.
volatile LONG slot_replaces[kTempSlots];
int queue_order[kTempSlots];
volatile LONG queue_length = 0;
// Set while an open archive is moved aside and the new one put in its
// place; an interrupt waits for the two moves rather than end between them.
volatile LONG replacing = 0;

// Ctrl-C, Ctrl-Break and closing the console remove the temporary files;
// the default handler, next in line, then ends the program as it would
// have. A file still open is removed as its handle closes with the process
// (every handle of ours lets it be deleted).
// The queued files are complete and were reported done: they are flushed
// and placed in order, as HostPlaceBatch would have.
void PlaceQueuedOnInterrupt() {
  for (LONG i = 0; i < queue_length; ++i) {
    const int at = queue_order[i];
    if (!slot_used[at] || !slot_queued[at]) continue;
    TempSlot& slot = temp_slots[at];
    const bool replaces = slot_replaces[at] != 0;
    if (replaces) {
      HANDLE file = CreateFileW(slot.path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) continue;
      bool flushed = FlushFileBuffers(file) != 0;
      CloseHandle(file);
      if (!flushed) continue;
    }
    // A new name someone took meanwhile is not replaced: its file is removed.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replaces ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(slot.path, slot.target, flags)) InterlockedExchange(&slot_used[at], 0);
  }
}

BOOL WINAPI RemoveTempFilesOnInterrupt(DWORD) {
  for (int waited = 0; replacing && waited < 5000; ++waited) Sleep(1);
  PlaceQueuedOnInterrupt();
  for (int i = 0; i < kTempSlots; ++i) {
    if (slot_used[i]) DeleteFileW(temp_slots[i].path);
  }
  return FALSE;
}

// Threads of one program make and place temporary files side by side.
std::mutex temp_slots_lock;

void TrackTempFile(const std::wstring& path) {
  std::lock_guard<std::mutex> hold(temp_slots_lock);
  if (path.size() >= MAX_PATH * 4) return;
  for (int i = 0; i < kTempSlots; ++i) {
    if (slot_used[i]) continue;
    std::copy(path.c_str(), path.c_str() + path.size() + 1, temp_slots[i].path);
    InterlockedExchange(&slot_used[i], 1);
    return;
  }
}

// A queued slot leaves the queue with it.
void ForgetTempFile(const std::wstring& path) {
  std::lock_guard<std::mutex> hold(temp_slots_lock);
  for (int i = 0; i < kTempSlots; ++i) {
    if (!slot_used[i] || path != temp_slots[i].path) continue;
    InterlockedExchange(&slot_used[i], 0);
    if (!slot_queued[i]) continue;
    InterlockedExchange(&slot_queued[i], 0);
    LONG kept = 0;
    for (LONG at = 0; at < queue_length; ++at) {
      if (queue_order[at] != i) queue_order[kept++] = queue_order[at];
    }
    InterlockedExchange(&queue_length, kept);
  }
}

// The file stays tracked as one that an interrupt removes.
void UnqueueTempFile(const std::wstring& path) {
  std::lock_guard<std::mutex> hold(temp_slots_lock);
  for (int i = 0; i < kTempSlots; ++i) {
    if (!slot_used[i] || !slot_queued[i] || path != temp_slots[i].path) continue;
    InterlockedExchange(&slot_queued[i], 0);
    LONG kept = 0;
    for (LONG at = 0; at < queue_length; ++at) {
      if (queue_order[at] != i) queue_order[kept++] = queue_order[at];
    }
    InterlockedExchange(&queue_length, kept);
  }
}

// False when the file is not tracked (its path too long for a slot), so
// that an interrupt could not place it.
bool QueueTempFile(const std::wstring& path, const std::wstring& target, bool replaces) {
  std::lock_guard<std::mutex> hold(temp_slots_lock);
  if (target.size() >= MAX_PATH * 4) return false;
  for (int i = 0; i < kTempSlots; ++i) {
    if (!slot_used[i] || slot_queued[i] || path != temp_slots[i].path) continue;
    std::copy(target.c_str(), target.c_str() + target.size() + 1, temp_slots[i].target);
    InterlockedExchange(&slot_replaces[i], replaces ? 1 : 0);
    queue_order[queue_length] = i;
    InterlockedExchange(&slot_queued[i], 1);
    InterlockedIncrement(&queue_length);
    return true;
  }
  return false;
}

// The volume and index that tell one file from every other.
bool FileIdentity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileInformationByHandle(handle, info) != 0;
}

// A handle that only asks about the file, whatever else has it open.
HANDLE OpenForQuery(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// An open file cannot be replaced without POSIX semantics, but it can be
// renamed: the old file goes to a temporary name beside it, the new one
// takes its name, and the old one is deleted (at once, or as its last
// handle closes). Should the second move fail, the old file comes back.
bool RenameOverOpenFile(const std::wstring& temp, const std::wstring& target) {
  std::wstring directory = target;
  size_t cut = directory.find_last_of(L"\\/:");
  directory = cut == std::wstring::npos ? std::wstring(L".") : directory.substr(0, cut + 1);
  wchar_t aside[MAX_PATH];
  if (GetTempFileNameW(directory.c_str(), L"lpk", 0, aside) == 0) return false;
  InterlockedExchange(&replacing, 1);
  bool moved_aside = MoveFileExW(target.c_str(), aside, MOVEFILE_REPLACE_EXISTING) != 0;
  bool placed =
      moved_aside && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  if (moved_aside && !placed) MoveFileExW(aside, target.c_str(), 0);
  InterlockedExchange(&replacing, 0);
  DeleteFileW(aside);
  return placed;
}

// A rename over a file that is still open: the archive is, by the command
// that holds its lock and by those waiting for it. Windows allows that with
// POSIX semantics (Windows 10 and later, on NTFS); elsewhere the plain move
// is tried, which fails while the target is open and then changes nothing.
bool RenameOver(const std::wstring& temp, const std::wstring& target) {
  HANDLE handle = CreateFileW(temp.c_str(), DELETE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    wchar_t full[MAX_PATH * 4];
    DWORD length = GetFullPathNameW(target.c_str(), MAX_PATH * 4, full, nullptr);
    bool renamed = false;
    if (length > 0 && length < MAX_PATH * 4) {
      size_t size = offsetof(FILE_RENAME_INFO, FileName) + (length + 1) * sizeof(wchar_t);
      std::vector<uint64_t> buffer((size + 7) / 8, 0);
      FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
      const DWORD flags = 0x1 | 0x2;  // replace if it exists, POSIX semantics
      std::memcpy(info, &flags, sizeof flags);
      info->RootDirectory = nullptr;
      info->FileNameLength = length * sizeof(wchar_t);
      std::memcpy(info->FileName, full, (length + 1) * sizeof(wchar_t));
      // FileRenameInfoEx, which older headers leave out.
      const auto rename_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
      renamed = SetFileInformationByHandle(handle, rename_ex, info, static_cast<DWORD>(size)) != 0;
    }
    CloseHandle(handle);
    if (renamed) return true;
  }
  if (MoveFileExW(temp.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  // Only a file in use goes aside: a directory or a read-only file at the
  // name refuses the move for good, and is left where and as it is.
  DWORD attributes = GetFileAttributesW(target.c_str());
  return IsPlainFile(attributes) && (attributes & FILE_ATTRIBUTE_READONLY) == 0 &&
         RenameOverOpenFile(temp, target);
}

// A new file of a unique name in the folder, made and opened for writing
// and reading in one call: lpkXXXX.tmp, XXXX four hexadecimal digits
// counted on from a start that differs from process to process and call to
// call, each tried until one is free (the names the system's own
// temporary-name call picks).
// The handle lets the file be read and deleted meanwhile, so that an
// interrupt can remove it while it is still open.
bool CreateUniqueFile(const std::wstring& folder, std::wstring* name, HANDLE* handle) {
  static volatile LONG next = 0;
  const unsigned start = static_cast<unsigned>(GetTickCount()) ^ (GetCurrentProcessId() << 4) ^
                         static_cast<unsigned>(InterlockedIncrement(&next)) * 2654435761u;
  std::wstring prefix = folder;
  if (!prefix.empty() && prefix.back() != L'\\' && prefix.back() != L'/' && prefix.back() != L':') {
    prefix += L'\\';
  }
  for (unsigned tried = 0; tried < 0x10000; ++tried) {
    const unsigned number = (start + tried) & 0xFFFFu;
    std::wstring candidate = prefix + L"lpk";
    for (int shift = 12; shift >= 0; shift -= 4)
      candidate += L"0123456789ABCDEF"[(number >> shift) & 0xFu];
    candidate += L".tmp";
    *handle = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*handle != INVALID_HANDLE_VALUE) {
      *name = candidate;
      return true;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

bool InputIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace

bool HostFileIsOpen(const HostFile& file) { return file.handle != -1; }

int HostLastError() { return static_cast<int>(GetLastError()); }

bool HostIsDiskFull(int error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

bool HostIsNotFound(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool HostOpenRead(const std::string& path, HostFile* file) {
  if (!OpenPath(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, file)) {
    return false;
  }
  if (GetFileType(Handle(*file)) == FILE_TYPE_DISK) return true;
  HostClose(file);
  return false;
}

bool HostCreateFile(const std::string& path, HostFile* file) {
  return OpenPath(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS, file);
}

bool HostCreateNewFile(const std::string& path, HostFile* file) {
  return OpenPath(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, file);
}

bool HostRead(const HostFile& file, void* data, size_t size, size_t* got) {
  char* bytes = static_cast<char*>(data);
  *got = 0;
  while (*got < size) {
    DWORD now = 0;
    DWORD chunk = static_cast<DWORD>(std::min(size - *got, kLargestTransfer));
    if (!ReadFile(Handle(file), bytes + *got, chunk, &now, nullptr)) return false;
    if (now == 0) break;
    *got += now;
  }
  return true;
}

bool HostWrite(const HostFile& file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    DWORD now = 0;
    DWORD chunk = static_cast<DWORD>(std::min(size - done, kLargestTransfer));
    if (!WriteFile(Handle(file), bytes + done, chunk, &now, nullptr) || now == 0) return false;
    done += now;
  }
  return true;
}

// A write by position through a handle opened without overlapped I/O
// moves the file pointer to its end, so the pointer is put back after it.
bool HostWriteAt(const HostFile& file, int64_t offset, const void* data, size_t size) {
  LARGE_INTEGER zero = {}, position = {};
  if (offset < 0 || !SetFilePointerEx(Handle(file), zero, &position, FILE_CURRENT)) return false;
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    OVERLAPPED at = {};
    const uint64_t place = uint64_t(offset) + done;
    at.Offset = DWORD(place & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(place >> 32);
    DWORD now = 0;
    DWORD chunk = static_cast<DWORD>(std::min(size - done, kLargestTransfer));
    ok = WriteFile(Handle(file), bytes + done, chunk, &now, &at) && now != 0;
    done += now;
  }
  return SetFilePointerEx(Handle(file), position, nullptr, FILE_BEGIN) && ok;
}

bool HostSeek(const HostFile& file, int64_t offset) {
  if (offset < 0) return false;
  LARGE_INTEGER position;
  position.QuadPart = offset;
  return SetFilePointerEx(Handle(file), position, nullptr, FILE_BEGIN) != 0;
}

bool HostTell(const HostFile& file, int64_t* offset) {
  LARGE_INTEGER zero, position;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(Handle(file), zero, &position, FILE_CURRENT)) return false;
  *offset = position.QuadPart;
  return true;
}

bool HostFileSize(const HostFile& file, int64_t* size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(Handle(file), &length)) return false;
  *size = length.QuadPart;
  return true;
}

bool HostCopyRange(const HostFile& source, int64_t offset, const HostFile& destination,
                   int64_t count) {
  return CopyRangeThroughBuffer(source, offset, destination, count);
}

bool HostSync(const HostFile& file) { return FlushFileBuffers(Handle(file)) != 0; }

bool HostFileIdentity(const HostFile& file, HostFileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Handle(file), &info)) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool HostClose(HostFile* file) {
  if (!HostFileIsOpen(*file)) return true;
  bool closed = CloseHandle(Handle(*file)) != 0;
  file->handle = -1;
  return closed;
}

// The system takes either separator and ignores case by itself.
std::string HostResolvePath(const std::string& path) { return path; }

bool HostArgumentIsPath(const std::string&) { return false; }

bool HostFileExists(const std::string& path) {
  return IsPlainFile(GetFileAttributesW(WidePath(path).c_str()));
}

bool HostFileTimeOf(const std::string& path, HostFileTime* time) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data) ||
      !IsPlainFile(data.dwFileAttributes)) {
    return false;
  }
  // FILETIME counts 100-nanosecond steps from 1601.
  constexpr uint64_t kStepsTo1970 = 116444736000000000ull;
  const uint64_t steps =
      uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 | data.ftLastWriteTime.dwLowDateTime;
  const int64_t since = static_cast<int64_t>(steps - kStepsTo1970);
  time->seconds = since / 10000000;
  time->nanoseconds = static_cast<int32_t>(since % 10000000 * 100);
  time->mode = 0;
  return true;
}

bool HostDeleteFile(const std::string& path) {
  std::wstring wide = WidePath(path);
  if (!DeleteFileW(wide.c_str())) return false;
  ForgetTempFile(wide);
  return true;
}

HostNameKind HostProbeName(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
    return HostIsNotFound(static_cast<int>(GetLastError())) ? HostNameKind::kNothing
                                                            : HostNameKind::kSomething;
  }
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
  bool empty = data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
  return (data.dwFileAttributes & kNotPlain) == 0 && empty ? HostNameKind::kEmptyFile
                                                           : HostNameKind::kSomething;
}

// MoveFileEx replaces a file in one step.
HostNameKind HostProbeNameBetweenReplacements(const std::string& path) {
  return HostProbeName(path);
}

// Only a link needs resolving: the system finds the file by any other path
// itself. The "\\?\" form the system gives back is dropped for a plain
// drive path.
std::string HostRealPath(const std::string& path) {
  std::wstring wide = WidePath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::string();
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  HANDLE handle = OpenForQuery(wide);
  if (handle == INVALID_HANDLE_VALUE) return std::string();
  wchar_t final_path[MAX_PATH * 4];
  DWORD length = GetFinalPathNameByHandleW(handle, final_path, MAX_PATH * 4, VOLUME_NAME_DOS);
  CloseHandle(handle);
  if (length == 0 || length >= MAX_PATH * 4) return std::string();
  const wchar_t* start = final_path;
  if (wcsncmp(start, L"\\\\?\\", 4) == 0 && start[5] == L':') start += 4;
  return Utf8Name(start);
}

// The locked byte lies far past the end of any archive: Windows locks keep
// others from reading a locked range, and readers must never be held up.
bool HostLockFile(const HostFile& file) {
  OVERLAPPED where = {};
  where.Offset = 0;
  where.OffsetHigh = 0x40000000;
  return LockFileEx(Handle(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where) != 0;
}

bool HostIsSameFile(const HostFile& file, const std::string& path) {
  HANDLE named = OpenForQuery(WidePath(path));
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION open_info, named_info;
  bool same = FileIdentity(Handle(file), &open_info) && FileIdentity(named, &named_info) &&
              open_info.dwVolumeSerialNumber == named_info.dwVolumeSerialNumber &&
              open_info.nFileIndexHigh == named_info.nFileIndexHigh &&
              open_info.nFileIndexLow == named_info.nFileIndexLow;
  CloseHandle(named);
  return same;
}

// Once a process: a handler added twice would run twice.
bool HostInstallInterruptCleanup() {
  static const bool installed = SetConsoleCtrlHandler(RemoveTempFilesOnInterrupt, TRUE) != 0;
  return installed;
}

bool HostMakeTempFile(const std::string& directory, std::string* path, HostFile* file) {
  std::wstring where = directory.empty() ? std::wstring(L".") : WidePath(directory);
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring name;
  if (!CreateUniqueFile(where, &name, &handle)) return false;
  TrackTempFile(name);
  *path = Utf8Name(name.c_str());
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

// A Windows file has no permission bits to carry over: the temporary file
// was created in the target's directory and has the access it inherits there.
bool HostReplaceFile(const std::string& temp, const std::string& target) {
  if (!FlushFile(temp)) return false;
  std::wstring wide_temp = WidePath(temp);
  if (!RenameOver(wide_temp, WidePath(target))) return false;
  ForgetTempFile(wide_temp);
  return true;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
HostPlaceResult HostPlaceNewFile(const std::string& temp, const std::string& target) {
  if (!FlushFile(temp)) return HostPlaceResult::kFailed;
  std::wstring wide_temp = WidePath(temp);
  if (MoveFileExW(wide_temp.c_str(), WidePath(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
    ForgetTempFile(wide_temp);
    return HostPlaceResult::kPlaced;
  }
  DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? HostPlaceResult::kTaken
                                                                     : HostPlaceResult::kFailed;
}

// ---- Held folders ----------------------------------------------------------------
//
// The plain API has no calls relative to an open folder. The folder is held
// open without sharing delete, which forbids renaming or removing it (and so
// putting a link in its place) while it is held: its path keeps naming it,
// and names are joined to that path.

namespace {

HANDLE FolderHandle(const HostFolder& folder) { return reinterpret_cast<HANDLE>(folder.handle); }

std::string NameIn(const HostFolder& folder, const std::string& name) {
  return JoinDirectory(folder.path, name, '\\');
}

bool HoldFolder(const std::string& path, HostFolder* folder) {
  std::wstring wide = WidePath(path.empty() ? std::string(".") : path);
  HANDLE handle = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    folder->error = static_cast<int>(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    folder->error = ERROR_DIRECTORY;
    return false;
  }
  folder->handle = reinterpret_cast<intptr_t>(handle);
  // As the temporary files' names are made, so that a name joined to it is
  // the one their records hold.
  folder->path = path.empty() ? std::string(".") : path;
  return true;
}

bool IsLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

bool HostFolderIsOpen(const HostFolder& folder) { return folder.handle != -1; }

bool HostOpenFolder(const std::string& path, HostFolder* folder) {
  return HoldFolder(path, folder);
}

void HostCloseFolder(HostFolder* folder) {
  if (folder->handle != -1) CloseHandle(FolderHandle(*folder));
  folder->handle = -1;
}

// The file system finds names in any letter case itself.
bool HostListFolder(HostFolder*) { return true; }

HostSubfolderResult HostOpenSubfolder(HostFolder* parent, const std::string& name,
                                      HostFolder* child) {
  std::string path = NameIn(*parent, name);
  std::wstring wide = WidePath(path);
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    child->error = static_cast<int>(GetLastError());
    return HostSubfolderResult::kFailed;
  }
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (IsLink(attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return HostSubfolderResult::kUnsafe;
  }
  if (!HoldFolder(path, child)) return HostSubfolderResult::kFailed;
  return HostSubfolderResult::kOpened;
}

// The file system ignores letter case itself: the name is as given.
HostNameKind HostProbeIn(HostFolder* folder, const std::string& name, std::string* found) {
  *found = name;
  return HostProbeName(NameIn(*folder, name));
}

bool HostNameTakenIn(const HostFolder& folder, const std::string& name) {
  if (!HostFolderIsOpen(folder)) return false;
  return HostProbeName(NameIn(folder, name)) == HostNameKind::kSomething;
}

bool HostMakeTempIn(const HostFolder& folder, std::string* name, HostFile* file) {
  if (!HostFolderIsOpen(folder)) {
    SetLastError(static_cast<DWORD>(folder.error));
    return false;
  }
  std::string path;
  if (!HostMakeTempFile(folder.path, &path, file)) return false;
  std::string directory;
  SplitFinalComponent(path, "\\/:", &directory, name);
  return true;
}

bool HostDeleteIn(const HostFolder& folder, const std::string& name) {
  return HostDeleteFile(NameIn(folder, name));
}

bool HostSetModifiedTime(const HostFile& file, int64_t seconds, int32_t nanoseconds) {
  // 100-nanosecond steps since 1601.
  constexpr int64_t kFrom1601 = 11644473600;
  const int64_t steps = (seconds + kFrom1601) * 10000000 + nanoseconds / 100;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(uint64_t(steps) & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(uint64_t(steps) >> 32);
  return SetFileTime(Handle(file), nullptr, nullptr, &written) != 0;
}

// A Windows file has no permission bits to carry over (the file has the
// access it inherits in its folder), and its folder needs no flush of its
// own: each move is written through.
bool HostQueuePlacement(HostPlacementBatch* batch, const HostFolder& temp_folder,
                        const std::string& temp, HostFolder* folder, const std::string& target,
                        bool replaces, int, int64_t bytes) {
  std::string temp_path = NameIn(temp_folder, temp);
  if (!QueueTempFile(WidePath(temp_path), WidePath(NameIn(*folder, target)), replaces)) {
    HostDeleteFile(temp_path);
    return false;
  }
  batch->pending.push_back(HostPlacement{&temp_folder, folder, temp, target, replaces});
  batch->folded_targets.insert(FoldCase(NameIn(*folder, target)));
  batch->bytes += bytes;
  return true;
}

bool HostBatchTakesName(const HostPlacementBatch& batch, const HostFolder& folder,
                        const std::string& target) {
  if (batch.folded_targets.empty()) return false;
  return batch.folded_targets.count(FoldCase(NameIn(folder, target))) != 0;
}

namespace {

bool NeedsFlush(const HostPlacementBatch& batch, const HostPlacement& placement) {
  return batch.flush_all || placement.replaces;
}

// A new name's move is made without MOVEFILE_REPLACE_EXISTING, so it fails
// when someone made the name meanwhile.
HostPlaceResult MoveQueued(const HostPlacement& placement) {
  std::wstring wide_temp = WidePath(NameIn(*placement.temp_folder, placement.temp));
  std::wstring wide_target = WidePath(NameIn(*placement.folder, placement.target));
  DWORD flags = MOVEFILE_WRITE_THROUGH | (placement.replaces ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(wide_temp.c_str(), wide_target.c_str(), flags)) {
    ForgetTempFile(wide_temp);
    return HostPlaceResult::kPlaced;
  }
  DWORD error = GetLastError();
  if (!placement.replaces && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
    UnqueueTempFile(wide_temp);
    return HostPlaceResult::kTaken;
  }
  SetLastError(error);
  return HostPlaceResult::kFailed;
}

}  // namespace

// Windows has no flush of a whole volume that an unprivileged program may
// call, so each file that needs it is flushed before the first is moved.
void HostPlaceBatch(HostPlacementBatch* batch, std::vector<HostPlacement>* placed) {
  placed->clear();
  placed->swap(batch->pending);
  batch->folded_targets.clear();
  batch->bytes = 0;
  std::vector<HostPlacement>& pending = *placed;
  size_t ready = 0;
  while (ready < pending.size() &&
         (!NeedsFlush(*batch, pending[ready]) ||
          FlushFile(NameIn(*pending[ready].temp_folder, pending[ready].temp)))) {
    ++ready;
  }
  int error = ready < pending.size() ? static_cast<int>(GetLastError()) : 0;
  size_t moved = ready;
  for (size_t i = 0; i < ready; ++i) {
    pending[i].result = MoveQueued(pending[i]);
    if (pending[i].result == HostPlaceResult::kFailed) {
      error = static_cast<int>(GetLastError());
      moved = i;
      break;
    }
  }
  for (size_t i = moved; i < pending.size(); ++i) {
    pending[i].result = HostPlaceResult::kFailed;
    pending[i].error = error;
    HostDeleteIn(*pending[i].temp_folder, pending[i].temp);
  }
}

bool HostPlaceOver(const HostPlacement& placement) {
  return HostReplaceFile(NameIn(*placement.temp_folder, placement.temp),
                         NameIn(*placement.folder, placement.target));
}

// The names in the folder that keep takes, sorted; names that begin with
// "." are hidden and left out. The search lists every entry, so that what is
// taken does not depend on the system's own wildcards or short names.
template <typename Keep>
bool ListFolder(const std::string& directory, std::vector<std::string>* names, Keep keep) {
  std::wstring everything = WidePath(JoinDirectory(directory, "*", '\\'));
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(everything.c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  names->clear();
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    std::string name = Utf8Name(found.cFileName);
    if (!name.empty() && name[0] != '.' && keep(found.dwFileAttributes, name)) {
      names->push_back(name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names->begin(), names->end());
  return true;
}

// Matched with the shared DOS rules.
bool HostFindFiles(const std::string& pattern, std::vector<std::string>* names) {
  std::string directory, wanted;
  SplitFinalComponent(pattern, "\\/:", &directory, &wanted);
  return ListFolder(directory, names, [&wanted](DWORD attributes, const std::string& name) {
    return IsPlainFile(attributes) && WildcardMatch(name, wanted);
  });
}

bool HostFindFolders(const std::string& directory, std::vector<std::string>* names) {
  return ListFolder(directory, names, [](DWORD attributes, const std::string&) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  });
}

HostDateTime HostNow() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  HostDateTime date_time;
  date_time.year = local.wYear;
  date_time.month = local.wMonth;
  date_time.day = local.wDay;
  date_time.hour = local.wHour;
  date_time.minute = local.wMinute;
  return date_time;
}

void HostWriteOutput(const char* text, size_t size) {
  static const bool binary = SetBinaryMode(stdout);
  (void)binary;
  while (size > 0) {
    unsigned chunk = static_cast<unsigned>(std::min(size, kLargestTransfer));
    int written = _write(_fileno(stdout), text, chunk);
    if (written <= 0) return;
    text += written;
    size -= static_cast<size_t>(written);
  }
}

// _getch reads the console without echo and puts its mode back itself. The
// console test, unlike _isatty, is false for the NUL device.
int HostReadKey() {
  if (InputIsConsole()) {
    int key = _getch();
    if (key == 0 || key == 0xE0) _getch();  // the second half of a function or arrow key
    return key;
  }
  static const bool binary = SetBinaryMode(stdin);
  (void)binary;
  unsigned char byte = 0;
  return _read(_fileno(stdin), &byte, 1) == 1 ? byte : -1;
}

void HostBeep() {
  HostWriteOutput("\a", 1);
  Sleep(100);
}

bool HostReadAt(const HostFile& file, int64_t offset, void* data, size_t size, size_t* got) {
  char* bytes = static_cast<char*>(data);
  *got = 0;
  while (*got < size) {
    OVERLAPPED at = {};
    int64_t position = offset + int64_t(*got);
    at.Offset = DWORD(uint64_t(position) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(uint64_t(position) >> 32);
    size_t left = size - *got;
    DWORD chunk = left > (1u << 30) ? (1u << 30) : DWORD(left);
    DWORD read = 0;
    if (!ReadFile(Handle(file), bytes + *got, chunk, &read, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (read == 0) break;
    *got += read;
  }
  return true;
}

}  // namespace lpk::host
