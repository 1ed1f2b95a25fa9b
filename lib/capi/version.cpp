/*
 * Returns the header's version macros through functions with C linkage.
 */
#include "lpk.h"

extern "C" {

unsigned lpk_version_number(void) { return LPK_VERSION_NUMBER; }
const char* lpk_version_string(void) { return LPK_VERSION_STRING; }

}  // extern "C"
