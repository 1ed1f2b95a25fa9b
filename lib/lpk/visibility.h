// What the shared library lets other programs call: the declarations
// between LPK_API_BEGIN and LPK_API_END, which are those of the lpk/
// headers. The library's own code is compiled hidden, so nothing else of it
// is exported.
#pragma once

#if defined(__GNUC__) && !defined(_WIN32)
#define LPK_API_BEGIN _Pragma("GCC visibility push(default)")
#define LPK_API_END _Pragma("GCC visibility pop")
#else
#define LPK_API_BEGIN
#define LPK_API_END
#endif
