#include "pathspec/run_shared.h"

#include <cstdio>
#include <cstdlib>

#include "common/environment.h"
#include "common/fatal.h"
#include "platform/platform.h"

// Room for any 64-bit number in decimal with its sign, and for an 11-character name.
constexpr uint64_t numberTextCapacity = 128;

static const char *variableNameOf(RunSharedValue which) {
  switch (which) {
    case RunSharedValue::pid: return "ORVIKA_ONEFILE_PARENT";
    case RunSharedValue::time: return "ORVIKA_ONEFILE_START";
    case RunSharedValue::timeMicroseconds: return "ORVIKA_ONEFILE_TIME_US";
    case RunSharedValue::random: break;
  }
  return "ORVIKA_ONEFILE_RANDOM";
}

// Returns a heap copy of a narrow ASCII text widened unit by unit; no memory ends the run.
static char16_t *widenToHeap(const char *text) {
  char16_t *copy = static_cast<char16_t *>(malloc(numberTextCapacity * sizeof(char16_t)));
  if (copy == nullptr) abnormalEnd();
  copy[0] = 0;
  appendWidenedText(copy, numberTextCapacity, text);
  return copy;
}

// The child's copy of PID must be this process's id or the launcher's; anything else means the
// environment was tampered with and no directory derived from it can be trusted.
static void checkProcessIdText(const char16_t *value) {
  for (const char16_t *unit = value; *unit != 0; ++unit) {
    if (!isWideDigit(*unit)) abnormalEnd();
  }
}

char16_t *timeMicrosecondsText(int64_t fileTime) {
  char narrow[numberTextCapacity];
  snprintf(narrow, sizeof narrow, "%06ld", static_cast<long>((fileTime / 10) % 1000000));
  return widenToHeap(narrow);
}

static char16_t *computeValue(RunSharedValue which) {
  char narrow[numberTextCapacity];
  switch (which) {
    case RunSharedValue::pid:
      snprintf(narrow, sizeof narrow, "%ld", static_cast<long>(currentProcessId()));
      return widenToHeap(narrow);
    case RunSharedValue::time:
      snprintf(narrow, sizeof narrow, "%lld", static_cast<long long>(systemTimeAsFileTime()));
      return widenToHeap(narrow);
    case RunSharedValue::timeMicroseconds:
      // A reading of its own: TIME_US need not be the sub-second part of TIME.
      return timeMicrosecondsText(systemTimeAsFileTime());
    case RunSharedValue::random: break;
  }
  char16_t *name = static_cast<char16_t *>(malloc((randomNameLength + 1) * sizeof(char16_t)));
  if (name == nullptr) abnormalEnd();
  makeRandomName(name);
  return name;
}

char16_t *getRunSharedValue(RunSharedValue which) {
  const char *variable = variableNameOf(which);
  char16_t *value = getEnvValue(variable);
  if (value != nullptr) {
    if (which == RunSharedValue::pid) checkProcessIdText(value);
    return value;
  }
  value = computeValue(which);
  // The main sequence publishes PID itself; the other three are stored on first use so that every
  // later expansion in this process, and the child, get the same text.
  if (which != RunSharedValue::pid) setEnvValue(variable, value);
  return value;
}

static const char16_t randomNameAlphabet[] =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void randomNameBytesFromSeed(uint32_t seed, unsigned char bytes[randomNameByteCount]) {
  uint32_t x = seed == 0 ? 1 : seed;
  for (int i = 0; i < randomNameByteCount; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<unsigned char>(x & 0xFF);
  }
}

void makeRandomNameFromSeed(uint32_t seed, char16_t name[randomNameLength + 1]) {
  unsigned char bytes[randomNameByteCount];
  randomNameBytesFromSeed(seed, bytes);
  const unsigned indexes[randomNameLength] = {
      static_cast<unsigned>(bytes[0] >> 2),
      static_cast<unsigned>(((bytes[0] & 3) << 4) | (bytes[1] >> 4)),
      static_cast<unsigned>(((bytes[1] & 15) << 2) | (bytes[2] >> 6)),
      static_cast<unsigned>(bytes[2] & 63),
      static_cast<unsigned>(bytes[3] >> 2),
      static_cast<unsigned>(((bytes[3] & 3) << 4) | (bytes[4] >> 4)),
      static_cast<unsigned>(((bytes[4] & 15) << 2) | (bytes[5] >> 6)),
      static_cast<unsigned>(bytes[5] & 63),
      static_cast<unsigned>(bytes[6] >> 2),
      static_cast<unsigned>(((bytes[6] & 3) << 4) | (bytes[7] >> 4)),
      static_cast<unsigned>((bytes[7] & 15) << 2),
  };
  for (int i = 0; i < randomNameLength; ++i) name[i] = randomNameAlphabet[indexes[i]];
  name[randomNameLength] = 0;
}

void makeRandomName(char16_t name[randomNameLength + 1]) {
  // volatile keeps q in memory, so its address (a stack location of this thread) is a real one.
  volatile int64_t q = performanceCounter();
  const uint64_t counter = static_cast<uint64_t>(q);
  const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&q));
  const uint32_t seed = static_cast<uint32_t>(counter) ^ static_cast<uint32_t>(counter >> 32) ^
                        currentProcessId() ^ static_cast<uint32_t>(address) ^
                        static_cast<uint32_t>(address >> 32);
  makeRandomNameFromSeed(seed, name);
}
