// Conversions between the launcher's UTF-16 text and the UTF-8 that POSIX calls take.
#pragma once

#include <cstdint>
#include <string>

// Converts UTF-16 to UTF-8; false on an unpaired surrogate.
bool utf16ToUtf8(const char16_t *text, std::string *out);

// Converts UTF-8 to UTF-16; false on bytes that are not UTF-8.
bool utf8ToUtf16(const char *text, std::u16string *out);

// Copies a UTF-8 text into a UTF-16 buffer, cut to capacity - 1 units; returns the units needed
// without terminator (larger than capacity - 1 when it was cut), or 0 with an empty buffer when
// the text does not convert.
uint32_t copyUtf8ToBuffer(const char *text, char16_t *buffer, uint32_t capacity);
