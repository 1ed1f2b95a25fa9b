#include <gtest/gtest.h>

#include <cstring>

#include "lpk.h"

namespace {

// The header a program is built with and the library it runs against name
// the same version, and the text says the number.
TEST(Version, HeaderAndLibraryAgree) {
  EXPECT_EQ(lpk_version_number(), unsigned(LPK_VERSION_NUMBER));
  EXPECT_STREQ(lpk_version_string(), LPK_VERSION_STRING);
  char text[32];
  snprintf(text, sizeof text, "%d.%d.%d", LPK_VERSION_MAJOR, LPK_VERSION_MINOR, LPK_VERSION_PATCH);
  EXPECT_STREQ(text, LPK_VERSION_STRING);
}

}  // namespace
