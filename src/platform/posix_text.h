// Conversions between the launcher's UTF-16 text and the bytes that POSIX calls take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Converts UTF-16 to UTF-8; false on an unpaired surrogate.
bool utf16ToUtf8(const char16_t *text, std::string *out);

// Appends one code point (up to U+10FFFF) to out as UTF-8.
void appendUtf8(uint32_t codePoint, std::string *out);

// Converts UTF-8 to UTF-16; false on bytes that are not UTF-8.
bool utf8ToUtf16(const char *text, std::u16string *out);

// Converts bytes from the system (arguments, environment, paths) to UTF-16, never failing: valid
// UTF-8 is decoded, and each byte that is not part of it becomes the lone surrogate U+DC80 + byte.
void systemBytesToText(const char *bytes, std::u16string *out);

// Converts UTF-16 back to the system's bytes: UTF-8, with each lone surrogate U+DC80..U+DCFF
// turned back into its byte, so systemBytesToText's result gives back the bytes it came from.
// Any other unpaired surrogate gives false (out then holds U+FFFD in its place).
bool textToSystemBytes(const char16_t *text, std::string *out);

// Writes text as textToSystemBytes converts it into out, cut to capacity - 1 bytes and terminated
// (capacity 0 writes nothing); returns the bytes needed without terminator, and *exact as
// textToSystemBytes' result.
size_t copyTextToSystemBytes(const char16_t *text, char *out, size_t capacity, bool *exact);

// The bytes of a path the launcher forms (every path buffer holds at most 4096 units and a few
// more, each at most three bytes).
constexpr size_t systemPathBytes = 16384;

// Converts path into out (systemPathBytes bytes) for a system call; false with errno EILSEQ when
// a unit stands for no byte, ENAMETOOLONG when the bytes do not fit.
bool pathToSystemBytes(const char16_t *path, char *out);

// Copies system bytes into a UTF-16 buffer as systemBytesToText converts them, cut to capacity - 1
// units; returns the units needed without terminator (larger than capacity - 1 when it was cut).
uint32_t copySystemBytesToBuffer(const char *bytes, char16_t *buffer, uint32_t capacity);
