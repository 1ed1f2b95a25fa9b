// The unpacker's extract command.
#pragma once

#include <string>
#include <vector>

// Restores the entries matching the arguments (every entry when there are
// none) as replay files in target_folder ("" for the current folder). Tells
// whether everything succeeded.
bool ExtractCommand(const std::string& archive_path, const std::vector<std::string>& arguments,
                    const std::string& target_folder);
