// The unpacker's extract command.
#pragma once

#include <string>

// Restores the entries matching the arguments first..end-1 (every entry when
// there are none) as replay files in target_path.
void ExtractCommand(const std::string& archive_path, int first, int end, char** argv,
                    const std::string& target_path);
