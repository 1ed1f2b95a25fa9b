// The commands both programs share.
#pragma once

#include <string>

// Lists every entry of the archive with its sizes, ratio and packing date.
void ListArchive(const std::string& archive_path);

// Which patterns a deleted entry marks: the packer tries every pattern for
// each entry, the unpacker stops at the first that matches.
enum class DeleteMatching { kEveryPattern, kFirstPattern };

// Deletes the entries matching the name arguments first..end-1.
void DeleteCommand(const std::string& archive_path, int first, int end, char** argv,
                   DeleteMatching matching);
