// Text between UTF-8, the program's own, and UTF-16, the Windows API's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Inside the program every path and message is UTF-8 (on Linux: the bytes
// the host gave, used unchanged). Windows speaks UTF-16; these two carry
// text across. An unpaired surrogate, which a Windows file name may hold,
// becomes its own three-byte form and comes back unchanged, so that every
// name a directory lists can be opened again. Bytes that are not UTF-8
// read as U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

// The end of `text` up to which its UTF-8 sequences are complete: an
// unfinished sequence at the very end waits for the next piece.
size_t complete_utf8_prefix(std::string_view text);

inline bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
