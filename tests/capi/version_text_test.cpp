// What the failure of an update says of an archive whose version refuses
// the change: a newer one cannot be read, an older one is read but never
// changed, and a version no writer writes is not an archive's.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lpk.hpp"

namespace {

std::vector<uint8_t> EmptyArchive(int32_t version) {
  std::vector<uint8_t> bytes;
  for (int32_t word : {version, int32_t{0}, int32_t{12}}) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(uint32_t(word) >> shift));
  }
  return bytes;
}

TEST(VersionText, AnUpdateSaysWhyTheArchiveVersionRefusesIt) {
  struct Case {
    int32_t version;
    bool readable;
    const char* text;
  };
  const Case cases[] = {
      {99, true, "only archives of version 1.00 can be changed"},
      {101, false, "archive version 1.01 is newer than 1.00"},
      {9999, false, "archive version 99.99 is newer than 1.00"},
      // No writer of the format writes these: whatever the file is, it is
      // not an archive, and its first word is no version to show.
      {0, true, "not an archive"},
      {INT32_MIN, true, "not an archive"},
      {10000, false, "not an archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::vector<uint8_t> archive = EmptyArchive(c.version);
    lpk::Reader reader;
    EXPECT_EQ(reader.OpenMemory(archive.data(), archive.size()) == LPK_OK, c.readable);
    lpk::Update update;
    ASSERT_EQ(update.NewMemory(archive.data(), archive.size(), "old.lpk"), LPK_OK);
    ASSERT_EQ(update.Begin(), LPK_ERROR_VERSION);
    lpk::Error error = update.error();
    EXPECT_EQ(error.operation, LPK_OP_VERSION);
    EXPECT_EQ(error.version, c.version);
    EXPECT_EQ(error.Text(), c.text);
    EXPECT_EQ(update.Message(), std::string("old.lpk: ") + c.text);
  }
}

}  // namespace
