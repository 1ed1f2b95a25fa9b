// rplgen: writes a replay file (.rpl) for tests, the demo and benchmarks.
//
// Usage: rplgen [options] OUTPUT
//   --seed N            the seed; the same options give the same bytes (default 1)
//   --cars N            car count, 0..63 (default 20)
//   --frames N          number of frames (default 1000)
//   --bytes N           the file's exact length instead (the last frame's event
//                       records fill it up); wins over --frames
//   --header-length N   header length, 1352..32767 (default 2954, the standard one)
//   --slot-adjust 0|1   0: header byte 4 is 5 (ids are 2*slot+flag); 1: it is not
//                       (ids are 2*(slot+1)+flag) (default 0)
//   --profile P         race (default): smooth motion, ties, retirements, events;
//                       still: cars standing still; random: random conforming data;
//                       races of one shape each: rough (jittery motion, most
//                       records miss their prediction), ties (cars level in
//                       most frames), events (many event records a frame)
//   --start N           race: FieldA at the start, 0..16777215 (default from the seed)
//   --break KIND        break exactly one condition for coming back byte for byte,
//                       so that the packer must refuse the replay
//   --list-breaks       list the break kinds and exit
//   --help              show this text and exit
// OUTPUT "-" writes to standard output. Replays are written frame by frame in
// constant memory; a 100 MB replay takes well under a second or two.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/replaygen.h"

namespace {

const char kUsage[] =
    "Usage: rplgen [options] OUTPUT\n"
    "Writes a replay file for tests, the demo and benchmarks.\n"
    "\n"
    "  --seed N            the seed; the same options give the same bytes (default 1)\n"
    "  --cars N            car count, 0..63 (default 20)\n"
    "  --frames N          number of frames (default 1000)\n"
    "  --bytes N           the file's exact length instead; wins over --frames\n"
    "  --header-length N   header length, 1352..32767 (default 2954)\n"
    "  --slot-adjust 0|1   0: header byte 4 is 5; 1: it is not (default 0)\n"
    "  --profile P         race (default), still, random, or a race of one shape:\n"
    "                      rough (jittery motion), ties (cars level), events (many)\n"
    "  --start N           race: FieldA at the start, 0..16777215 (default from the seed)\n"
    "  --break KIND        break exactly one condition, so the packer must refuse it\n"
    "  --list-breaks       list the break kinds and exit\n"
    "  --help              show this text and exit\n"
    "OUTPUT - writes to standard output.\n";

bool ParseNumber(const char* text, long long lo, long long hi, long long* out) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool WriteFile(void* context, const uint8_t* data, size_t size) {
  return std::fwrite(data, 1, size, static_cast<FILE*>(context)) == size;
}

int Usage(const char* message) {
  std::fprintf(stderr, "rplgen: %s\n\n%s", message, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  GeneratorOptions options;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--list-breaks") {
      for (const BreakKindInfo& info : BreakKinds())
        std::printf("%-20s %s\n", info.name, info.description);
      return 0;
    }
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      if (i + 1 >= argc) return Usage(("missing value for " + arg).c_str());
      const char* value = argv[++i];
      long long n = 0;
      if (arg == "--seed") {
        if (!ParseNumber(value, 0, 0x7FFFFFFFFFFFFFFFLL, &n)) return Usage("bad --seed");
        options.seed = uint64_t(n);
      } else if (arg == "--cars") {
        if (!ParseNumber(value, 0, 63, &n)) return Usage("--cars must be 0..63");
        options.cars = int(n);
      } else if (arg == "--frames") {
        if (!ParseNumber(value, 0, 0x7FFFFFFF, &n)) return Usage("bad --frames");
        options.frames = n;
      } else if (arg == "--bytes") {
        if (!ParseNumber(value, 0, 0x7FFFFFFF, &n)) return Usage("bad --bytes");
        options.bytes = n;
      } else if (arg == "--header-length") {
        if (!ParseNumber(value, 1352, 32767, &n))
          return Usage("--header-length must be 1352..32767");
        options.header_length = uint32_t(n);
      } else if (arg == "--slot-adjust") {
        if (!ParseNumber(value, 0, 1, &n)) return Usage("--slot-adjust must be 0 or 1");
        options.slot_adjust = int(n);
      } else if (arg == "--start") {
        if (!ParseNumber(value, 0, 0xFFFFFF, &n)) return Usage("--start must be 0..16777215");
        options.start_position = n;
      } else if (arg == "--profile") {
        if (!ParseProfile(value, &options.profile))
          return Usage("--profile must be race, still, random, rough, ties or events");
      } else if (arg == "--break") {
        if (!ParseBreakKind(value, &options.break_kind))
          return Usage("unknown --break kind (see --list-breaks)");
      } else {
        return Usage(("unknown option " + arg).c_str());
      }
      continue;
    }
    if (output != nullptr) return Usage("more than one output path");
    output = argv[i];
  }
  if (output == nullptr) return Usage("no output path");

  FILE* file = std::strcmp(output, "-") == 0 ? stdout : std::fopen(output, "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "rplgen: cannot create %s: %s\n", output, std::strerror(errno));
    return 1;
  }
  std::string error;
  bool ok = GenerateReplay(options, lpk::core::ByteSink{file, WriteFile}, &error);
  if (file != stdout) {
    if (std::fclose(file) != 0 && ok) {
      ok = false;
      error = "writing the replay failed";
    }
  } else if (std::fflush(stdout) != 0 && ok) {
    ok = false;
    error = "writing the replay failed";
  }
  if (!ok) {
    std::fprintf(stderr, "rplgen: %s\n", error.c_str());
    if (file != stdout) std::remove(output);
    return 1;
  }
  return 0;
}
