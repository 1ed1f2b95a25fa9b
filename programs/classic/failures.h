// The "ERROR : " lines and the "not found" reports of both programs. Every
// text is the library's (lpk_classic_text), which scripts of the programs'
// users read; a failure of the programs' own is filled in as the library
// would report it, so that it reads from the same table.
#pragma once

#include <string>

#include "lpk.hpp"

// Prints the failure's line in the words of the command (LPK_CLASSIC_*).
void ReportFailure(const lpk::Error& error, int command);

// A pattern that selected no entry.
void ReportNotFound(const std::string& pattern);
// A replay argument whose wildcards found no file.
void ReportArgumentNotFound(const std::string& argument);
// A moved replay whose file could not be deleted.
void ReportSourceDelete(const std::string& path);
