// Compiler and host spellings that more than one file of the program needs,
// kept in one place. The codec in slz/ stands alone and keeps its own.
#pragma once

// printf-style checking of a function's format string and its arguments.
#if defined(__GNUC__)
#define SLZPACK_PRINTF_LIKE(format_at, args_at) __attribute__((format(printf, format_at, args_at)))
#else
#define SLZPACK_PRINTF_LIKE(format_at, args_at)
#endif

// The Windows API, for the files that call it: they define
// SLZPACK_WINDOWS_API before including this header. Everyone else keeps
// windows.h and its macros (ERROR, DELETE, IGNORE...) out of the way.
// Lean, and without the min and max macros that would hide std::min and
// std::max.
#if defined(_WIN32) && defined(SLZPACK_WINDOWS_API)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
