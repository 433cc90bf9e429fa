/*
 * The writers here all end in appendText, which scans for the end of the destination, so a
 * destination must already hold a terminated text; copyText makes that true by emptying it first.
 */
#include "common/text.h"

#include "common/fatal.h"

uint64_t textLength(const char16_t *text) {
  uint64_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

void appendText(char16_t *destination, uint64_t capacity, const char16_t *source) {
  uint64_t end = textLength(destination);
  for (uint64_t i = 0; source[i] != 0; ++i, ++end) {
    // Needs room for this unit and the terminator: with capacity 16, index 14 is the last that
    // takes a unit.
    if (end + 2 > capacity) abnormalEnd();
    destination[end] = source[i];
  }
  if (end + 1 > capacity) abnormalEnd();
  destination[end] = 0;
}

void copyText(char16_t *destination, uint64_t capacity, const char16_t *source) {
  if (capacity == 0) abnormalEnd();
  destination[0] = 0;
  appendText(destination, capacity, source);
}

void appendUnit(char16_t *destination, uint64_t capacity, char16_t unit) {
  const char16_t text[2] = {unit, 0};
  appendText(destination, capacity, text);
}

void appendDecimal(char16_t *destination, uint64_t capacity, uint32_t value) {
  // The largest value, 4294967295, has ten digits; they are gathered last first, and zero still
  // gives one.
  char16_t digits[11];
  uint32_t count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) appendUnit(destination, capacity, digits[--count]);
}

bool textsEqual(const char16_t *a, const char16_t *b) {
  uint64_t i = 0;
  while (a[i] != 0 && a[i] == b[i]) ++i;
  return a[i] == b[i];
}
