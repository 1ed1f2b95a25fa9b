// The commands both programs share. Each tells whether it succeeded: the
// program's exit status.
#pragma once

#include <string>
#include <vector>

#include "lpk.hpp"

// Lists every entry of the archive with its sizes, ratio and packing date.
bool ListArchive(const std::string& archive_path);

// Which patterns a deleted entry marks: the packer tries every pattern for
// each entry, the unpacker stops at the first that matches.
enum class DeleteMatching { kEveryPattern, kFirstPattern };

// Deletes the entries matching the name arguments.
bool DeleteCommand(const std::string& archive_path, const std::vector<std::string>& arguments,
                   DeleteMatching matching);

// Opens the archive of a change (lpk::Update::Begin) and says so: "Updating"
// once its version allows the change, so that a directory that cannot be
// read is reported after it; for the add command (LPK_CLASSIC_ADD),
// "Creating" when nothing is at the name, or something that is no archive,
// which is reported and never replaced. False when it failed (reported).
bool BeginChange(lpk::Update* update, const std::string& archive_path, int command);
