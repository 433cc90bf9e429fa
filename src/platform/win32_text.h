// char16_t and wchar_t have the same representation on Windows; this is the one place that says so.
#pragma once

#include <cwchar>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

inline wchar_t *asWide(char16_t *text) { return reinterpret_cast<wchar_t *>(text); }
inline const wchar_t *asWide(const char16_t *text) { return reinterpret_cast<const wchar_t *>(text); }
inline char16_t *asUtf16(wchar_t *text) { return reinterpret_cast<char16_t *>(text); }
inline const char16_t *asUtf16(const wchar_t *text) { return reinterpret_cast<const char16_t *>(text); }
