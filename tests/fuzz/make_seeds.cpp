// Writes the seed corpora of the fuzz targets into <dir>/<target>/: small
// replays of many shapes (encoder), their packed streams with raw and packed
// sizes in front (decoder), small archives sound and damaged (directory
// reader), and command-line strings (names).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/records.h"
#include "lpk/archive.h"
#include "lpk/codec.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/synthetic_replay.h"

namespace fs = std::filesystem;

namespace {

using fuzz::Bytes;

void Save(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Negative values go out as two's complement, low byte first: -100 becomes 9C FF FF FF.
void Put32(Bytes* out, int32_t value) { synthetic::PutLe(out, uint32_t(value), 4); }

// Appends the encoded stream to packed. The size output is passed as null because callers read the
// length from packed itself.
bool Pack(const Bytes& replay, Bytes* packed) {
  fuzz::MemorySource source{replay.data(), replay.size(), 0};
  const lpk::core::Status status =
      lpk::core::EncodeReplay(fuzz::SourceOf(&source), int64_t(replay.size()), fuzz::SinkOf(packed),
                              lpk::core::ProgressSink{}, nullptr);
  if (!status.ok()) std::fprintf(stderr, "seed replay refused: %s\n", status.condition.c_str());
  return status.ok();
}

// Sizes are taken as given, with no check against any data, so the damaged archives below can use
// it too. The fixed date keeps the seeds the same from run to run.
Bytes EntryRecord(const std::string& name, int32_t raw_size, int32_t packed_size) {
  lpk::core::EntryInfo info;
  info.name = name;
  info.raw_size = raw_size;
  info.packed_size = packed_size;
  info.year = 1997;
  info.month = 5;
  info.day = 4;
  uint8_t bytes[lpk::core::kEntryRecordSize];
  lpk::core::WriteEntryRecord(info, bytes);
  return Bytes(bytes, bytes + lpk::core::kEntryRecordSize);
}

// The 12 bytes an archive starts with: the version, its negation and the number 12. The negation
// follows the version, so Header(99) still holds a matching pair, 99 and -99.
Bytes Header(int32_t version = 100) {
  Bytes out;
  Put32(&out, version);
  Put32(&out, -version);
  Put32(&out, 12);
  return out;
}

// The two vectors must be different objects, since a vector cannot insert a range of its own
// elements.
void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <corpus directory>\n");
    return 2;
  }
  const fs::path root = argv[1];

  // The name is a bare pointer, so it must outlive the list; string literals do. It also names the
  // seed files, so it must be unique.
  struct Shape {
    const char* name;
    synthetic::ReplayShape shape;
  };
  std::vector<Shape> shapes;
  auto add = [&](const char* name, uint32_t seed, int cars, int64_t frame_bytes,
                 uint32_t header_length, bool marker, int max_events) {
    synthetic::ReplayShape shape;
    shape.seed = seed;
    shape.cars = cars;
    shape.frame_bytes = frame_bytes;
    shape.header_length = header_length;
    shape.slot_adjust_marker = marker;
    shape.max_events = max_events;
    shapes.push_back({name, shape});
  };
  // With no frames the replay is 16 bytes of sizes plus the header, 2970 in all.
  add("no-frames", 1, 4, 0, 2954, true, 2);
  add("no-cars", 2, 0, 300, 2954, true, 3);
  add("one-car", 3, 1, 600, 2954, true, 1);
  add("six-cars", 4, 6, 1500, 2954, true, 2);
  add("adjusted", 5, 5, 1200, 2954, false, 2);
  // MakeReplay fills header bytes from 1352 on separately: this length leaves none of them, 1355
  // leaves three, and 3001 leaves 1649.
  add("short-header", 6, 3, 400, 1352, true, 1);
  add("odd-header", 7, 3, 400, 1355, true, 1);
  add("long-header", 8, 2, 300, 3001, false, 0);
  // A frame takes 9 bytes per car plus at least 7, so 574 or more here, and 2500 bytes are reached
  // in the fifth frame.
  add("many-cars", 9, 63, 2500, 1352, true, 1);
  add("busy-events", 10, 2, 2000, 1352, true, 20);

  for (const Shape& s : shapes) {
    Bytes replay = synthetic::MakeReplay(s.shape);
    Save(root / "encode", std::string(s.name) + ".rpl", replay);
    Bytes packed;
    // A shape the encoder does not accept stops the run, as everything below is built from its
    // packed stream.
    if (!Pack(replay, &packed)) return 1;

    Bytes entry;
    Put32(&entry, int32_t(replay.size()));
    Put32(&entry, int32_t(packed.size()));
    Append(&entry, packed);
    Save(root / "decode", std::string(s.name), entry);
    // The same stream with a raw size that is too small and one too large.
    Bytes shorter = entry;
    // Only the low byte of the raw size changes: for no-frames, 2970 (0x0B9A) becomes 2961.
    shorter[0] = uint8_t(shorter[0] - 9);
    Save(root / "decode", std::string(s.name) + "-short", shorter);
    Bytes longer = entry;
    // The second byte counts in steps of 256, so 2970 becomes 3226.
    longer[1] = uint8_t(longer[1] + 1);
    Save(root / "decode", std::string(s.name) + "-long", longer);

    Bytes archive = Header();
    Append(&archive, packed);
    // The record comes after the data it describes. The name is cut to eight characters before the
    // extension: "short-header" becomes "short-he.rpl".
    Append(&archive, EntryRecord(std::string(s.name).substr(0, 8) + ".rpl", int32_t(replay.size()),
                                 int32_t(packed.size())));
    Save(root / "directory", std::string(s.name) + ".lpk", archive);
  }

  Save(root / "directory", "empty.lpk", Header());
  Save(root / "directory", "version99.lpk", Header(99));
  Save(root / "directory", "version101.lpk", Header(101));
  {
    Bytes two = Header();
    // Filler stands in for packed streams; its lengths, 8 and 4, agree with the records that
    // follow.
    Append(&two, Bytes(8, 0xAB));
    Append(&two, EntryRecord("a.rpl", 100, 8));
    Append(&two, Bytes(4, 0xCD));
    Append(&two, EntryRecord("b.rpl", 50, 4));
    Save(root / "directory", "two.lpk", two);
    Bytes negative = Header();
    Append(&negative, EntryRecord("neg.rpl", 10, -32));
    Save(root / "directory", "negative.lpk", negative);
    Bytes outside = Header();
    // Only the 12 header bytes precede this record, so 4000 bytes of data before it would start
    // ahead of the file.
    Append(&outside, EntryRecord("far.rpl", 10, 4000));
    Save(root / "directory", "outside.lpk", outside);
  }

  // Each string becomes one seed file, and the newlines in it separate the arguments.
  const char* const names[] = {
      "race1\nC:\\REPLAYS\\RACE1.RPL\nr*\n*\n*.*\nra*e\nrace?\nrace.r*\n*.r*",
      "abc.rpl\n????????.???\nab.rpl\nab?.rpl\nabcd.rpl\nac.rpl\na?c.rpl\nrace.r",
      "  c:dir/sub\\name.ext\nverylongname.rpl\n..\\x.rpl\n/etc/x\nc:x.rpl\n.\n..",
      "a.b.c\n.rpl\nname.\n*.\n.*\n?\n**\nx:\n:",
  };
  int index = 0;
  for (const char* text : names) {
    std::string s = text;
    Save(root / "names", "args" + std::to_string(index++), Bytes(s.begin(), s.end()));
  }
  return 0;
}
