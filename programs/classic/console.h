// Console output of the commands: the one place that writes to the console.
#pragma once

#include <cstdint>
#include <string>

// Formats like printf and writes to standard output at once, or, between
// BufferOutput and FlushOutput, gathers it into writes of up to 64 KiB: for
// long listings, never for progress a user watches or a prompt.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void BufferOutput();
// Writes text as it is, as Print would.
void PrintText(const std::string& text);
// Writes what was gathered and goes back to writing at once.
void FlushOutput();

// Appends value in decimal as printf's "%*lld" (fill ' ') or "%0*lld" (fill
// '0') with that width would: for lines printed by the thousand, where
// printf's parsing of its format would be most of the work.
void AppendDecimal(std::string* text, int64_t value, int width, char fill);
