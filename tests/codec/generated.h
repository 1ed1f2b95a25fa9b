// A replay from the generator for the codec tests; a generator failure fails
// the test that asked for it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "tools/replaygen.h"

namespace codec_test {

inline Bytes Generate(const GeneratorOptions& options) {
  Bytes replay;
  std::string error;
  EXPECT_TRUE(GenerateReplayBytes(options, &replay, &error)) << error;
  return replay;
}

}  // namespace codec_test
