// The host layer against real files, with what every system must do alike.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/copy_range.h"
#include "platform/host.h"
#include "tests/platform/host_test_support.h"

using namespace lpk::host;

namespace host_test {
namespace {

using CaseBlindPaths = HostDirectoryTest;

// The tree is made in mixed case and then reached in other cases, with backslashes, slashes or
// both in one path, and from a relative or an absolute start. On a case-sensitive file system this
// works only if each part of the path is matched against the stored names.
TEST_F(CaseBlindPaths, OpenProbeAndDeleteIgnoreCaseAndTakeEitherSeparator) {
  fs::create_directories("Replays/Week1");
  WriteFile("Replays/Week1/Race1.Rpl", "nested");
  WriteFile("Top.rpl", "top");
  EXPECT_EQ(ReadThroughHost("replays\\WEEK1\\RACE1.RPL"), "nested");
  EXPECT_EQ(ReadThroughHost(".\\REPLAYS/week1\\race1.rpl"), "nested");
  EXPECT_EQ(ReadThroughHost(directory_ + "/REPLAYS/week1/RACE1.RPL"), "nested");
  EXPECT_TRUE(HostFileExists("TOP.RPL"));
  // Replays does exist, so false here means that a folder does not count as a file, not that the
  // name was missed.
  EXPECT_FALSE(HostFileExists("replays"));
  EXPECT_FALSE(HostFileExists("missing.rpl"));
  EXPECT_TRUE(HostDeleteFile("top.RPL"));
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"Replays"}));
  // The delete above removed the stored Top.rpl, so a delete that finds nothing must report false.
  EXPECT_FALSE(HostDeleteFile("top.rpl"));
}

TEST_F(CaseBlindPaths, CreatesANewFileWithTheNameAsGiven) {
  fs::create_directory("Replays");
  HostFile file;
  ASSERT_TRUE(HostCreateFile("REPLAYS\\NewOne.Rpl", &file));
  EXPECT_TRUE(HostWrite(file, "new", 3));
  EXPECT_TRUE(HostClose(&file));
  // One entry shows that REPLAYS was resolved to the folder already there, not made as a second
  // folder beside it. Only the last part of the path, which matched nothing, keeps the caller's
  // spelling.
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"Replays"}));
  EXPECT_EQ(EntriesOf("Replays"), (std::vector<std::string>{"NewOne.Rpl"}));
  EXPECT_EQ(ReadFile("Replays/NewOne.Rpl"), "new");
  // Missing folders are not made on the way to a new file. The failed create must also leave the
  // handle closed, so a caller can test it without remembering the result.
  EXPECT_FALSE(HostCreateFile("missing\\new.rpl", &file));
  EXPECT_FALSE(HostFileIsOpen(file));
}

TEST_F(CaseBlindPaths, CreateTruncatesTheExistingFileOfOtherCase) {
  // The old content is 25 bytes and the new 3. Without truncation the file would read "new"
  // followed by the 22 old bytes "uch longer old content".
  WriteFile("RACE2.RPL", "a much longer old content");
  HostFile file;
  ASSERT_TRUE(HostCreateFile("race2.rpl", &file));
  EXPECT_TRUE(HostWrite(file, "new", 3));
  EXPECT_TRUE(HostClose(&file));
  // The stored spelling survives a create under another case. A second entry, race2.rpl, would
  // mean the existing file was missed.
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"RACE2.RPL"}));
  EXPECT_EQ(ReadFile("RACE2.RPL"), "new");
}

using FileAccess = HostDirectoryTest;

TEST_F(FileAccess, ReadsSeeksAndSizesAFile) {
  WriteFile("data.bin", "0123456789");
  HostFile file;
  ASSERT_TRUE(HostOpenRead("data.bin", &file));
  int64_t size = 0;
  EXPECT_TRUE(HostFileSize(file, &size));
  EXPECT_EQ(size, 10);
  // Position 7 of 10 leaves three bytes, fewer than the buffer's 8, so the next read comes back
  // short and still succeeds.
  EXPECT_TRUE(HostSeek(file, 7));
  char buffer[8] = {};
  // 99 is more than the buffer holds, so a read that forgot to set the count would not pass
  // unnoticed.
  size_t got = 99;
  EXPECT_TRUE(HostRead(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "789");
  int64_t position = 0;
  EXPECT_TRUE(HostTell(file, &position));
  EXPECT_EQ(position, 10);
  // At the end of the file a read succeeds with a count of 0. Callers must tell the end from an
  // error by the count, not by the return value.
  EXPECT_TRUE(HostRead(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(HostSeek(file, -1));
  EXPECT_TRUE(HostClose(&file));
  EXPECT_FALSE(HostFileIsOpen(file));
  // Closing a handle that is already closed succeeds, so cleanup code may close without first
  // asking whether the file is open.
  EXPECT_TRUE(HostClose(&file));
}

TEST_F(FileAccess, OpensOnlyExistingRegularFilesForReading) {
  // A folder that bears a file's name: POSIX systems let a folder be opened for reading, so the
  // host layer has to check the kind of what it opened and not just that the open worked.
  fs::create_directory("race1.rpl");
  HostFile file;
  EXPECT_FALSE(HostOpenRead("race1.rpl", &file));
  EXPECT_FALSE(HostOpenRead("missing.rpl", &file));
  EXPECT_FALSE(HostFileIsOpen(file));
}

// Names are UTF-8 on every system: a file made under a name is found, opened,
// replaced and deleted under that same name, in a directory named likewise.
TEST_F(FileAccess, KeepsUtf8NamesAsGiven) {
  const std::string directory = "\xc3\xa9t\xc3\xa9";             // "été"
  // A hex escape runs on for as long as hex digits follow. Here a "t", a backslash or a dot ends
  // each one; a letter from a to f straight after an escape would be taken into it.
  const std::string name = "\xc3\xa9t\xc3\xa9\xe2\x82\xac.rpl";  // "été€.rpl"
  const std::string path = directory + "/" + name;
  // A path built from a plain std::string is read in the system's own narrow encoding, which on
  // Windows need not be UTF-8. Going through u8string states the encoding, so the folder made here
  // is the one the host calls look for.
  const fs::path directory_path(std::u8string(directory.begin(), directory.end()));
  fs::create_directory(directory_path);
  HostFile file;
  ASSERT_TRUE(HostCreateFile(path, &file));
  EXPECT_TRUE(HostWrite(file, "old", 3));
  EXPECT_TRUE(HostClose(&file));
  std::vector<std::string> names;
  ASSERT_TRUE(HostFindFiles(directory + "\\*.RPL", &names));
  // The results are bare names without the folder, and they come back in the bytes they were
  // created with.
  EXPECT_EQ(names, (std::vector<std::string>{name}));
  std::string temp;
  ASSERT_TRUE(HostMakeTempFile(directory, &temp, &file));
  EXPECT_TRUE(HostWrite(file, "new", 3));
  EXPECT_TRUE(HostClose(&file));
  ASSERT_TRUE(HostReplaceFile(temp, path));
  EXPECT_EQ(ReadThroughHost(path), "new");
  EXPECT_TRUE(HostDeleteFile(path));
  // An empty folder shows two things at once: the delete reached the file, and the replace left no
  // temporary file behind.
  EXPECT_TRUE(fs::is_empty(directory_path));
}

using FindFiles = HostDirectoryTest;

TEST_F(FindFiles, ListsMatchingRegularFilesInByteOrder) {
  // Upper-case letters have lower byte values than lower-case ones, so "Mixed.Rpl" sorts before
  // "a2.rpl" though matching itself ignores case. The name with a leading dot is left out of the
  // wildcard results below, and so is the folder dir.rpl.
  for (const char* name : {"b.rpl", "A.RPL", "Mixed.Rpl", "a2.rpl", ".hidden.rpl", "notes.txt"}) {
    WriteFile(name, "x");
  }
  fs::create_directory("dir.rpl");
  std::vector<std::string> names;
  ASSERT_TRUE(HostFindFiles("*.RPL", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"A.RPL", "Mixed.Rpl", "a2.rpl", "b.rpl"}));
  ASSERT_TRUE(HostFindFiles("*.*", &names));
  EXPECT_EQ(names,
            (std::vector<std::string>{"A.RPL", "Mixed.Rpl", "a2.rpl", "b.rpl", "notes.txt"}));
  // The question mark stands for exactly one character: "A.RPL" and "b.rpl" match, "a2.rpl" has
  // one too many.
  ASSERT_TRUE(HostFindFiles("?.rpl", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"A.RPL", "b.rpl"}));
  // A pattern without wildcards works as a lookup that gives back the stored spelling.
  ASSERT_TRUE(HostFindFiles("MIXED.RPL", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"Mixed.Rpl"}));
  // No match is a success with an empty list. The vector still holds a name from the search
  // before, so this also shows that old results are cleared.
  ASSERT_TRUE(HostFindFiles("zzz*.rpl", &names));
  EXPECT_TRUE(names.empty());
}

TEST_F(FindFiles, SearchesTheDirectoryOfThePattern) {
  fs::create_directories("Data/Old");
  WriteFile("Data/RACE1.RPL", "x");
  WriteFile("Data/race2.rpl", "x");
  WriteFile("Data/Old/race3.rpl", "x");
  WriteFile("race4.rpl", "x");
  std::vector<std::string> names;
  // The search stays in the one folder named: race3.rpl one level below and race4.rpl one level
  // above both fit R*.RPL and must not appear.
  ASSERT_TRUE(HostFindFiles("DATA\\R*.RPL", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"RACE1.RPL", "race2.rpl"}));
  ASSERT_TRUE(HostFindFiles(directory_ + "/data/old/*.*", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"race3.rpl"}));
  ASSERT_TRUE(HostFindFiles(".\\*.rpl", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"race4.rpl"}));
  // A folder that does not exist is a failure, unlike an existing one in which nothing matches.
  EXPECT_FALSE(HostFindFiles("missing\\*.*", &names));
}

using TempFile = HostDirectoryTest;

// Each file is made empty and handed back open for writing: what is written
// through the handle is the file's content under the path given back.
TEST_F(TempFile, MakesUniqueEmptyFilesInTheGivenDirectoryOpenForWriting) {
  fs::create_directory("Archives");
  // The same folder in another case, with a trailing separator, and as an absolute path. The file
  // must land in the existing Archives each time.
  const std::string directories[] = {"archives", "ARCHIVES\\", directory_ + "/Archives"};
  std::vector<std::string> paths;
  for (const std::string& directory : directories) {
    std::string path;
    HostFile file;
    ASSERT_TRUE(HostMakeTempFile(directory, &path, &file)) << directory;
    // Comparing by identity instead of by text lets the returned path use any spelling of the
    // folder.
    EXPECT_TRUE(fs::equivalent(fs::absolute(path).parent_path(), "Archives")) << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(fs::file_size(path), 0u) << path;
    // Each file receives its own path as content, so the check after the loop would catch a handle
    // that belongs to a different file than the path returned with it.
    EXPECT_TRUE(HostWrite(file, path.data(), path.size()));
    EXPECT_TRUE(HostClose(&file));
    paths.push_back(path);
  }
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_NE(paths[1], paths[2]);
  for (const std::string& path : paths) EXPECT_EQ(ReadFile(path), path);
  std::string missing;
  HostFile file;
  EXPECT_FALSE(HostMakeTempFile("missing", &missing, &file));
  EXPECT_FALSE(HostFileIsOpen(file));
  // On failure the output path stays empty, so there is no name that a caller could take for a
  // file to clean up.
  EXPECT_EQ(missing, "");
}

// A file written from start to end has earlier bytes filled in by
// position meanwhile, and is read back through the same open file.
TEST_F(TempFile, IsWrittenByPositionBehindItsEndAndReadBack) {
  std::string path;
  HostFile file;
  ASSERT_TRUE(HostMakeTempFile("", &path, &file));
  ASSERT_TRUE(HostWrite(file, "head......", 10));
  // Bytes 4 to 7 change and the write position stays at 10. Had it moved to 8, "tail" would
  // overwrite the last two dots and the file would read "head1234tail".
  EXPECT_TRUE(HostWriteAt(file, 4, "1234", 4));
  EXPECT_TRUE(HostWrite(file, "tail", 4));
  int64_t position = 0;
  EXPECT_TRUE(HostTell(file, &position));
  EXPECT_EQ(position, 14);
  char back[16] = {};
  size_t got = 0;
  // From position 2 of 14 there are 12 bytes left, fewer than the 16 asked for. As with a plain
  // read, a short count is a success. The handle has to allow reading as well as writing for this
  // to work.
  EXPECT_TRUE(HostReadAt(file, 2, back, sizeof back, &got));
  EXPECT_EQ(std::string(back, got), "ad1234..tail");
  EXPECT_FALSE(HostWriteAt(file, -1, "x", 1));
  EXPECT_TRUE(HostClose(&file));
  EXPECT_EQ(ReadFile(path), "head1234..tail");
}

TEST_F(TempFile, MakesAFileInTheCurrentDirectory) {
  std::string path;
  HostFile file;
  ASSERT_TRUE(HostMakeTempFile("", &path, &file));
  // With an empty folder name the returned path may be a bare file name with no parent, so it is
  // made absolute before its parent is taken.
  EXPECT_TRUE(fs::equivalent(fs::absolute(path).parent_path(), ".")) << path;
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{fs::path(path).filename().string()}));
  EXPECT_TRUE(HostWrite(file, "x", 1));
  EXPECT_TRUE(HostClose(&file));
  EXPECT_EQ(ReadFile(path), "x");
}

// The folder is opened at the first file, once the test's own files are
// there, as extraction opens it at its start.
class PlacementBatch : public ReplaceFileTest {
 protected:
  // The folder is closed before the base class tears down, so no handle on it is still open by
  // then. This also runs for tests that never opened folder_, so closing an unopened folder has to
  // be accepted.
  void TearDown() override {
    HostCloseFolder(&folder_);
    ReplaceFileTest::TearDown();
  }
  // Returns the temporary file's name within folder_, closed and ready to be queued. The checks
  // are EXPECT and not ASSERT because a fatal assertion can only be used in a function that
  // returns void.
  std::string HeldTempWith(const std::string& content) {
    if (!HostFolderIsOpen(folder_)) {
      EXPECT_TRUE(HostOpenFolder("", &folder_));
    }
    std::string name;
    HostFile file;
    EXPECT_TRUE(HostMakeTempIn(folder_, &name, &file));
    EXPECT_TRUE(HostWrite(file, content.data(), content.size()));
    EXPECT_TRUE(HostClose(&file));
    return name;
  }
  // Queues content for target as extraction does: looked at first.
  void Queue(HostPlacementBatch* batch, const std::string& content, const std::string& target,
             int64_t bytes = 10) {
    std::string temp = HeldTempWith(content);
    std::string found;
    // The probe ignores case and hands back the name to use: the stored spelling if something is
    // there. Whether the target counts as replaced is settled here, at queue time; a file that
    // appears later is not covered by it.
    bool replaces = HostProbeIn(&folder_, target, &found) != HostNameKind::kNothing;
    // The byte count is whatever the caller states, not the length of the content, which lets a
    // test reach the byte bound with tiny files. A failed assertion leaves Queue alone; the
    // calling test carries on.
    ASSERT_TRUE(HostQueuePlacement(batch, folder_, temp, &folder_, found, replaces,
                                   kHostDefaultMode, bytes));
  }
  std::vector<HostPlaceResult> Place(HostPlacementBatch* batch) {
    std::vector<HostPlacement> placed;
    HostPlaceBatch(batch, &placed);
    std::vector<HostPlaceResult> results;
    for (const HostPlacement& placement : placed) results.push_back(placement.result);
    return results;
  }
  HostFolder folder_;
};

using Results = std::vector<HostPlaceResult>;
constexpr HostPlaceResult kPlaced = HostPlaceResult::kPlaced;
// Taken is not a failure: the temporary file still exists and the caller decides what to do with
// it.
constexpr HostPlaceResult kTaken = HostPlaceResult::kTaken;
constexpr HostPlaceResult kFailed = HostPlaceResult::kFailed;

// In queue order: a file of the user's is replaced whole, found in another
// letter case; nothing temporary is left.
TEST_F(PlacementBatch, PlacesEveryFileInTheOrderQueued) {
  WriteFile("users.rpl", "the user's replay");
  HostPlacementBatch batch;
  Queue(&batch, "first", "first.rpl");
  Queue(&batch, "replaced", "USERS.RPL");
  Queue(&batch, "second", "second.rpl");
  // Three files at the default 10 each, although "first" is only 5 bytes long.
  EXPECT_EQ(batch.bytes, 30);
  // Nothing called first.rpl is on disk yet, so probing the folder could not reveal the clash. The
  // batch itself has to be asked, and it ignores case as the folder lookups do.
  EXPECT_TRUE(HostBatchTakesName(batch, folder_, "First.Rpl"));
  EXPECT_FALSE(HostBatchTakesName(batch, folder_, "other.rpl"));
  EXPECT_EQ(Place(&batch), (Results{kPlaced, kPlaced, kPlaced}));
  // Placing empties the batch and sets its byte sum back to 0, so the same batch can be filled
  // again.
  EXPECT_TRUE(batch.pending.empty());
  EXPECT_EQ(batch.bytes, 0);
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"first.rpl", "second.rpl", "users.rpl"}));
  EXPECT_EQ(ReadFile("first.rpl"), "first");
  EXPECT_EQ(ReadFile("users.rpl"), "replaced");
}

// A name that was free when looked at and taken before the batch is
// placed is never replaced: its file is left for the caller, unqueued.
TEST_F(PlacementBatch, FindsANewNameTakenMeanwhileAndLeavesItsFile) {
  HostPlacementBatch batch;
  Queue(&batch, "ours", "race.rpl");
  Queue(&batch, "free", "free.rpl");
  // Written after queueing, so the batch still holds race.rpl as a new name and must notice the
  // file when it places.
  WriteFile("race.rpl", "theirs");
  std::vector<HostPlacement> placed;
  HostPlaceBatch(&batch, &placed);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].result, kTaken);
  // A taken name does not stop the batch, unlike a failure: the file queued after it is still
  // placed.
  EXPECT_EQ(placed[1].result, kPlaced);
  EXPECT_EQ(ReadFile("race.rpl"), "theirs");
  EXPECT_EQ(ReadFile(placed[0].temp), "ours");
  // The caller can now choose to replace after all. This uses up the temporary file, which is why
  // just two entries remain.
  ASSERT_TRUE(HostPlaceOver(placed[0]));
  EXPECT_EQ(ReadFile("race.rpl"), "ours");
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"free.rpl", "race.rpl"}));
}

// The files before the one that cannot be placed are in place; it and
// those after it are gone, and the name it was for is untouched.
TEST_F(PlacementBatch, AFailureLeavesTheEarlierFilesInPlaceAndNoTemporaryFile) {
  fs::create_directory("taken.rpl");
  // A file cannot be renamed over a folder, least of all one with something in it. The probe in
  // Queue sees the folder, so this goes in as a replacement and ends as kFailed, not kTaken.
  WriteFile("taken.rpl/inside", "keeps the folder from being replaced");
  HostPlacementBatch batch;
  Queue(&batch, "one", "one.rpl");
  Queue(&batch, "two", "taken.rpl");
  Queue(&batch, "three", "three.rpl");
  // The third file could have been placed by itself. It reports kFailed because the batch stops at
  // the first failure, and its temporary file is removed too.
  EXPECT_EQ(Place(&batch), (Results{kPlaced, kFailed, kFailed}));
  EXPECT_TRUE(batch.pending.empty());
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"one.rpl", "taken.rpl"}));
  EXPECT_EQ(ReadFile("one.rpl"), "one");
  EXPECT_EQ(EntriesOf("taken.rpl"), (std::vector<std::string>{"inside"}));
}

#ifndef _WIN32
// Renamed or swapped for a link, the folder's path no longer leads to the
// folder held: its files still go into the folder held.
TEST_F(PlacementBatch, PlacesIntoTheHeldFolderWhateverItsPathLeadsToNow) {
  fs::create_directory("target");
  fs::create_directory("elsewhere");
  HostFolder held;
  ASSERT_TRUE(HostOpenFolder("target", &held));
  std::string name;
  HostFile file;
  ASSERT_TRUE(HostMakeTempIn(held, &name, &file));
  ASSERT_TRUE(HostWrite(file, "x", 1));
  ASSERT_TRUE(HostClose(&file));
  // The order matters: the folder is opened and the temporary file made first, and only then does
  // the path change its meaning. Code that went back to the path "target" would now write into
  // elsewhere.
  fs::rename("target", "moved");
  fs::create_directory_symlink("elsewhere", "target");
  HostPlacementBatch batch;
  // The name goes in without a probe, marked as not replacing anything. The folder stays open
  // until the batch has been placed.
  ASSERT_TRUE(HostQueuePlacement(&batch, held, name, &held, "r.rpl", false, kHostDefaultMode, 1));
  EXPECT_EQ(Place(&batch), (Results{kPlaced}));
  HostCloseFolder(&held);
  EXPECT_EQ(EntriesOf("moved"), (std::vector<std::string>{"r.rpl"}));
  EXPECT_TRUE(EntriesOf("elsewhere").empty());
}

// A folder below is made where missing and opened where there, never
// through a link or in place of a file; a file made in the held folder is
// placed into it.
TEST_F(PlacementBatch, OpensFoldersBelowTheHeldOneButNoLinkOrFile) {
  fs::create_directory("there");
  fs::create_directory("elsewhere");
  fs::create_directory_symlink("elsewhere", "link");
  WriteFile("file", "a file");
  // Opened here because HostOpenSubfolder needs it before the first temporary file is made;
  // HeldTempWith then finds it open and uses the same one.
  ASSERT_TRUE(HostOpenFolder("", &folder_));
  struct Case {
    const char* name;
    HostSubfolderResult result;
  };
  // "made" does not exist yet and has to be created; the other three were set up above.
  for (const Case& c :
       {Case{"made", HostSubfolderResult::kOpened}, Case{"there", HostSubfolderResult::kOpened},
        Case{"link", HostSubfolderResult::kUnsafe}, Case{"file", HostSubfolderResult::kUnsafe}}) {
    SCOPED_TRACE(c.name);
    HostFolder below;
    EXPECT_EQ(HostOpenSubfolder(&folder_, c.name, &below), c.result);
    if (c.result != HostSubfolderResult::kOpened) continue;
    HostPlacementBatch batch;
    // The temporary file lies in the outer folder and its target in the one below, so a placement
    // must work with two different folders.
    ASSERT_TRUE(HostQueuePlacement(&batch, folder_, HeldTempWith(c.name), &below, "r.rpl", false,
                                   kHostDefaultMode, 1));
    EXPECT_EQ(Place(&batch), (Results{kPlaced}));
    HostCloseFolder(&below);
    EXPECT_EQ(ReadFile(std::string(c.name) + "/r.rpl"), c.name);
  }
  EXPECT_TRUE(EntriesOf("elsewhere").empty());
  EXPECT_EQ(ReadFile("file"), "a file");
}
#endif

TEST_F(PlacementBatch, IsFullAtEitherBound) {
  HostPlacementBatch by_count;
  // Each file counts as 1 byte, so the number of files is the bound reached here. The check before
  // each one shows that the batch is not full a file too early.
  for (size_t i = 0; i < kHostBatchFiles; ++i) {
    EXPECT_FALSE(HostBatchFull(by_count));
    Queue(&by_count, "x", "r" + std::to_string(i), 1);
  }
  EXPECT_TRUE(HostBatchFull(by_count));
  HostPlacementBatch by_bytes;
  Queue(&by_bytes, "x", "small", kHostBatchBytes - 1);
  EXPECT_FALSE(HostBatchFull(by_bytes));
  // This brings the sum to exactly kHostBatchBytes, after only two files. Reaching a bound is
  // enough; it need not be exceeded.
  Queue(&by_bytes, "x", "large", 1);
  EXPECT_TRUE(HostBatchFull(by_bytes));
  EXPECT_EQ(Place(&by_count), Results(kHostBatchFiles, kPlaced));
  EXPECT_EQ(Place(&by_bytes), (Results{kPlaced, kPlaced}));
  // Both batches were pending in the same folder at once. The two extra entries are "small" and
  // "large"; any more would be temporary files left behind.
  EXPECT_EQ(EntriesOf(".").size(), kHostBatchFiles + 2);
}

using ReplaceFile = ReplaceFileTest;

TEST_F(ReplaceFile, PutsTheNewFileUnderTheTargetsName) {
  WriteFile("arch.lpk", "old archive");
  std::string temp = TempWith("", "new archive");
  ASSERT_TRUE(HostReplaceFile(temp, "ARCH.LPK"));
  // The target keeps its stored spelling, not the one passed in, and the temporary name is gone.
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"arch.lpk"}));
  EXPECT_EQ(ReadFile("arch.lpk"), "new archive");
}

// A command changing an archive holds it open until the new one is in place;
// the open file keeps reading the old bytes, and nothing is left beside.
TEST_F(ReplaceFile, ReplacesATargetThatIsStillOpenForReading) {
  WriteFile("arch.lpk", "old archive");
  HostFile reader;
  ASSERT_TRUE(HostOpenRead("arch.lpk", &reader));
  std::string temp = TempWith("", "new archive");
  EXPECT_TRUE(HostReplaceFile(temp, "arch.lpk"));
  char buffer[32];
  size_t got = 0;
  // Nothing was read before the replacement, so these bytes must come from the old file through
  // the handle that is still open.
  EXPECT_TRUE(HostRead(reader, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "old archive");
  EXPECT_TRUE(HostClose(&reader));
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"arch.lpk"}));
  EXPECT_EQ(ReadFile("arch.lpk"), "new archive");
}

TEST_F(ReplaceFile, LeavesTheTargetAsItWasWhenTheRenameFails) {
  fs::create_directory("arch.lpk");
  WriteFile("arch.lpk/inside", "kept");
  std::string temp = TempWith("", "new archive");
  EXPECT_FALSE(HostReplaceFile(temp, "arch.lpk"));
  EXPECT_EQ(ReadFile("arch.lpk/inside"), "kept");
  // After a failed replace the temporary file is still there for the caller to retry or delete. A
  // failed batch differs: it removes its own.
  EXPECT_EQ(ReadFile(temp), "new archive");
  EXPECT_FALSE(HostReplaceFile("missing.tmp", "arch.lpk"));
  EXPECT_EQ(ReadFile("arch.lpk/inside"), "kept");
}

using PlaceNewFile = ReplaceFileTest;

TEST_F(PlaceNewFile, GivesTheFileItsNameOnlyWhereNothingIsThere) {
  std::string first = TempWith("", "first archive");
  EXPECT_EQ(HostPlaceNewFile(first, "arch.lpk"), HostPlaceResult::kPlaced);
  EXPECT_EQ(EntriesOf("."), (std::vector<std::string>{"arch.lpk"}));
  EXPECT_EQ(ReadFile("arch.lpk"), "first archive");

  std::string second = TempWith("", "second archive");
  // A name in use is refused where HostReplaceFile would replace it, and both files keep their
  // content.
  EXPECT_EQ(HostPlaceNewFile(second, "arch.lpk"), HostPlaceResult::kTaken);
  EXPECT_EQ(ReadFile("arch.lpk"), "first archive");
  EXPECT_EQ(ReadFile(second), "second archive");
  // The name other.lpk is free, so this failure comes from the source that does not exist.
  EXPECT_EQ(HostPlaceNewFile("missing.tmp", "other.lpk"), HostPlaceResult::kFailed);
}

TEST_F(PlaceNewFile, TellsAnOpenFileFromANewOneOfTheSameName) {
  WriteFile("arch.lpk", "old archive");
  HostFile file;
  ASSERT_TRUE(HostOpenRead("arch.lpk", &file));
  ASSERT_TRUE(HostLockFile(file));
  EXPECT_TRUE(HostIsSameFile(file, "arch.lpk"));
  // The lock keeps no reader out.
  HostFile reader;
  ASSERT_TRUE(HostOpenRead("arch.lpk", &reader));
  char byte = 0;
  size_t got = 0;
  // Opening alone would prove little: Windows lets a file with a locked range be opened and
  // refuses the reads of that range.
  EXPECT_TRUE(HostRead(reader, &byte, 1, &got));
  EXPECT_EQ(got, 1u);
  EXPECT_TRUE(HostClose(&reader));
  ASSERT_TRUE(HostReplaceFile(TempWith("", "new archive"), "arch.lpk"));
  // The name is the same but leads to another file now. A process that holds a lock on an open
  // archive can use this to learn that the archive was replaced and that its lock covers the old
  // one.
  EXPECT_FALSE(HostIsSameFile(file, "arch.lpk"));
  EXPECT_TRUE(HostClose(&file));
}

TEST_F(PlaceNewFile, ProbesANameWithoutFollowingIt) {
  WriteFile("empty.rpl", "");
  WriteFile("full.rpl", "x");
  fs::create_directory("folder");
  EXPECT_EQ(HostProbeName("EMPTY.RPL"), HostNameKind::kEmptyFile);
  EXPECT_EQ(HostProbeName("full.rpl"), HostNameKind::kSomething);
  EXPECT_EQ(HostProbeName("folder"), HostNameKind::kSomething);
  EXPECT_EQ(HostProbeName("missing.rpl"), HostNameKind::kNothing);
  // A missing folder on the way also gives kNothing, so that answer does not promise that a file
  // could be created there.
  EXPECT_EQ(HostProbeName("missing\\inside.rpl"), HostNameKind::kNothing);
}

// A range in the source file. The destination position is not part of a case, since the test has
// each copy start at 4.
struct CopyCase {
  int64_t offset;
  int64_t count;
};

using CopyRange = HostDirectoryTest;

// The system's copy and the buffered one that backs it are held to the same
// results. The destination starts with 4 bytes: ranges that start 4 bytes
// into a block lie at the same place within the blocks of both files, where
// a file system that shares blocks shares the whole ones and copies the rest;
// the largest is copied in more than one piece.
TEST_F(CopyRange, CopiesTheRangeToTheDestinationPosition) {
  // With blocks of 4096 bytes, offset 8196 is two blocks plus 4, so it lines up with destination
  // position 4 in a different block. Offset 4 with 4092 + 1 MiB ends exactly on a block boundary
  // in both files, while offset 5 is one byte out of step throughout.
  const CopyCase cases[] = {{0, 0},
                            {5, 0},
                            {0, 1},
                            {3, 4095},
                            {0, 4096},
                            {1, 65537},
                            {7, 200003},
                            {4, 3 << 20},
                            {4, 4092 + (1 << 20)},
                            {8196, (2 << 20) + 1},
                            {5, 3 << 20},
                            {4, (64 << 20) + 5000}};
  using Copier = bool (*)(const HostFile&, int64_t, const HostFile&, int64_t);
  const Copier copiers[] = {HostCopyRange, CopyRangeThroughBuffer};
  for (Copier copy : copiers) {
    for (const CopyCase& c : cases) {
      // The 11 bytes past the range would show up in the destination if a copy ran too far.
      std::string source_bytes = Pattern(static_cast<size_t>(c.offset + c.count + 11), 7);
      WriteFile("source.bin", source_bytes);
      HostFile source, destination;
      ASSERT_TRUE(HostOpenRead("source.bin", &source));
      // Creating truncates what the previous case left, so a shorter case does not inherit a
      // longer one's tail.
      ASSERT_TRUE(HostCreateFile("destination.bin", &destination));
      ASSERT_TRUE(HostWrite(destination, "HEAD", 4));
      EXPECT_TRUE(copy(source, c.offset, destination, c.count)) << c.count;
      int64_t position = 0;
      EXPECT_TRUE(HostTell(destination, &position));
      // The copy must leave the destination's position behind the copied bytes, so that a plain
      // write can follow on. A system copy given explicit offsets would not move it by itself.
      EXPECT_EQ(position, 4 + c.count);
      HostClose(&source);
      HostClose(&destination);
      EXPECT_EQ(
          ReadFile("destination.bin"),
          "HEAD" + source_bytes.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.count)))
          << "offset " << c.offset << " count " << c.count;
    }
  }
}

TEST_F(CopyRange, FailsWhenTheSourceEndsEarly) {
  WriteFile("source.bin", Pattern(5000, 1));
  HostFile source, destination;
  ASSERT_TRUE(HostOpenRead("source.bin", &source));
  ASSERT_TRUE(HostCreateFile("destination.bin", &destination));
  // 4000 + 1001 is 5001, one byte past the end of the 5000-byte source. A short copy counts as a
  // failure here, unlike a short read.
  EXPECT_FALSE(HostCopyRange(source, 4000, destination, 1001));
  EXPECT_FALSE(HostCopyRange(source, -1, destination, 10));
  EXPECT_FALSE(HostCopyRange(source, 0, destination, -1));
  HostClose(&source);
  HostClose(&destination);
}

TEST(ReadKey, ReadsBytesOfAPipeThenEndOfInput) {
  int ends[2];
  ASSERT_EQ(MakePipe(ends), 0);
  ASSERT_EQ(WriteDescriptor(ends[1], "y\0\xff", 3), 3);
  // The writing end is closed before reading. While it stayed open, a read after the third byte
  // would wait for more instead of seeing the end of input.
  CloseDescriptor(ends[1]);
  std::vector<int> keys;
  {
    StandardStream input(0, ends[0]);
    // Five reads for three bytes: the end of input has to be reported again on each later call.
    for (int i = 0; i < 5; ++i) keys.push_back(HostReadKey());
  }
  CloseDescriptor(ends[0]);
  // The byte 0xff must come back as 255. Widened as a signed char it would be -1 and look like the
  // end of input.
  EXPECT_EQ(keys, (std::vector<int>{'y', 0, 0xff, -1, -1}));
}

using Console = HostDirectoryTest;

// The bytes arrive as given: no "\n" becomes "\r\n" on the way.
TEST_F(Console, WritesOutputUnchangedAndBeeps) {
  // Text still buffered in stdout would otherwise be flushed into out.txt if that happened during
  // the redirection.
  std::fflush(stdout);
  // Opened in binary, since text mode on Windows would itself turn "\n" into "\r\n" and spoil the
  // comparison.
  FILE* output = std::fopen("out.txt", "wb");
  ASSERT_NE(output, nullptr);
  auto start = std::chrono::steady_clock::now();
  {
    StandardStream redirected(1, DescriptorOf(output));
    // The length is passed because the text holds a zero byte: "line" is 4 bytes, and "\n", "\r",
    // "\0" and "x" make 8.
    HostWriteOutput("line\n\r\0x", 8);
    HostBeep();
  }
  auto waited = std::chrono::steady_clock::now() - start;
  std::fclose(output);
  // The ninth byte is the bell character from HostBeep, which goes to the same output as the text.
  EXPECT_EQ(ReadFile("out.txt"), std::string("line\n\r\0x\a", 9));
  // The beep has to hold its caller up for a while, not just send the character. The steady clock
  // is used because setting the system time does not affect it.
  EXPECT_GE(waited, std::chrono::milliseconds(95));
}

}  // namespace
}  // namespace host_test
