// The reader of the C face: one archive read through a file, the caller's
// memory and the caller's callback; every way out of an entry; the
// failures of opening and of an entry, as the caller sees them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "codec/endian.h"
#include "lpk.h"
#include "platform/console_host.h"
#include "test_util.h"

namespace {

// A caller's error number as the library says it: the system's own text
// for that number.
std::string SystemText(int error) { return lpk::host::HostErrorText(error); }

using namespace capi_test;

// The archive's bytes behind lpk_read_at_fn; a read that reaches fail_from
// or beyond fails with error.
struct ArchiveBytes {
  // Borrowed, not owned: the bytes must stay in place as long as a reader opened over this struct
  // can still read.
  const Bytes* bytes = nullptr;
  // The offset up to which reads succeed; the default lets every read through. Atomic because the
  // threaded test has several threads reading through one ArchiveBytes at the same time.
  std::atomic<int64_t> fail_from{INT64_MAX};
  int error = EIO;
};

// Serves a read the way the reader expects it: the return value is 0 or an error number, and *got
// tells how many bytes came. A read crossing the end is cut short and still returns 0.
int ReadBytesAt(void* context, int64_t offset, void* data, size_t size, size_t* got) {
  auto* archive = static_cast<ArchiveBytes*>(context);
  *got = 0;
  // The size asked for counts here, not the size available, and a read ending exactly at fail_from
  // passes. With fail_from at 200, 100 bytes at offset 100 succeed and 101 bytes fail.
  if (offset + static_cast<int64_t>(size) > archive->fail_from) return archive->error;
  // The end of the data is no error: it returns 0 with *got left at 0. This check also keeps the
  // subtraction below from wrapping around.
  if (offset >= static_cast<int64_t>(archive->bytes->size())) return 0;
  *got = std::min(size, archive->bytes->size() - static_cast<size_t>(offset));
  std::memcpy(data, archive->bytes->data() + offset, *got);
  return 0;
}

// The size has to be set before the call, since the library fills the struct only that far.
lpk_error ReaderError(const lpk_reader* reader) {
  lpk_error error;
  error.size = sizeof error;
  lpk_reader_error(reader, &error);
  return error;
}

void RecordPercent(void* context, int percent) {
  static_cast<std::vector<int>*>(context)->push_back(percent);
}

// Holds one archive of three replays in two forms, as a file and as the same bytes in memory, so
// that a test can open it by path, from memory or through ReadBytesAt and expect equal results.
class Reader : public TestFolder {
 protected:
  void SetUp() override {
    TestFolder::SetUp();
    replays_ = {{"one.rpl", Replay(1)}, {"two.rpl", Replay(2)}, {"three.rpl", Replay(3)}};
    archive_ = PathOf("season.lpk");
    MakeArchive(archive_, replays_);
    bytes_ = ReadFile(archive_);
    // ReadBytesAt gets held_ as its context, so a test that sets fail_from or error also changes
    // what an already open callback reader sees.
    held_.bytes = &bytes_;
  }

  // Checks the result code against the expected one and hands over the reader. A failed open must
  // give a reader too, because the tests read the error from it; ReaderPtr frees it either way.
  ReaderPtr Open(const std::string& path, int expected = LPK_OK) {
    lpk_reader* reader = nullptr;
    EXPECT_EQ(lpk_reader_open(path.c_str(), &reader), expected) << path;
    EXPECT_NE(reader, nullptr);
    return ReaderPtr(reader, lpk_reader_free);
  }

  ReaderPtr OpenMemory(const Bytes& bytes, int expected = LPK_OK) {
    lpk_reader* reader = nullptr;
    // No name is given for the archive, so messages of this reader carry only the cause, without a
    // leading name.
    EXPECT_EQ(lpk_reader_open_memory(bytes.data(), bytes.size(), nullptr, &reader), expected);
    EXPECT_NE(reader, nullptr);
    return ReaderPtr(reader, lpk_reader_free);
  }

  ReaderPtr OpenCallback(int expected = LPK_OK) {
    lpk_reader* reader = nullptr;
    // The name passed here is what errors of this reader report as their path, although no file is
    // opened.
    EXPECT_EQ(lpk_reader_open_callback(ReadBytesAt, &held_, static_cast<int64_t>(bytes_.size()),
                                       "season.lpk", &reader),
              expected);
    EXPECT_NE(reader, nullptr);
    return ReaderPtr(reader, lpk_reader_free);
  }

  // The archive's bytes with the record of entry index changed at offset
  // `field` of the record.
  Bytes WithRecordField(size_t index, size_t field, int32_t value) {
    // The file is opened only to learn where the record lies, so it must still be the intact
    // archive: call this before writing damaged bytes over archive_.
    ReaderPtr reader = Open(archive_);
    lpk_entry_info info = EntryOf(reader.get(), index);
    Bytes bytes = bytes_;
    // An entry's record follows directly after its packed data, so the field sits at data_offset +
    // packed_size + field, stored as a little-endian 32-bit number.
    lpk::core::StoreLe32(bytes.data() + info.data_offset + info.packed_size + field,
                         static_cast<uint32_t>(value));
    return bytes;
  }

  NamedReplays replays_;
  std::string archive_;
  // The intact archive. Tests that need damaged bytes change a copy, since held_ points at this
  // one.
  Bytes bytes_;
  ArchiveBytes held_;
};

TEST_F(Reader, ByPathMemoryAndCallbackGivesTheSameEntriesAndReplays) {
  ReaderPtr readers[] = {Open(archive_), OpenMemory(bytes_), OpenCallback()};
  for (const ReaderPtr& reader : readers) {
    EXPECT_EQ(lpk_reader_version(reader.get()), LPK_ARCHIVE_VERSION);
    ASSERT_EQ(lpk_reader_count(reader.get()), replays_.size());
    // The first entry's data begins right after the 12 bytes of the archive's header.
    int64_t data_offset = 12;
    for (size_t i = 0; i < replays_.size(); ++i) {
      lpk_entry_info info = EntryOf(reader.get(), i);
      EXPECT_STREQ(info.name, replays_[i].first.c_str());
      EXPECT_EQ(info.raw_size, static_cast<int64_t>(replays_[i].second.size()));
      EXPECT_EQ(info.data_offset, data_offset);
      EXPECT_GT(info.packed_size, 0);
      // Each entry takes its packed data and a record of 32 bytes. If the first packs to 500
      // bytes, the second's data starts at 12 + 500 + 32 = 544.
      data_offset += info.packed_size + 32;
      EXPECT_EQ((std::vector<int>{info.year, info.month, info.day, info.hour, info.minute}),
                (std::vector<int>{2026, 12, 23, 17, 5}));
      int result = LPK_OK;
      EXPECT_EQ(ExtractToMemory(reader.get(), i, &result), replays_[i].second);
      EXPECT_EQ(result, LPK_OK);
    }
    // The last record ends exactly where the archive ends, so nothing follows the entries.
    EXPECT_EQ(data_offset, static_cast<int64_t>(bytes_.size()));
    EXPECT_STREQ(lpk_reader_message(reader.get()), "");
    EXPECT_EQ(ReaderError(reader.get()).code, LPK_OK);
  }
}

TEST_F(Reader, GivesAnEntryToEveryKindOfOutput) {
  ReaderPtr reader = Open(archive_);
  const Bytes& replay = replays_[1].second;

  Collected sink;
  lpk_sink to_sink = SinkOf(&sink);
  std::vector<int> percents;
  ASSERT_EQ(lpk_reader_extract(reader.get(), 1, &to_sink, RecordPercent, &percents), LPK_OK);
  EXPECT_EQ(sink.bytes, replay);
  // The unpacker's steps may pass 100 for a small replay, as they always did.
  ASSERT_FALSE(percents.empty());
  EXPECT_GE(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

  // The target exists beforehand, so this shows that extraction replaces an old file; the listing
  // after it shows that no temporary file stays beside it.
  WriteFile(PathOf("two.rpl"), Bytes{'o', 'l', 'd'});
  ASSERT_EQ(lpk_reader_extract_file(reader.get(), 1, PathOf("two.rpl").c_str(), nullptr, nullptr),
            LPK_OK);
  EXPECT_EQ(ReadFile(PathOf("two.rpl")), replay);
  EXPECT_EQ(Files(), (std::vector<std::string>{"season.lpk", "two.rpl"}));

  EXPECT_EQ(lpk_reader_test(reader.get(), 1), LPK_OK);

  Collected header;
  lpk_sink to_header = SinkOf(&header);
  ASSERT_EQ(lpk_reader_extract_header(reader.get(), 1, &to_header), LPK_OK);
  // The replay's first four bytes give a little-endian length, and the header is that many bytes
  // plus 16: a stored length of 300 makes a header of 316 bytes.
  size_t header_size = 16 + lpk::core::LoadLe32(replay.data());
  EXPECT_EQ(header.bytes, Bytes(replay.begin(), replay.begin() + header_size));

  Collected packed;
  lpk_sink to_packed = SinkOf(&packed);
  ASSERT_EQ(lpk_reader_read_packed(reader.get(), 1, &to_packed), LPK_OK);
  lpk_entry_info info = EntryOf(reader.get(), 1);
  // The packed form is the archive's own bytes from data_offset on, without the record that
  // follows them.
  EXPECT_EQ(packed.bytes, Bytes(bytes_.begin() + info.data_offset,
                                bytes_.begin() + info.data_offset + info.packed_size));
}

TEST_F(Reader, FindsAnEntryByTheNameItIsStoredUnder) {
  ReaderPtr reader = Open(archive_);
  size_t index = 99;
  // Letter case does not matter in the lookup.
  EXPECT_EQ(lpk_reader_find(reader.get(), "TWO.RPL", &index), LPK_OK);
  EXPECT_EQ(index, 1u);
  // The folder is dropped and the missing extension filled in, so this finds three.rpl.
  EXPECT_EQ(lpk_reader_find(reader.get(), "races/three", &index), LPK_OK);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(lpk_reader_find(reader.get(), "four.rpl", &index), LPK_ERROR_NOT_FOUND);
  // A failed lookup leaves the caller's index as it was, here the 2 of the search before.
  EXPECT_EQ(index, 2u);
  lpk_error error = ReaderError(reader.get());
  EXPECT_STREQ(error.name, "four.rpl");
  EXPECT_STREQ(error.path, archive_.c_str());
}

struct OpenCase {
  // Names the case and serves as the file name in the test folder and as the key that finds the
  // case's bytes in contents.
  const char* what;
  int code;
  int operation;
  int os_error;
  // What lpk_reader_version gives after the failed open; 0 where no version could be read.
  int32_t version;
  // Compared only for LPK_ERROR_NO_HEADER, where it is the start of the header field that was cut
  // off; the other cases hold -1.
  int64_t offset;
  const char* cause;  // the message after the archive's name
};

// Each failure of opening, from a file and (where there are bytes to hold)
// from memory; the message names the file and says the cause.
TEST_F(Reader, TellsWhyAnArchiveCannotBeRead) {
  // Longer than the 12-byte header, so it fails on its version and not on its length. The first
  // four bytes, "hell", read as little-endian 0x6C6C6568, which is the 1819043176 expected below.
  const Bytes text = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'n', 'o', ' ', 'a', 'r', 'c', 'h'};
  // Kept in a variable because the cases hold only a pointer to its characters.
  const std::string is_a_directory = std::string(": ") + strerror(EISDIR);
  // clang-format off
  const OpenCase cases[] = {
      {"missing", LPK_ERROR_MISSING, LPK_OP_OPEN, ENOENT, 0, -1, ": No such file or directory"},
#ifndef _WIN32  // Windows says a folder is a file it may not open
      {"folder", LPK_ERROR_OPEN, LPK_OP_OPEN, EISDIR, 0, -1, is_a_directory.c_str()},
#endif
      {"text", LPK_ERROR_VERSION, LPK_OP_VERSION, 0, 1819043176, -1, ": not an archive"},
      {"past any version", LPK_ERROR_VERSION, LPK_OP_VERSION, 0, 10000, -1, ": not an archive"},
      {"negative version", LPK_ERROR_DAMAGED, LPK_OP_DIRECTORY, 0, -1, -1, ": not an archive"},
      {"empty", LPK_ERROR_NO_HEADER, LPK_OP_VERSION, 0, 0, 0, ": not an archive: too short for its header"},
      {"cut in the version", LPK_ERROR_NO_HEADER, LPK_OP_VERSION, 0, 0, 0, ": not an archive: too short for its header"},
      {"cut in the data start", LPK_ERROR_NO_HEADER, LPK_OP_DIRECTORY, 0, 100, 8, ": not an archive: too short for its header"},
      {"newer", LPK_ERROR_VERSION, LPK_OP_VERSION, 0, 101, -1, ": archive version 1.01 is newer than 1.00"},
      {"last version", LPK_ERROR_VERSION, LPK_OP_VERSION, 0, 9999, -1, ": archive version 99.99 is newer than 1.00"},
      {"damaged directory", LPK_ERROR_DAMAGED, LPK_OP_DIRECTORY, 0, 100, -1, ": damaged archive: its directory does not hold together"},
  };
  // clang-format on
  Bytes newer = bytes_;
  // The version is little-endian and counts hundredths: 100 is 1.00, so changing the low byte to
  // 101 makes it 1.01.
  newer[0] = 101;
  Bytes last_version = bytes_;
  // 9999 is 0x270F, stored as 0F 27. It is the highest number still reported as a newer version;
  // 10000, one more, is reported as no archive at all.
  last_version[0] = 9999 & 0xFF;
  last_version[1] = 9999 >> 8;
  Bytes past_any_version = bytes_;
  past_any_version[0] = 10000 & 0xFF;
  past_any_version[1] = 10000 >> 8;
  const std::vector<std::pair<std::string, Bytes>> contents = {
      {"text", text},
      {"empty", {}},
      {"cut in the version", Bytes(bytes_.begin(), bytes_.begin() + 2)},
      {"cut in the data start", Bytes(bytes_.begin(), bytes_.begin() + 10)},
      {"newer", newer},
      {"last version", last_version},
      {"past any version", past_any_version},
      {"negative version", Bytes(16, 0xFF)},
      {"damaged directory", WithRecordField(2, 18, 1 << 20)},
  };
  fs::create_directory(dir_ / "folder");
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Stays null for the cases without bytes, the absent file and the folder, which are then
    // opened by path only.
    const Bytes* bytes = nullptr;
    for (const auto& [what, content] : contents) {
      if (what == c.what) bytes = &content;
    }
    if (bytes != nullptr) WriteFile(dir_ / c.what, *bytes);
    std::string path = PathOf(c.what);
    ReaderPtr reader = Open(path, c.code);
    lpk_error error = ReaderError(reader.get());
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.operation, c.operation);
    EXPECT_EQ(error.os_error, c.os_error);
    EXPECT_STREQ(error.path, path.c_str());
    if (c.code == LPK_ERROR_VERSION) {
      EXPECT_EQ(error.version, c.version);
    }
    if (c.code == LPK_ERROR_NO_HEADER) {
      EXPECT_EQ(error.offset, c.offset);
    }
    EXPECT_EQ(lpk_reader_message(reader.get()), path + c.cause);
    // The failure can be read from the reader and also from the library's last error, which must
    // agree.
    EXPECT_EQ(LastError().code, c.code);
    EXPECT_EQ(lpk_reader_count(reader.get()), 0u);
    EXPECT_EQ(lpk_reader_version(reader.get()), c.version);
    if (bytes == nullptr) continue;
    ReaderPtr in_memory = OpenMemory(*bytes, c.code);
    lpk_error from_memory = ReaderError(in_memory.get());
    EXPECT_EQ(from_memory.operation, c.operation);
    EXPECT_EQ(from_memory.offset, error.offset);
    EXPECT_EQ(from_memory.version, error.version);
    // Skips the ": " that joins the path and the cause, as a reader without a name reports the
    // cause alone.
    EXPECT_EQ(lpk_reader_message(in_memory.get()), std::string(c.cause + 2));
  }
}

TEST_F(Reader, ACallbackThatFailsGivesItsErrorNumber) {
  // Makes the very first read of the header fail, so the caller's EIO must come through in place
  // of "too short for its header".
  held_.fail_from = 0;
  ReaderPtr no_header = OpenCallback(LPK_ERROR_NO_HEADER);
  EXPECT_EQ(ReaderError(no_header.get()).os_error, EIO);
  EXPECT_EQ(lpk_reader_message(no_header.get()), "season.lpk: " + SystemText(EIO));

  // Only a read that touches the last byte fails. The header is read without trouble and the
  // directory, whose last record ends there, is not.
  held_.fail_from = static_cast<int64_t>(bytes_.size()) - 1;
  ReaderPtr no_directory = OpenCallback(LPK_ERROR_DAMAGED);
  EXPECT_EQ(ReaderError(no_directory.get()).operation, LPK_OP_DIRECTORY);
  EXPECT_EQ(ReaderError(no_directory.get()).os_error, EIO);

  held_.fail_from = INT64_MAX;
  ReaderPtr reader = OpenCallback();
  // Set after opening, which needs the whole directory; from here on, reading entry 1 fails
  // partway through its packed data.
  held_.fail_from = EntryOf(reader.get(), 1).data_offset + 100;
  int result = LPK_OK;
  ExtractToMemory(reader.get(), 1, &result);
  EXPECT_EQ(result, LPK_ERROR_READ);
  lpk_error error = ReaderError(reader.get());
  EXPECT_EQ(error.os_error, EIO);
  EXPECT_EQ(error.operation, LPK_OP_UNPACK);
  EXPECT_EQ(error.index, 1);
  EXPECT_STREQ(error.subject, "two.rpl");
  EXPECT_STREQ(error.path, "season.lpk");
  EXPECT_EQ(lpk_reader_message(reader.get()), "season.lpk: " + SystemText(EIO));

  // A failure without an error number: the data is said to end early.
  held_.error = -1;
  EXPECT_EQ(lpk_reader_test(reader.get(), 1), LPK_ERROR_READ);
  EXPECT_EQ(ReaderError(reader.get()).os_error, 0);
  EXPECT_EQ(EntryOf(reader.get(), 0).name, std::string("one.rpl"));
  // Entry 0 lies wholly before fail_from, so it still decodes: one entry's failure does not spoil
  // the reader.
  EXPECT_EQ(lpk_reader_test(reader.get(), 0), LPK_OK);
}

TEST_F(Reader, AnEntryThatDoesNotDecodeLeavesNothingBehind) {
  // Entry 1's record claims a byte more than its data decodes to.
  Bytes damaged = WithRecordField(1, 14, static_cast<int32_t>(replays_[1].second.size()) + 1);
  WriteFile(archive_, damaged);
  ReaderPtr reader = Open(archive_);
  int damage = LPK_OK;
  ExtractToMemory(reader.get(), 1, &damage);
  // Either code is right, depending on whether the decoder or the size comparison notices first.
  // The code seen here is kept, and the later calls must repeat it.
  EXPECT_TRUE(damage == LPK_ERROR_CORRUPT || damage == LPK_ERROR_SIZE_MISMATCH) << damage;
  lpk_error error = ReaderError(reader.get());
  EXPECT_EQ(error.operation, LPK_OP_UNPACK);
  EXPECT_EQ(error.index, 1);
  EXPECT_STREQ(error.subject, "two.rpl");
  EXPECT_STREQ(error.path, archive_.c_str());
  std::string message = lpk_reader_message(reader.get());
  EXPECT_EQ(message.find(archive_ + ": damaged entry: "), 0u) << message;
  EXPECT_EQ(lpk_reader_test(reader.get(), 1), damage);

  // A failed extraction must leave a file already at the target untouched, and no temporary file
  // next to it.
  WriteFile(PathOf("two.rpl"), Bytes{'k', 'e', 'e', 'p'});
  EXPECT_EQ(lpk_reader_extract_file(reader.get(), 1, PathOf("two.rpl").c_str(), nullptr, nullptr),
            damage);
  EXPECT_EQ(ReadFile(PathOf("two.rpl")), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(Files(), (std::vector<std::string>{"season.lpk", "two.rpl"}));
  EXPECT_EQ(lpk_reader_test(reader.get(), 0), LPK_OK);
}

TEST_F(Reader, ASinkThatRefusesGivesItsErrorNumber) {
  ReaderPtr reader = Open(archive_);
  Collected sink;
  sink.limit = 100;
  sink.error = ENOSPC;
  lpk_sink refusing = SinkOf(&sink);
  EXPECT_EQ(lpk_reader_extract(reader.get(), 0, &refusing, nullptr, nullptr), LPK_ERROR_WRITE);
  lpk_error error = ReaderError(reader.get());
  EXPECT_EQ(error.os_error, ENOSPC);
  EXPECT_EQ(error.operation, LPK_OP_UNPACK);
  EXPECT_STREQ(error.subject, "one.rpl");
  // The output failed and not the archive, so the path is empty and the message starts with the
  // entry's name.
  EXPECT_STREQ(error.path, "");
  EXPECT_EQ(lpk_reader_message(reader.get()), "one.rpl: " + SystemText(ENOSPC));
  EXPECT_EQ(lpk_reader_read_packed(reader.get(), 0, &refusing), LPK_ERROR_WRITE);
  EXPECT_EQ(lpk_reader_extract_header(reader.get(), 0, &refusing), LPK_ERROR_WRITE);
}

TEST_F(Reader, AnEntryOutOfRangeIsTheCallersError) {
  ReaderPtr reader = Open(archive_);
  Collected sink;
  lpk_sink to_sink = SinkOf(&sink);
  lpk_entry_info info;
  info.size = sizeof info;
  void* data = nullptr;
  size_t size = 0;
  std::string target = PathOf("x.rpl");
  // Index 3 is one past the last of the three entries. Every call that takes an index must refuse
  // it alike.
  const std::pair<const char*, std::function<int()>> calls[] = {
      {"entry", [&] { return lpk_reader_entry(reader.get(), 3, &info); }},
      {"extract", [&] { return lpk_reader_extract(reader.get(), 3, &to_sink, nullptr, nullptr); }},
      {"memory", [&] { return lpk_reader_extract_memory(reader.get(), 3, &data, &size); }},
      {"file",
       [&] { return lpk_reader_extract_file(reader.get(), 3, target.c_str(), nullptr, nullptr); }},
      {"header", [&] { return lpk_reader_extract_header(reader.get(), 3, &to_sink); }},
      {"packed", [&] { return lpk_reader_read_packed(reader.get(), 3, &to_sink); }},
      {"test", [&] { return lpk_reader_test(reader.get(), 3); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_EQ(call(), LPK_ERROR_ARGUMENT);
    EXPECT_EQ(ReaderError(reader.get()).index, 3);
    EXPECT_EQ(LastError().code, LPK_ERROR_ARGUMENT);
  }
  // The refusal comes before any output: no memory handed out, nothing sent to the sink and no
  // x.rpl created.
  EXPECT_EQ(data, nullptr);
  EXPECT_TRUE(sink.bytes.empty());
  EXPECT_EQ(Files(), std::vector<std::string>{"season.lpk"});
  EXPECT_EQ(lpk_reader_test(nullptr, 0), LPK_ERROR_ARGUMENT);
  EXPECT_EQ(lpk_reader_count(nullptr), 0u);
}

// Entries of one reader decoded on several threads at once, from a file
// and through a callback, each thread in an order of its own.
TEST_F(Reader, ExtractsEntriesOfOneReaderOnManyThreadsAtOnce) {
  ReaderPtr readers[] = {Open(archive_), OpenCallback()};
  // The threads only count mismatches; the one assertion on them runs after all have been joined.
  std::atomic<int> wrong{0};
  for (const ReaderPtr& reader : readers) {
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
      // t is captured by value, as the loop changes it while the threads run. The rest may go by
      // reference because the threads are joined before it goes away.
      threads.emplace_back([&, t] {
        for (size_t round = 0; round < 3 * replays_.size(); ++round) {
          // Thread 1 takes entries 1, 2, 0 and so on. Thread 3 runs in step with thread 0, so two
          // threads may also decode the same entry at once.
          size_t index = (round + t) % replays_.size();
          int result = LPK_OK;
          if (ExtractToMemory(reader.get(), index, &result) != replays_[index].second) ++wrong;
          // Fails on purpose with an index that belongs to this thread alone, 5 for thread 2.
          // Reading it back on the next line shows that the last error is kept per thread: a
          // shared one could hold another thread's index.
          if (lpk_reader_test(reader.get(), replays_.size() + t) != LPK_ERROR_ARGUMENT) ++wrong;
          if (LastError().index != static_cast<int64_t>(replays_.size() + t)) ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(wrong, 0);
}

// A program built against an older, smaller struct gets only its fields.
TEST_F(Reader, FillsTheCallersStructsOnlyAsFarAsTheirSize) {
  ReaderPtr reader = Open(archive_);
  // Eight bytes longer than the struct and filled with 0xAB, so a write past the stated size shows
  // up, even one past the struct's end.
  alignas(lpk_entry_info) unsigned char entry[sizeof(lpk_entry_info) + 8];
  std::memset(entry, 0xAB, sizeof entry);
  // Stands for an older struct that ended just before packed_size.
  const size_t entry_size = offsetof(lpk_entry_info, packed_size);
  // The size is the struct's first field, so it goes to the start of the buffer.
  std::memcpy(entry, &entry_size, sizeof entry_size);
  ASSERT_EQ(lpk_reader_entry(reader.get(), 2, reinterpret_cast<lpk_entry_info*>(entry)), LPK_OK);
  lpk_entry_info seen;
  // Only the filled part is copied. The rest of seen has no value, so only fields before
  // packed_size may be checked.
  std::memcpy(&seen, entry, entry_size);
  EXPECT_STREQ(seen.name, "three.rpl");
  EXPECT_EQ(seen.raw_size, static_cast<int64_t>(replays_[2].second.size()));
  for (size_t i = entry_size; i < sizeof entry; ++i) ASSERT_EQ(entry[i], 0xAB) << i;

  // Provokes an error for the reader to report, as index 7 does not exist.
  lpk_reader_test(reader.get(), 7);
  alignas(lpk_error) unsigned char error[sizeof(lpk_error) + 8];
  std::memset(error, 0xAB, sizeof error);
  const size_t error_size = offsetof(lpk_error, version);
  std::memcpy(error, &error_size, sizeof error_size);
  lpk_reader_error(reader.get(), reinterpret_cast<lpk_error*>(error));
  lpk_error failure;
  std::memcpy(&failure, error, error_size);
  EXPECT_EQ(failure.code, LPK_ERROR_ARGUMENT);
  EXPECT_EQ(failure.operation, LPK_OP_UNPACK);
  for (size_t i = error_size; i < sizeof error; ++i) ASSERT_EQ(error[i], 0xAB) << i;
}

}  // namespace
