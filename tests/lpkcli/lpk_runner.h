// Running build/lpk with its standard streams where a test wants them: all
// pipes, or some on a pseudo-terminal.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace lpkcli_test {

struct LpkResult {
  int status = -1;
  std::string out;       // standard output
  std::string err;       // standard error
  std::string terminal;  // what went to the pseudo-terminal
};

// Every stream a pipe; input is standard input.
LpkResult RunLpk(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const std::string& input = "");

// Standard input and standard error on a pseudo-terminal; standard output
// there too when output_on_terminal, else a pipe. Each key goes out once the
// program has asked a question ("? ") or rung the bell, and turned echo off.
LpkResult RunLpkOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           bool output_on_terminal, const std::vector<std::string>& keys = {});

// Replays made by the generator, name -> options.
void MakeReplay(const std::filesystem::path& path, int seed, int cars, int frames);

// The bytes of an archive with every entry's date and time zeroed.
e2e::Bytes WithoutDates(const e2e::Bytes& archive);

}  // namespace lpkcli_test
