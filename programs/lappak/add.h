// The packer's add and move commands.
#pragma once

#include <string>
#include <vector>

#include "classic/command_line.h"

// Packs the replays named by the arguments into the archive, creating it or
// rebuilding it in place; the move command then deletes the replay files.
// Tells whether everything succeeded.
bool AddReplays(const std::string& archive_path, const std::vector<std::string>& arguments,
                CommandMode mode);
