// The codec and the name rules on the C face: a replay through lpk_encode
// and lpk_decode over the caller's streams, their failures as the caller's,
// and the name calls with their snprintf-style out buffers.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "lpk.h"
#include "test_util.h"

namespace {

using namespace capi_test;

// The context must be the very vector pointer handed to lpk_encode next to this callback, as the
// cast cannot check it.
void RecordPercent(void* context, int percent) {
  static_cast<std::vector<int>*>(context)->push_back(percent);
}

// Packs a whole replay from memory into packed and returns the library's result code. The source
// and sink point at locals and at the caller's objects, so they are good only for the duration of
// the call.
int Encode(const Bytes& replay, Collected* packed, uint32_t* packed_size = nullptr,
           std::vector<int>* percents = nullptr) {
  Held held{&replay};
  lpk_source source = SourceOf(&held);
  lpk_sink sink = SinkOf(packed);
  // The callback is passed only when there is a vector to fill; otherwise RecordPercent would push
  // into a null pointer.
  return lpk_encode(&source, static_cast<int64_t>(replay.size()), &sink,
                    percents ? RecordPercent : nullptr, percents, packed_size);
}

TEST(Codec, AReplayComesBackByteForByte) {
  Bytes replay = Replay(7);
  Collected packed;
  uint32_t packed_size = 0;
  std::vector<int> percents;
  ASSERT_EQ(Encode(replay, &packed, &packed_size, &percents), LPK_OK);
  EXPECT_EQ(packed_size, packed.bytes.size());
  EXPECT_LT(packed.bytes.size(), replay.size());
  // The packer's percent may skip numbers and stop short of 100.
  ASSERT_FALSE(percents.empty());
  // Sorted still allows repeats: the percentage may stand still but must not fall.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_GE(percents.back(), 90);

  // Bytes after the packed data are never read.
  Bytes followed = packed.bytes;
  // Puts readable bytes behind the packed data, so a decoder that reads ahead would get them
  // without any error and only the read count below would show it.
  followed.insert(followed.end(), 4096, 0xEE);
  Held held{&followed};
  lpk_source source = SourceOf(&held);
  Collected decoded;
  lpk_sink sink = SinkOf(&decoded);
  ASSERT_EQ(lpk_decode(&source, packed_size, static_cast<int64_t>(replay.size()), &sink, nullptr,
                       nullptr),
            LPK_OK);
  EXPECT_EQ(decoded.bytes, replay);
  EXPECT_LE(held.read, packed_size);
}

TEST(Codec, ARefusedReplaySaysItsBrokenCondition) {
  Collected packed;
  EXPECT_EQ(Encode(Replay(7, BreakKind::kOrder), &packed), LPK_ERROR_REFUSED);
  lpk_error error = LastError();
  EXPECT_EQ(error.code, LPK_ERROR_REFUSED);
  EXPECT_EQ(error.operation, LPK_OP_PACK);
  EXPECT_NE(std::string(error.condition).find("ascending order"), std::string::npos)
      << error.condition;
  // A refusal points at a real frame, unlike the -1 used where no frame applies.
  EXPECT_GE(error.frame, 0);
}

// One failing callback: which direction, which side fails, what it returns, and what the library
// must report for it.
struct StreamFailure {
  const char* what;
  bool encoding;
  bool source_fails;  // else the sink
  int error;          // the callback's result
  int code;
  int os_error;
};

// A callback's failure is the caller's, with its error number; packed data
// that merely ends is damage.
TEST(Codec, AStreamThatFailsGivesItsErrorNumber) {
  // Packed once up front, as the decoding rows need valid packed data for input.
  Bytes replay = Replay(8);
  Collected packed;
  ASSERT_EQ(Encode(replay, &packed), LPK_OK);
  // clang-format off
  const StreamFailure cases[] = {
      {"replay read", true, true, EIO, LPK_ERROR_READ, EIO},
      {"packed write", true, false, ENOSPC, LPK_ERROR_WRITE, ENOSPC},
      {"packed read", false, true, EIO, LPK_ERROR_READ, EIO},
      {"packed read without a number", false, true, -1, LPK_ERROR_READ, 0},
      {"replay write", false, false, EPIPE, LPK_ERROR_WRITE, EPIPE},
  };
  // clang-format on
  for (const StreamFailure& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes& input = c.encoding ? replay : packed.bytes;
    Held held{&input};
    if (c.source_fails) {
      // Half way in, so the failure strikes in the middle of the work and not on the first read.
      held.fail_at = input.size() / 2;
      held.error = c.error;
    }
    Collected output;
    if (!c.source_fails) {
      // Low enough that both the packed data and the replay overrun it.
      output.limit = 1000;
      output.error = c.error;
    }
    lpk_source source = SourceOf(&held);
    lpk_sink sink = SinkOf(&output);
    int result = c.encoding
                     ? lpk_encode(&source, static_cast<int64_t>(replay.size()), &sink, nullptr,
                                  nullptr, nullptr)
                     : lpk_decode(&source, static_cast<uint32_t>(packed.bytes.size()),
                                  static_cast<int64_t>(replay.size()), &sink, nullptr, nullptr);
    EXPECT_EQ(result, c.code);
    lpk_error error = LastError();
    EXPECT_EQ(error.code, c.code);
    // A callback result of -1 carries no error number, so os_error must be 0 there and not -1.
    EXPECT_EQ(error.os_error, c.os_error);
    EXPECT_EQ(error.operation, c.encoding ? LPK_OP_PACK : LPK_OP_UNPACK);
  }

  // Half the data, while the call below still claims the full packed size. The source simply runs
  // out without failing, so the result is corruption with no system error number.
  Bytes cut(packed.bytes.begin(), packed.bytes.begin() + packed.bytes.size() / 2);
  Held held{&cut};
  lpk_source source = SourceOf(&held);
  Collected output;
  lpk_sink sink = SinkOf(&output);
  EXPECT_EQ(lpk_decode(&source, static_cast<uint32_t>(packed.bytes.size()),
                       static_cast<int64_t>(replay.size()), &sink, nullptr, nullptr),
            LPK_ERROR_CORRUPT);
  EXPECT_EQ(LastError().os_error, 0);
  // A null source is a bad argument, even with a size of 0.
  EXPECT_EQ(lpk_encode(nullptr, 0, &sink, nullptr, nullptr, nullptr), LPK_ERROR_ARGUMENT);
}

// Runs any of the name calls that share this signature. The length check holds only for results
// under 64 characters, as a cut text would be shorter than the length returned.
std::string Written(size_t (*call)(const char*, char*, size_t), const char* argument) {
  char out[64];
  size_t length = call(argument, out, sizeof out);
  EXPECT_EQ(length, strlen(out));
  return out;
}

TEST(Names, StoredNamesAndPatterns) {
  // The folder goes, letters become lower case, and the base is cut to eight characters, space
  // included: "Monza Final" gives "monza fi".
  EXPECT_EQ(Written(lpk_stored_name, "C:\\Races\\Monza Final.RPL"), "monza fi.rpl");
  EXPECT_EQ(Written(lpk_stored_name, "races/one"), "one.rpl");
  EXPECT_EQ(Written(lpk_stored_name, "long.replay"), "long.rep");
  EXPECT_EQ(lpk_stored_name_fits("races/One.rpl"), 1);
  EXPECT_EQ(lpk_stored_name_fits("races/Monza Final.rpl"), 0);
  EXPECT_EQ(lpk_same_stored_name("ONE.rpl", "one.RPL"), 1);
  EXPECT_EQ(lpk_same_stored_name("one.rpl", "one.rp"), 0);
  EXPECT_EQ(lpk_has_wildcard("r?.rpl"), 1);
  EXPECT_EQ(lpk_has_wildcard("r.rpl"), 0);

  // The star fills the base up to eight places, so r is followed by seven question marks, and the
  // missing extension becomes .rpl.
  EXPECT_EQ(Written(lpk_name_pattern, "r*"), "r???????.rpl");
  EXPECT_EQ(Written(lpk_name_pattern, "One"), "one.rpl");
  std::string every = Written(lpk_name_pattern, "*.*");
  for (const char* name : {"one.rpl", "race.202.rpl", "x", "abcdefgh.xyz"}) {
    EXPECT_EQ(lpk_name_matches(name, every.c_str()), 1) << name;
  }
  std::string r = Written(lpk_name_pattern, "r*");
  EXPECT_EQ(lpk_name_matches("race.rpl", r.c_str()), 1);
  EXPECT_EQ(lpk_name_matches("one.rpl", r.c_str()), 0);
  EXPECT_EQ(lpk_name_matches("race.txt", r.c_str()), 0);

  char out[64];
  // 12 characters plus the 4 of ".lpk" make 16. A name that has an extension, like season.old
  // below, stays as it is.
  EXPECT_EQ(lpk_default_extension("races/season", ".lpk", out, sizeof out), 16u);
  EXPECT_STREQ(out, "races/season.lpk");
  lpk_default_extension("races.d/season.old", ".lpk", out, sizeof out);
  EXPECT_STREQ(out, "races.d/season.old");

  // The literal is split because a hex escape takes in every hex digit after it: "\x01b" would be
  // one character.
  EXPECT_EQ(Written(lpk_printable_name,
                    "a\x01"
                    "b\xff"
                    "c~"),
            "a?b?c~");
  EXPECT_EQ(lpk_plain_file_name("one.rpl"), 1);
  // The last name has 13 characters, one more than 8.3 allows.
  for (const char* unsafe : {"", ".", "..", "a/b", "a\\b", "c:x", "a\nb", "thirteen.rplx"}) {
    EXPECT_EQ(lpk_plain_file_name(unsafe), 0) << unsafe;
  }
}

// As snprintf: the full length always, the text cut to fit and terminated.
TEST(Names, OutBuffersAreWrittenAsSnprintfWould) {
  char out[5];
  // Filled beforehand, so the terminator found below must come from the call.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(lpk_stored_name("monza.rpl", out, sizeof out), 9u);
  EXPECT_STREQ(out, "monz");
  // A null buffer of size 0 only measures, so a caller can ask for the length first.
  EXPECT_EQ(lpk_stored_name("monza.rpl", nullptr, 0), 9u);
  out[0] = 'x';
  // Room for the terminator alone: no letter is written, yet the full length 2 comes back.
  EXPECT_EQ(lpk_printable_name("ab", out, 1), 2u);
  EXPECT_EQ(out[0], '\0');
}

}  // namespace
