// The packer's add and move commands.
#pragma once

#include <string>

#include "common/names.h"

// Packs the replays named by arguments first..argc-1 into the archive,
// creating it or rebuilding it in place; the move command then deletes the
// replay files.
void AddReplays(const std::string& archive_path, int first, int argc, char** argv,
                CommandMode mode);
