// Values that stay the same for one run and its child, shared through the environment.
#pragma once

#include <cstdint>

enum class RunSharedValue { pid, time, timeMicroseconds, random };

// Returns the value's text (heap, caller's); an invalid ORVIKA_ONEFILE_PARENT ends the run.
char16_t *getRunSharedValue(RunSharedValue which);

// Returns the text of TIME_US for a clock reading in 100 ns units (heap, caller's): the
// microsecond within its second, always six digits with leading zeros; no memory ends the run.
char16_t *timeMicrosecondsText(int64_t fileTime);

constexpr int randomNameLength = 11;
constexpr int randomNameByteCount = 8;

// Writes an 11-character random name and a terminator into name, seeded from the clock and process.
void makeRandomName(char16_t name[randomNameLength + 1]);

// Writes the 11-character name that the given seed yields (a seed of 0 acts as 1).
void makeRandomNameFromSeed(uint32_t seed, char16_t name[randomNameLength + 1]);

// Writes the eight generator bytes that the given seed yields, which the name encodes (0 acts as 1).
void randomNameBytesFromSeed(uint32_t seed, unsigned char bytes[randomNameByteCount]);
