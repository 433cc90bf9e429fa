#include "platform/posix_text.h"

// Appends one code point as UTF-8.
static void appendUtf8(uint32_t c, std::string *out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Returns the length of the valid UTF-8 sequence at bytes with its code point in *c, or 0 when the
// bytes there are not one (overlong forms, surrogates and values above U+10FFFF are not).
static int validSequence(const unsigned char *bytes, uint32_t *c) {
  const unsigned char lead = bytes[0];
  int extra = 0;
  if (lead < 0x80) {
    *c = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    *c = lead & 0x1F;
    extra = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    *c = lead & 0x0F;
    extra = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    *c = lead & 0x07;
    extra = 3;
  } else {
    return 0;
  }
  // A terminator is no continuation byte, so the loop never reads past the end.
  for (int k = 1; k <= extra; ++k) {
    if ((bytes[k] & 0xC0) != 0x80) return 0;
    *c = (*c << 6) | (bytes[k] & 0x3F);
  }
  static const uint32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
  if (*c < smallest[extra] || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) return 0;
  return extra + 1;
}

// Appends one code point as UTF-16: one unit, or a surrogate pair above U+FFFF.
static void appendUtf16(uint32_t c, std::u16string *out) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(c));
  }
}

bool utf16ToUtf8(const char16_t *text, std::string *out) {
  out->clear();
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    }
    appendUtf8(c, out);
  }
  return true;
}

bool utf8ToUtf16(const char *text, std::u16string *out) {
  out->clear();
  const auto *position = reinterpret_cast<const unsigned char *>(text);
  while (*position != 0) {
    uint32_t c = 0;
    const int length = validSequence(position, &c);
    if (length == 0) return false;
    position += length;
    appendUtf16(c, out);
  }
  return true;
}

void systemBytesToText(const char *bytes, std::u16string *out) {
  out->clear();
  const auto *position = reinterpret_cast<const unsigned char *>(bytes);
  while (*position != 0) {
    uint32_t c = 0;
    const int length = validSequence(position, &c);
    if (length == 0) {
      // Only the first byte is escaped: the bytes after it may start a valid sequence of their own.
      out->push_back(static_cast<char16_t>(0xDC00 + *position));
      ++position;
      continue;
    }
    position += length;
    appendUtf16(c, out);
  }
}

bool textToSystemBytes(const char16_t *text, std::string *out) {
  out->clear();
  bool exact = true;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out->push_back(static_cast<char>(c - 0xDC00));
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      exact = false;
      c = 0xFFFD;
    }
    appendUtf8(c, out);
  }
  return exact;
}

uint32_t copySystemBytesToBuffer(const char *bytes, char16_t *buffer, uint32_t capacity) {
  std::u16string converted;
  systemBytesToText(bytes, &converted);
  if (capacity == 0) return static_cast<uint32_t>(converted.size());
  const size_t kept = converted.size() < capacity ? converted.size() : capacity - 1;
  converted.copy(buffer, kept);
  buffer[kept] = 0;
  return static_cast<uint32_t>(converted.size());
}
