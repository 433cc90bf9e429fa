#include "platform/posix_text.h"

#include <cerrno>

void appendUtf8(uint32_t c, std::string *out) {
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

// Encodes the character at text[*index] as system bytes into out (four bytes at most), moving
// *index past it; returns the byte count, 0 at the terminator. A unit that stands for no byte
// becomes U+FFFD and clears *exact.
static int encodeNextSystemBytes(const char16_t *text, size_t *index, char *out, bool *exact) {
  uint32_t c = text[*index];
  if (c == 0) return 0;
  ++*index;
  if (c >= 0xD800 && c <= 0xDBFF && text[*index] >= 0xDC00 && text[*index] <= 0xDFFF) {
    c = 0x10000 + ((c - 0xD800) << 10) + (text[*index] - 0xDC00);
    ++*index;
  } else if (c >= 0xDC80 && c <= 0xDCFF) {
    out[0] = static_cast<char>(c - 0xDC00);
    return 1;
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    *exact = false;
    c = 0xFFFD;
  }
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

bool textToSystemBytes(const char16_t *text, std::string *out) {
  out->clear();
  bool exact = true;
  size_t index = 0;
  char bytes[4];
  for (int count; (count = encodeNextSystemBytes(text, &index, bytes, &exact)) != 0;) out->append(bytes, static_cast<size_t>(count));
  return exact;
}

size_t copyTextToSystemBytes(const char16_t *text, char *out, size_t capacity, bool *exact) {
  *exact = true;
  size_t needed = 0;
  size_t written = 0;
  bool full = capacity == 0;
  size_t index = 0;
  char bytes[4];
  for (int count; (count = encodeNextSystemBytes(text, &index, bytes, exact)) != 0;) {
    // A character that does not fit whole is left out whole, and so is everything after it.
    if (!full && written + static_cast<size_t>(count) < capacity) {
      for (int k = 0; k < count; ++k) out[written++] = bytes[k];
    } else {
      full = true;
    }
    needed += static_cast<size_t>(count);
  }
  if (capacity > 0) out[written] = 0;
  return needed;
}

bool pathToSystemBytes(const char16_t *path, char *out) {
  bool exact = true;
  if (copyTextToSystemBytes(path, out, systemPathBytes, &exact) >= systemPathBytes) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (!exact) {
    errno = EILSEQ;
    return false;
  }
  return true;
}

uint32_t copySystemBytesToBuffer(const char *bytes, char16_t *buffer, uint32_t capacity) {
  uint32_t needed = 0;
  const auto *position = reinterpret_cast<const unsigned char *>(bytes);
  while (*position != 0) {
    uint32_t c = 0;
    const int length = validSequence(position, &c);
    char16_t units[2];
    uint32_t count = 1;
    if (length == 0) {
      units[0] = static_cast<char16_t>(0xDC00 + *position);
      ++position;
    } else {
      position += length;
      if (c >= 0x10000) {
        units[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        units[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        count = 2;
      } else {
        units[0] = static_cast<char16_t>(c);
      }
    }
    // Unit by unit, as the cut has always been: a pair may be split at the very end.
    for (uint32_t k = 0; k < count; ++k, ++needed) {
      if (capacity > 0 && needed < capacity - 1) buffer[needed] = units[k];
    }
  }
  if (capacity > 0) buffer[needed < capacity ? needed : capacity - 1] = 0;
  return needed;
}
