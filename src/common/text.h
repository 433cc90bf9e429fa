// Bounded UTF-16 text operations over fixed buffers. Every copy checks the room before each unit;
// a text that would not fit ends the run at once without a message.
#pragma once

#include <cstdint>

// Returns the number of units before the terminating zero.
uint64_t textLength(const char16_t *text);

// Copies source into destination (capacity units, terminator included); overflow ends the run.
void copyText(char16_t *destination, uint64_t capacity, const char16_t *source);

// Appends source to the text in destination; overflow ends the run.
void appendText(char16_t *destination, uint64_t capacity, const char16_t *source);

// Appends one unit to the text in destination; overflow ends the run.
void appendUnit(char16_t *destination, uint64_t capacity, char16_t unit);

// Appends the decimal digits of value to the text in destination; overflow ends the run.
void appendDecimal(char16_t *destination, uint64_t capacity, uint32_t value);

// Returns true when both texts have the same units over their whole length.
bool textsEqual(const char16_t *a, const char16_t *b);
