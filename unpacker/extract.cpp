#include "unpacker/extract.h"

#include <cstring>

#include "common/archive.h"
#include "common/console.h"
#include "common/names.h"
#include "common/stage_messages.h"
#include "lpk/codec.h"
#include "platform/host.h"

namespace {

// Set by the first answer All; from then on no file is asked about.
bool overwrite_all = false;

size_t ReadArchive(void* context, uint8_t* data, size_t size) {
  size_t got = 0;
  if (!HostRead(*static_cast<const HostFile*>(context), data, size, &got)) return 0;
  return got;
}

bool WriteReplay(void* context, const uint8_t* data, size_t size) {
  return HostWrite(*static_cast<const HostFile*>(context), data, size);
}

void ShowProgress(void* context, int percent) {
  Print("\rExtracting %s... %d%%", static_cast<const char*>(context), percent);
}

// A stored name is used as a file name only when it cannot name anything but
// a file in the target directory.
bool IsPlainFileName(const EntryInfo& info) {
  size_t length = strnlen(info.name, kStoredNameSize);
  if (length == 0 || length > 12 || length == kStoredNameSize) return false;
  std::string name(info.name, length);
  if (name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// Anything at the name but a real, empty file is asked about: a link, even
// a dangling one or one to an empty file, is an existing file.
bool NeedsQuestion(const std::string& path) {
  return HostProbeName(path) == HostNameKind::kSomething;
}

// Asks whether to replace the file; false when the answer is No (or the
// input has ended, which answers No).
bool AllowOverwrite(const std::string& shown_name) {
  Print("%s exists.  Overwrite (Yes/No/All) ? ", shown_name.c_str());
  for (;;) {
    int key = HostReadKey();
    if (key < 0) key = 'n';
    switch (key | 0x20) {
      case 'a':
        overwrite_all = true;
        Print("\n");
        return true;
      case 'y':
        Print("\n");
        return true;
      case 'n':
        Print("\n");
        return false;
      default:
        HostBeep();
        break;
    }
  }
}

bool DecodeEntry(const HostFile& archive, const EntryInfo& info, const HostFile& output,
                 const std::string& shown_name) {
  lpk::ProgressSink progress{const_cast<char*>(shown_name.c_str()), ShowProgress};
  const lpk::Status status = lpk::DecodeEntry(
      lpk::ByteSource{const_cast<HostFile*>(&archive), ReadArchive},
      static_cast<uint32_t>(info.packed_size), info.raw_size,
      lpk::ByteSink{const_cast<HostFile*>(&output), WriteReplay}, progress);
  if (!status.ok()) {
    PrintError("ERROR : %s\n", UnpackerStageMessage(status.stage));
    return false;
  }
  return true;
}

// Decodes the entry into a temporary file beside the target and renames it
// over the target only when complete: a failure leaves the target as it was
// (and a link there is replaced, never written through).
bool DecodeIntoPlace(const HostFile& archive, const EntryInfo& info,
                     const std::string& output_path, const std::string& shown_name) {
  std::string temp_path;
  HostFile output;
  if (!OpenTempBeside(output_path, &temp_path, &output)) {
    PrintError("ERROR : Unable to create %s\n", shown_name.c_str());
    return false;
  }
  bool ok = DecodeEntry(archive, info, output, shown_name);
  if (!HostClose(&output) && ok) {
    PrintError("ERROR : %s\n", UnpackerStageMessage(lpk::kStageWritingRecordSize));
    ok = false;
  }
  if (ok && !HostReplaceFile(temp_path, output_path)) {
    PrintError("ERROR : Unable to create %s\n", shown_name.c_str());
    ok = false;
  }
  if (!ok) HostDeleteFile(temp_path);
  return ok;
}

// Restores one entry; false when it failed (the message has been printed).
bool ExtractEntry(const HostFile& archive, const std::string& target_path,
                  const EntryInfo& info) {
  std::string shown_name = PrintableName(info.name, kStoredNameSize);
  if (!IsPlainFileName(info)) {
    PrintError("ERROR : Unable to create %s\n", shown_name.c_str());
    return false;
  }
  std::string output_path = target_path + EntryName(info);
  if (!overwrite_all && NeedsQuestion(output_path) && !AllowOverwrite(shown_name)) {
    return true;
  }
  if (!DecodeIntoPlace(archive, info, output_path, shown_name)) return false;
  Print("\rExtracting %s... Done.  \n", shown_name.c_str());
  return true;
}

bool OpenForExtraction(const std::string& archive_path, HostFile* archive) {
  if (!HostOpenRead(archive_path, archive)) {
    PrintError("ERROR : Unable to find %s\n", archive_path.c_str());
    return false;
  }
  if (CheckVersion(*archive, VersionUse::kRead, "ERROR : Unable to read header\n")) return true;
  HostClose(archive);
  return false;
}

// Extracts every entry that a pattern matches, marking the first such
// pattern; false when an entry failed.
bool ExtractMatches(const HostFile& archive, const Directory& directory, NameList* patterns,
                    const std::string& target_path) {
  for (const DirectoryNode& node : directory) {
    std::string name = EntryName(node.info);
    for (NameNode* pattern = patterns->head.get(); pattern; pattern = pattern->next.get()) {
      if (!MatchName(name.c_str(), pattern->name.c_str())) continue;
      if (!HostSeek(archive, node.data_offset) ||
          !ExtractEntry(archive, target_path, node.info)) {
        return false;
      }
      pattern->matched = true;
      break;
    }
  }
  return true;
}

}  // namespace

void ExtractCommand(const std::string& archive_path, int first, int end, char** argv,
                    const std::string& target_path) {
  NameList patterns;
  BuildMatchPatterns(first, end, argv, true, &patterns);
  HostFile archive;
  Directory directory;
  bool ok = OpenForExtraction(archive_path, &archive) &&
            ReadDirectoryFrom(archive, archive_path, &directory);
  if (ok) {
    ok = ExtractMatches(archive, directory, &patterns, target_path);
  }
  HostClose(&archive);
  if (ok) {
    for (const NameNode* pattern = patterns.head.get(); pattern; pattern = pattern->next.get()) {
      if (!pattern->matched) ReportNotFound(pattern->name);
    }
  }
  FreeDirectory(&directory);
  NameListFree(&patterns);
}
