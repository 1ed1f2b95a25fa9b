// liblpk's C++ face: header-only, over the calls of lpk.h and nothing else.
//
// What it adds to the C face: handles freed by destructors (move-only
// types), strings as std::string, callbacks as any callable, and a
// failure's detail copied into an lpk::Error value that outlives the
// handle. It throws nothing, so that programs built without exceptions can
// use it: every call that can fail returns LPK_OK or an LPK_ERROR_* code,
// as the C call does, and the detail is in error() or lpk::LastError().
// A callable handed to it must not throw either: it is called from C.
//
// A call documented "as lpk_x" does what lpk.h says of lpk_x; only what
// the C++ adds is said here.
#ifndef LPK_HPP
#define LPK_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lpk.h"

namespace lpk {

using Bytes = std::vector<uint8_t>;

namespace detail {

inline std::string Copy(const char* text) { return text ? std::string(text) : std::string(); }

// The buffer the entry calls copy a long name into, one a thread: EntryInfo
// copies it at once, so that the handle keeps no long names.
inline char* LongNameBuffer() {
  thread_local std::vector<char> buffer(LPK_LONG_NAME_MAX + 1);
  return buffer.data();
}
inline constexpr size_t kLongNameBufferSize = LPK_LONG_NAME_MAX + 1;

// Runs a C call that writes its text as snprintf would, twice when the
// first buffer was too short.
template <class Write>
std::string WrittenText(Write write) {
  char small[256];
  const size_t length = write(small, sizeof small);
  if (length < sizeof small) return std::string(small, length);
  std::string text(length + 1, '\0');
  write(text.data(), text.size());
  text.resize(length);
  return text;
}

// A sink callable takes (const uint8_t* data, size_t size) and returns
// true when it took every byte, or an int as lpk_sink's write does (0 when
// it took them, else the system's error number or -1).
template <class Sink>
int CallSink(Sink& sink, const void* data, size_t size) {
  using Result = std::invoke_result_t<Sink&, const uint8_t*, size_t>;
  if constexpr (std::is_same_v<Result, bool>) {
    return sink(static_cast<const uint8_t*>(data), size) ? 0 : -1;
  } else {
    return static_cast<int>(sink(static_cast<const uint8_t*>(data), size));
  }
}
template <class Sink>
int SinkWrite(void* context, const void* data, size_t size) {
  return CallSink(*static_cast<Sink*>(context), data, size);
}
template <class Sink>
lpk_sink MakeSink(Sink& sink) {
  return lpk_sink{&sink, &SinkWrite<Sink>};
}

// A source callable takes (uint8_t* data, size_t size, size_t* got) and
// returns as lpk_source's read does.
template <class Source>
int SourceRead(void* context, void* data, size_t size, size_t* got) {
  return (*static_cast<Source*>(context))(static_cast<uint8_t*>(data), size, got);
}
template <class Source>
lpk_source MakeSource(Source& source) {
  return lpk_source{&source, &SourceRead<Source>};
}

// Stands for "no progress shown": the C call gets a null function.
struct NoProgress {};
template <class Progress>
void ProgressCall(void* context, int percent) {
  (*static_cast<Progress*>(context))(percent);
}
template <class Progress>
lpk_progress_fn ProgressFunction() {
  if constexpr (std::is_same_v<Progress, NoProgress>) {
    return nullptr;
  } else {
    return &ProgressCall<Progress>;
  }
}

// The bytes of a vector, handed out as a source.
struct VectorSource {
  const Bytes* bytes;
  size_t at = 0;
  int operator()(uint8_t* data, size_t size, size_t* got) {
    const size_t left = bytes->size() - at;
    *got = size < left ? size : left;
    if (*got) std::memcpy(data, bytes->data() + at, *got);
    at += *got;
    return 0;
  }
};
// A sink that appends to a vector.
struct VectorSink {
  Bytes* bytes;
  bool operator()(const uint8_t* data, size_t size) {
    bytes->insert(bytes->end(), data, data + size);
    return true;
  }
};

}  // namespace detail

// ---- Failures -----------------------------------------------------------------

// A copy of an lpk_error: its strings are the Error's own, so it stays
// valid after the handle that failed is freed or fails again.
struct Error {
  int code = LPK_OK;
  int operation = LPK_OP_NONE;
  int stage = 0;
  int os_error = 0;
  int32_t version = 0;
  int64_t offset = 0;
  int64_t frame = -1;
  int64_t index = -1;
  std::string path;
  std::string subject;
  std::string other_path;
  std::string name;
  std::string condition;

  bool ok() const { return code == LPK_OK; }

  static Error From(const lpk_error& error) {
    Error copy;
    copy.code = error.code;
    copy.operation = error.operation;
    copy.stage = error.stage;
    copy.os_error = error.os_error;
    copy.version = error.version;
    copy.offset = error.offset;
    copy.frame = error.frame;
    copy.index = error.index;
    copy.path = detail::Copy(error.path);
    copy.subject = detail::Copy(error.subject);
    copy.other_path = detail::Copy(error.other_path);
    copy.name = detail::Copy(error.name);
    copy.condition = detail::Copy(error.condition);
    return copy;
  }

  // The failure as an lpk_error for the C calls that take one; its strings
  // point into this Error and stay valid while it is neither changed nor
  // destroyed.
  lpk_error View() const {
    lpk_error view{};
    view.size = sizeof view;
    view.code = code;
    view.operation = operation;
    view.stage = stage;
    view.os_error = os_error;
    view.version = version;
    view.offset = offset;
    view.frame = frame;
    view.index = index;
    view.path = path.c_str();
    view.subject = subject.c_str();
    view.other_path = other_path.c_str();
    view.name = name.c_str();
    view.condition = condition.c_str();
    return view;
  }

  // As lpk_error_text.
  std::string Text() const {
    const lpk_error view = View();
    return detail::WrittenText(
        [&](char* out, size_t size) { return lpk_error_text(&view, out, size); });
  }
  // As lpk_classic_text, for an LPK_CLASSIC_* command.
  std::string Classic(int command) const {
    const lpk_error view = View();
    return detail::WrittenText(
        [&](char* out, size_t size) { return lpk_classic_text(&view, command, out, size); });
  }
};

// As lpk_error_string.
inline const char* ErrorString(int code) { return lpk_error_string(code); }

// As lpk_last_error: the calling thread's last failure, copied.
inline Error LastError() {
  lpk_error error{};
  error.size = sizeof error;
  lpk_last_error(&error);
  return Error::From(error);
}

namespace detail {

// A handle's last failure, copied; the thread's when there is no handle.
template <typename Handle>
Error HandleError(const Handle* handle, void (*get)(const Handle*, lpk_error*)) {
  if (handle == nullptr) return LastError();
  lpk_error error{};
  error.size = sizeof error;
  get(handle, &error);
  return Error::From(error);
}

// A handle's failure in its sentence; the thread's when there is no handle.
template <typename Handle>
std::string HandleMessage(const Handle* handle, const char* (*get)(const Handle*)) {
  if (handle == nullptr) return LastError().Text();
  return Copy(get(handle));
}

}  // namespace detail

// ---- Entries --------------------------------------------------------------------

// An entry's record and what the archive's extension block says of it, as
// lpk_entry_info, with its names copied.
struct EntryInfo {
  std::string name;
  int64_t raw_size = 0;
  int64_t packed_size = 0;
  int64_t data_offset = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  std::string long_name;  // the stored name when the block gives none
  bool has_extras = false;
  int64_t mtime = 0;
  int32_t mtime_nsec = 0;
  uint32_t mode = 0;
  bool has_checksums = false;
  uint64_t raw_hash = 0;
  uint64_t entry_hash = 0;

  static EntryInfo From(const lpk_entry_info& info) {
    EntryInfo entry;
    entry.name = detail::Copy(info.name);
    entry.raw_size = info.raw_size;
    entry.packed_size = info.packed_size;
    entry.data_offset = info.data_offset;
    entry.year = info.year;
    entry.month = info.month;
    entry.day = info.day;
    entry.hour = info.hour;
    entry.minute = info.minute;
    entry.long_name = info.long_name ? std::string(info.long_name) : entry.name;
    entry.has_extras = info.has_extras != 0;
    entry.mtime = info.mtime;
    entry.mtime_nsec = info.mtime_nsec;
    entry.mode = info.mode;
    entry.has_checksums = info.has_checksums != 0;
    entry.raw_hash = info.raw_hash;
    entry.entry_hash = info.entry_hash;
    return entry;
  }
};

// ---- Reading an archive ------------------------------------------------------------

// What Reader::ExtractAll does, as lpk_extract_options. The std::function
// members may be left empty; they run on the thread that called
// ExtractAll, in the order of the entries, except written, which runs on
// any of the decoding threads, several at once: it must be safe for that.
struct ExtractOptions {
  std::string folder;           // "" for the current folder
  std::vector<size_t> entries;  // the entries in the order given; empty for all
  int overwrite = LPK_OVERWRITE_NEVER;
  int threads = 0;
  unsigned flags = 0;  // LPK_EXTRACT_*
  // Returns an LPK_ANSWER_*.
  std::function<int(size_t entry, std::string_view target)> ask;
  std::function<void(size_t entry, int percent)> progress;
  std::function<void(size_t bytes)> written;
  std::function<void(size_t entry)> waiting;
  std::function<void(size_t entry, std::string_view target)> decoded;
  std::function<void(size_t entry, std::string_view target)> placed;
  std::function<void(size_t entry, std::string_view target, bool asked)> kept;
  // Returns true to stop the extraction there.
  std::function<bool(size_t entry, std::string_view target, const Error& error)> failed;
};

namespace detail {

// One context for all of an extraction's callbacks: the options themselves.
struct ExtractCalls {
  static const ExtractOptions& Of(void* context) {
    return *static_cast<const ExtractOptions*>(context);
  }
  static int Ask(void* c, size_t entry, const char* target) { return Of(c).ask(entry, target); }
  static void Progress(void* c, size_t entry, int percent) { Of(c).progress(entry, percent); }
  static void Written(void* c, size_t bytes) { Of(c).written(bytes); }
  static void Waiting(void* c, size_t entry) { Of(c).waiting(entry); }
  static void Decoded(void* c, size_t entry, const char* target) { Of(c).decoded(entry, target); }
  static void Placed(void* c, size_t entry, const char* target) { Of(c).placed(entry, target); }
  static void Kept(void* c, size_t entry, const char* target, int asked) {
    Of(c).kept(entry, target, asked != 0);
  }
  static int Failed(void* c, size_t entry, const char* target, const lpk_error* error) {
    return Of(c).failed(entry, target, Error::From(*error)) ? 1 : 0;
  }
};

inline lpk_extract_options CExtractOptions(const ExtractOptions& options) {
  lpk_extract_options c{};
  c.size = sizeof c;
  c.folder = options.folder.c_str();
  c.entries = options.entries.empty() ? nullptr : options.entries.data();
  c.entry_count = options.entries.size();
  c.overwrite = options.overwrite;
  c.threads = options.threads;
  c.flags = options.flags;
  c.context = const_cast<ExtractOptions*>(&options);
  if (options.ask) c.ask = &ExtractCalls::Ask;
  if (options.progress) c.progress = &ExtractCalls::Progress;
  if (options.written) c.written = &ExtractCalls::Written;
  if (options.waiting) c.waiting = &ExtractCalls::Waiting;
  if (options.decoded) c.decoded = &ExtractCalls::Decoded;
  if (options.placed) c.placed = &ExtractCalls::Placed;
  if (options.kept) c.kept = &ExtractCalls::Kept;
  if (options.failed) c.failed = &ExtractCalls::Failed;
  return c;
}

}  // namespace detail

// An open archive: owns its lpk_reader and frees it when destroyed.
// Move-only; a moved-from Reader holds nothing and may be opened again.
class Reader {
 public:
  // Reads size bytes at offset of the archive, as lpk_read_at_fn.
  using ReadAt = std::function<int(int64_t offset, uint8_t* data, size_t size, size_t* got)>;

  Reader() = default;
  ~Reader() { Close(); }
  Reader(Reader&& other) noexcept
      : reader_(std::exchange(other.reader_, nullptr)), read_at_(std::move(other.read_at_)) {}
  Reader& operator=(Reader&& other) noexcept {
    if (this != &other) {
      Close();
      reader_ = std::exchange(other.reader_, nullptr);
      read_at_ = std::move(other.read_at_);
    }
    return *this;
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // As lpk_reader_open; whatever the Reader held before is closed first.
  int Open(const std::string& path) {
    Close();
    return lpk_reader_open(path.c_str(), &reader_);
  }
  // As lpk_reader_open_memory: the bytes stay the caller's and must outlive
  // the Reader's handle.
  int OpenMemory(const void* data, size_t size, const std::string& name = std::string()) {
    Close();
    return lpk_reader_open_memory(data, size, name.c_str(), &reader_);
  }
  // As lpk_reader_open_callback. The Reader keeps read_at until it is
  // closed; it runs on every thread that calls the Reader, several at once
  // when they do.
  int OpenCallback(ReadAt read_at, int64_t size, const std::string& name = std::string()) {
    Close();
    read_at_ = std::make_unique<ReadAt>(std::move(read_at));
    return lpk_reader_open_callback(&CallReadAt, read_at_.get(), size, name.c_str(), &reader_);
  }
  // Frees the handle (and the read_at it was opened with).
  void Close() {
    lpk_reader_free(reader_);
    reader_ = nullptr;
    read_at_.reset();
  }

  // The raw handle, still owned by the Reader; null when none is held.
  lpk_reader* c() const { return reader_; }
  bool is_open() const { return reader_ != nullptr; }

  // As lpk_reader_error; the thread's last failure when no handle could be
  // made (no memory was left) or none is held.
  Error error() const { return detail::HandleError(reader_, &lpk_reader_error); }
  // As lpk_reader_message; without a handle, the thread's last failure.
  std::string Message() const { return detail::HandleMessage(reader_, &lpk_reader_message); }

  // As lpk_reader_version, lpk_reader_count; 0 without a handle.
  int32_t Version() const { return reader_ ? lpk_reader_version(reader_) : 0; }
  size_t Count() const { return reader_ ? lpk_reader_count(reader_) : 0; }
  // As lpk_reader_block: LPK_BLOCK_NONE without a handle.
  int Block() const { return lpk_reader_block(reader_); }
  // As lpk_reader_entry_copy.
  int Entry(size_t index, EntryInfo* entry) const {
    lpk_entry_info info{};
    info.size = sizeof info;
    const int code = lpk_reader_entry_copy(reader_, index, &info, detail::LongNameBuffer(),
                                           detail::kLongNameBufferSize);
    if (code == LPK_OK) *entry = EntryInfo::From(info);
    return code;
  }
  // The entry's record; an empty EntryInfo when the index is out of range.
  EntryInfo Entry(size_t index) const {
    EntryInfo entry;
    Entry(index, &entry);
    return entry;
  }
  // As lpk_reader_find.
  int Find(const std::string& name, size_t* index) const {
    return lpk_reader_find(reader_, name.c_str(), index);
  }

  // As lpk_reader_extract: sink takes (const uint8_t*, size_t) and returns
  // true (or 0) when it took the bytes; progress, when given, takes the
  // percent. Both run on the calling thread, as may this call on many
  // threads at once for entries of one Reader.
  template <class Sink, class Progress = detail::NoProgress>
  int Extract(size_t index, Sink sink, Progress progress = {}) {
    const lpk_sink c_sink = detail::MakeSink(sink);
    return lpk_reader_extract(reader_, index, &c_sink, detail::ProgressFunction<Progress>(),
                              &progress);
  }
  // Decodes the entry into *replay (replacing what it held; empty on a failure).
  int ExtractMemory(size_t index, Bytes* replay) {
    replay->clear();
    EntryInfo entry;
    if (Entry(index, &entry) == LPK_OK && entry.raw_size > 0) {
      replay->reserve(static_cast<size_t>(entry.raw_size));
    }
    const int code = Extract(index, detail::VectorSink{replay});
    if (code != LPK_OK) replay->clear();
    return code;
  }
  // As lpk_reader_extract_file.
  template <class Progress = detail::NoProgress>
  int ExtractFile(size_t index, const std::string& path, Progress progress = {}) {
    return lpk_reader_extract_file(reader_, index, path.c_str(),
                                   detail::ProgressFunction<Progress>(), &progress);
  }
  // As lpk_reader_extract_header, into a sink as Extract takes.
  template <class Sink>
  int ExtractHeader(size_t index, Sink sink) {
    const lpk_sink c_sink = detail::MakeSink(sink);
    return lpk_reader_extract_header(reader_, index, &c_sink);
  }
  // As lpk_reader_read_packed, into a sink as Extract takes.
  template <class Sink>
  int ReadPacked(size_t index, Sink sink) {
    const lpk_sink c_sink = detail::MakeSink(sink);
    return lpk_reader_read_packed(reader_, index, &c_sink);
  }
  // The entry's packed data into *packed (empty on a failure).
  int ReadPacked(size_t index, Bytes* packed) {
    packed->clear();
    const int code = ReadPacked(index, detail::VectorSink{packed});
    if (code != LPK_OK) packed->clear();
    return code;
  }
  // As lpk_reader_test.
  int Test(size_t index) { return lpk_reader_test(reader_, index); }
  // As lpk_reader_check_packed.
  int CheckPacked(size_t index) { return lpk_reader_check_packed(reader_, index); }

  // As lpk_reader_extract_all; the options' functions run as
  // ExtractOptions says.
  int ExtractAll(const ExtractOptions& options) {
    const lpk_extract_options c_options = detail::CExtractOptions(options);
    return lpk_reader_extract_all(reader_, &c_options);
  }

 private:
  static int CallReadAt(void* context, int64_t offset, void* data, size_t size, size_t* got) {
    return (*static_cast<ReadAt*>(context))(offset, static_cast<uint8_t*>(data), size, got);
  }

  lpk_reader* reader_ = nullptr;
  // On the heap, so that a move leaves the address the handle was given.
  std::unique_ptr<ReadAt> read_at_;
};

// ---- Changing an archive -------------------------------------------------------------

// What Update::Commit does, as lpk_commit_options. The std::function
// members may be left empty; they run on the thread that called Commit, in
// the order the archive is written, except written, which runs on any of
// the packing threads, several at once: it must be safe for that.
struct CommitOptions {
  int threads = 0;
  std::function<void(size_t replay, bool replaces)> packing;
  std::function<void(size_t replay, int percent)> progress;
  std::function<void(size_t bytes)> written;
  std::function<void(size_t replay)> waiting;
  std::function<void(size_t replay, bool replaces, int64_t raw_size, int64_t packed_size)> packed;
  std::function<void(size_t entry)> deleted;
};

namespace detail {

struct CommitCalls {
  static const CommitOptions& Of(void* context) {
    return *static_cast<const CommitOptions*>(context);
  }
  static void Packing(void* c, size_t replay, int replaces) {
    Of(c).packing(replay, replaces != 0);
  }
  static void Progress(void* c, size_t replay, int percent) { Of(c).progress(replay, percent); }
  static void Written(void* c, size_t bytes) { Of(c).written(bytes); }
  static void Waiting(void* c, size_t replay) { Of(c).waiting(replay); }
  static void Packed(void* c, size_t replay, int replaces, int64_t raw_size, int64_t packed_size) {
    Of(c).packed(replay, replaces != 0, raw_size, packed_size);
  }
  static void Deleted(void* c, size_t entry) { Of(c).deleted(entry); }
};

inline lpk_commit_options CCommitOptions(const CommitOptions& options) {
  lpk_commit_options c{};
  c.size = sizeof c;
  c.threads = options.threads;
  c.context = const_cast<CommitOptions*>(&options);
  if (options.packing) c.packing = &CommitCalls::Packing;
  if (options.progress) c.progress = &CommitCalls::Progress;
  if (options.written) c.written = &CommitCalls::Written;
  if (options.waiting) c.waiting = &CommitCalls::Waiting;
  if (options.packed) c.packed = &CommitCalls::Packed;
  if (options.deleted) c.deleted = &CommitCalls::Deleted;
  return c;
}

}  // namespace detail

// An update of one archive: owns its lpk_update and frees it when
// destroyed, which abandons it when it was not committed. Move-only.
class Update {
 public:
  // Reads the next bytes of a replay, as lpk_source's read.
  using Source = std::function<int(uint8_t* data, size_t size, size_t* got)>;

  Update() = default;
  ~Update() { Close(); }
  Update(Update&& other) noexcept
      : update_(std::exchange(other.update_, nullptr)), sources_(std::move(other.sources_)) {}
  Update& operator=(Update&& other) noexcept {
    if (this != &other) {
      Close();
      update_ = std::exchange(other.update_, nullptr);
      sources_ = std::move(other.sources_);
    }
    return *this;
  }
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;

  // As lpk_update_new (flags: LPK_UPDATE_*); what the Update held before
  // is freed first.
  int New(const std::string& path, unsigned flags = 0) {
    Close();
    return lpk_update_new(path.c_str(), flags, &update_);
  }
  // As lpk_update_new_memory: the bytes stay the caller's and must outlive
  // the Update's handle.
  int NewMemory(const void* archive, size_t size, const std::string& name, unsigned flags = 0) {
    Close();
    return lpk_update_new_memory(archive, size, name.c_str(), flags, &update_);
  }
  // Frees the handle (abandoning an update not committed) and the sources
  // added through AddSource.
  void Close() {
    lpk_update_free(update_);
    update_ = nullptr;
    sources_.clear();
  }

  // The raw handle, still owned by the Update; null when none is held.
  lpk_update* c() const { return update_; }
  bool is_open() const { return update_ != nullptr; }

  // As lpk_update_error; the thread's last failure when no handle is held.
  Error error() const { return detail::HandleError(update_, &lpk_update_error); }
  // As lpk_update_message; without a handle, the thread's last failure.
  std::string Message() const { return detail::HandleMessage(update_, &lpk_update_message); }

  // As lpk_update_set_date.
  int SetDate(int year, int month, int day, int hour, int minute) {
    return lpk_update_set_date(update_, year, month, day, hour, minute);
  }
  // As lpk_update_begin, lpk_update_exists, lpk_update_count.
  int Begin() { return lpk_update_begin(update_); }
  bool Exists() const { return update_ && lpk_update_exists(update_) != 0; }
  size_t Count() const { return update_ ? lpk_update_count(update_) : 0; }
  // As lpk_update_entry_copy.
  int Entry(size_t index, EntryInfo* entry) const {
    lpk_entry_info info{};
    info.size = sizeof info;
    const int code = lpk_update_entry_copy(update_, index, &info, detail::LongNameBuffer(),
                                           detail::kLongNameBufferSize);
    if (code == LPK_OK) *entry = EntryInfo::From(info);
    return code;
  }
  // The old entry's record; an empty EntryInfo when the index is out of range.
  EntryInfo Entry(size_t index) const {
    EntryInfo entry;
    Entry(index, &entry);
    return entry;
  }

  // As lpk_update_add_path.
  int AddPath(const std::string& path, size_t* replay = nullptr) {
    return lpk_update_add_path(update_, path.c_str(), replay);
  }
  // As lpk_update_add_path_as.
  int AddPathAs(const std::string& path, const std::string& long_name, size_t* replay = nullptr) {
    return lpk_update_add_path_as(update_, path.c_str(), long_name.c_str(), replay);
  }
  // As lpk_update_set_replay_time.
  int SetReplayTime(size_t replay, int64_t mtime, int32_t mtime_nsec, uint32_t mode) {
    return lpk_update_set_replay_time(update_, replay, mtime, mtime_nsec, mode);
  }
  // As lpk_update_add_memory: the bytes stay the caller's until Commit returns.
  int AddMemory(const std::string& name, const void* data, size_t size, size_t* replay = nullptr) {
    return lpk_update_add_memory(update_, name.c_str(), data, size, replay);
  }
  int AddMemory(const std::string& name, const Bytes& replay, size_t* number = nullptr) {
    return AddMemory(name, replay.data(), replay.size(), number);
  }
  // A temporary would be gone before the commit reads it.
  int AddMemory(const std::string& name, Bytes&& replay, size_t* number = nullptr) = delete;
  // As lpk_update_add_source. The Update keeps read until it is closed;
  // it is called during the commit, on a packing thread when the commit
  // packs side by side.
  int AddSource(const std::string& name, int64_t size, Source read, size_t* replay = nullptr) {
    sources_.push_back(std::make_unique<Source>(std::move(read)));
    const lpk_source source{sources_.back().get(), &CallSource};
    return lpk_update_add_source(update_, name.c_str(), size, &source, replay);
  }
  // As lpk_update_replay_count.
  size_t ReplayCount() const { return update_ ? lpk_update_replay_count(update_) : 0; }

  // As lpk_update_delete and lpk_update_delete_matching.
  int Delete(size_t entry) { return lpk_update_delete(update_, entry); }
  int DeleteMatching(const std::string& pattern, size_t* count = nullptr) {
    return lpk_update_delete_matching(update_, pattern.c_str(), count);
  }

  // As lpk_update_commit; the options' functions run as CommitOptions says.
  int Commit(const CommitOptions& options = CommitOptions(), int* committed = nullptr) {
    const lpk_commit_options c_options = detail::CCommitOptions(options);
    return lpk_update_commit(update_, &c_options, committed);
  }
  // As lpk_update_commit_memory, the new archive copied into *archive
  // (empty on a failure).
  int CommitMemory(const CommitOptions& options, Bytes* archive) {
    archive->clear();
    const lpk_commit_options c_options = detail::CCommitOptions(options);
    void* data = nullptr;
    size_t size = 0;
    const int code = lpk_update_commit_memory(update_, &c_options, &data, &size);
    if (code == LPK_OK && data) {
      const uint8_t* bytes = static_cast<const uint8_t*>(data);
      archive->assign(bytes, bytes + size);
    }
    lpk_free(data);
    return code;
  }

 private:
  static int CallSource(void* context, void* data, size_t size, size_t* got) {
    return (*static_cast<Source*>(context))(static_cast<uint8_t*>(data), size, got);
  }

  lpk_update* update_ = nullptr;
  // On the heap, so that a move leaves the addresses the handle was given.
  std::vector<std::unique_ptr<Source>> sources_;
};

// ---- The codec -------------------------------------------------------------------

// As lpk_encode: read is a source callable (uint8_t* data, size_t size,
// size_t* got) returning as lpk_source's read, write a sink callable as
// Reader::Extract takes, progress (percent) optional. All run on the
// calling thread.
template <class Source, class Sink, class Progress = detail::NoProgress>
int Encode(Source read, int64_t raw_size, Sink write, uint32_t* packed_size = nullptr,
           Progress progress = {}) {
  const lpk_source source = detail::MakeSource(read);
  const lpk_sink sink = detail::MakeSink(write);
  return lpk_encode(&source, raw_size, &sink, detail::ProgressFunction<Progress>(), &progress,
                    packed_size);
}
// As lpk_decode, with callables as Encode takes.
template <class Source, class Sink, class Progress = detail::NoProgress>
int Decode(Source read, uint32_t packed_size, int64_t raw_size, Sink write,
           Progress progress = {}) {
  const lpk_source source = detail::MakeSource(read);
  const lpk_sink sink = detail::MakeSink(write);
  return lpk_decode(&source, packed_size, raw_size, &sink, detail::ProgressFunction<Progress>(),
                    &progress);
}
// A replay held in memory packed into *packed (replacing what it held).
inline int Encode(const Bytes& replay, Bytes* packed) {
  packed->clear();
  return Encode(detail::VectorSource{&replay}, static_cast<int64_t>(replay.size()),
                detail::VectorSink{packed});
}
// Packed data held in memory decoded into *replay of raw_size bytes.
inline int Decode(const Bytes& packed, int64_t raw_size, Bytes* replay) {
  replay->clear();
  return Decode(detail::VectorSource{&packed}, static_cast<uint32_t>(packed.size()), raw_size,
                detail::VectorSink{replay});
}

// ---- Names -------------------------------------------------------------------------

// As lpk_stored_name.
inline std::string StoredName(const std::string& path) {
  return detail::WrittenText(
      [&](char* out, size_t size) { return lpk_stored_name(path.c_str(), out, size); });
}
// As lpk_stored_name_fits.
inline bool StoredNameFits(const std::string& path) {
  return lpk_stored_name_fits(path.c_str()) != 0;
}
// As lpk_same_stored_name.
inline bool SameStoredName(const std::string& a, const std::string& b) {
  return lpk_same_stored_name(a.c_str(), b.c_str()) != 0;
}
// As lpk_has_wildcard.
inline bool HasWildcard(const std::string& text) { return lpk_has_wildcard(text.c_str()) != 0; }
// As lpk_name_pattern.
inline std::string NamePattern(const std::string& argument) {
  return detail::WrittenText(
      [&](char* out, size_t size) { return lpk_name_pattern(argument.c_str(), out, size); });
}
// As lpk_name_matches.
inline bool NameMatches(const std::string& stored_name, const std::string& pattern) {
  return lpk_name_matches(stored_name.c_str(), pattern.c_str()) != 0;
}
// As lpk_default_extension.
inline std::string DefaultExtension(const std::string& path, const std::string& extension) {
  return detail::WrittenText([&](char* out, size_t size) {
    return lpk_default_extension(path.c_str(), extension.c_str(), out, size);
  });
}
// As lpk_printable_name.
inline std::string PrintableName(const std::string& stored_name) {
  return detail::WrittenText(
      [&](char* out, size_t size) { return lpk_printable_name(stored_name.c_str(), out, size); });
}
// As lpk_plain_file_name.
inline bool PlainFileName(const std::string& stored_name) {
  return lpk_plain_file_name(stored_name.c_str()) != 0;
}

// ---- The process -------------------------------------------------------------------

// As lpk_install_interrupt_cleanup.
inline int InstallInterruptCleanup() { return lpk_install_interrupt_cleanup(); }

// As lpk_version_string and lpk_version_number: the library's, which may be
// newer than LPK_VERSION_STRING, the header's.
inline std::string VersionString() { return detail::Copy(lpk_version_string()); }
inline unsigned VersionNumber() { return lpk_version_number(); }

}  // namespace lpk

#endif  // LPK_HPP
