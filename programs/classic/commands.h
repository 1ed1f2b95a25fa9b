// The commands both programs share. Each tells whether it succeeded: the
// program's exit status.
#pragma once

#include <string>
#include <vector>

#include "lpk/archive.h"

// Lists every entry of the archive with its sizes, ratio and packing date.
bool ListArchive(const std::string& archive_path);

// Which patterns a deleted entry marks: the packer tries every pattern for
// each entry, the unpacker stops at the first that matches.
enum class DeleteMatching { kEveryPattern, kFirstPattern };

// Deletes the entries matching the name arguments.
bool DeleteCommand(const std::string& archive_path, const std::vector<std::string>& arguments,
                   DeleteMatching matching);

// The start of a command that changes the archive open for a change: the
// version checked for the use, the update announced, the directory read.
// False when one of them failed (reported).
bool ReadForUpdate(lpk::core::ArchiveReader* archive, lpk::core::VersionUse use);
