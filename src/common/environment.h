// Reading, setting and clearing variables of the launcher's own environment, which the child inherits.
#pragma once

#include <cstdint>

constexpr uint32_t environmentNameCapacity = 40;
constexpr uint32_t environmentValueCapacity = 32768;

// Returns a heap copy of the variable's value, or null when it is missing, empty or too long.
char16_t *getEnvValue(const char *name);

// Same as getEnvValue for a UTF-16 name.
char16_t *getEnvValueWide(const char16_t *name);

// Sets or replaces the variable; a failure is not reported.
void setEnvValue(const char *name, const char16_t *value);

// Removes the variable; a missing variable or a failure is not reported.
void clearEnvValue(const char *name);

// Appends a byte string to the UTF-16 text in buffer, one byte per unit by the runtime's locale;
// a byte that does not give exactly one unit, or text beyond capacity, ends the run at once.
void appendWidenedText(char16_t *buffer, uint64_t capacity, const char *text);
