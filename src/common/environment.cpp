#include "common/environment.h"

#include <cstdlib>
#include <cstring>

#include "common/fatal.h"
#include "common/text.h"
#include "platform/platform.h"

void appendWidenedText(char16_t *buffer, uint64_t capacity, const char *text) {
  for (const char *byte = text; *byte != 0; ++byte) {
    char16_t unit = 0;
    if (!widenByte(*byte, &unit)) abnormalEnd();
    appendUnit(buffer, capacity, unit);
  }
}

static void convertName(const char *name, char16_t (&wideName)[environmentNameCapacity]) {
  // Appending starts at the text's terminator, so the uninitialised array must first hold an empty
  // string.
  wideName[0] = 0;
  appendWidenedText(wideName, environmentNameCapacity, name);
}

char16_t *getEnvValueWide(const char16_t *name) {
  // Process-wide rather than on the stack: 64 KiB is a large share of a thread's stack on POSIX.
  alignas(pageBufferAlignment) static char16_t value[environmentValueCapacity];
  value[0] = 0;
  const uint32_t length = readEnvironmentVariable(name, value, environmentValueCapacity);
  if (length == 0 || length >= environmentValueCapacity) return nullptr;
  char16_t *copy = static_cast<char16_t *>(malloc((length + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  memcpy(copy, value, (length + 1) * sizeof(char16_t));
  return copy;
}

char16_t *getEnvValue(const char *name) {
  char16_t wideName[environmentNameCapacity];
  convertName(name, wideName);
  return getEnvValueWide(wideName);
}

void setEnvValue(const char *name, const char16_t *value) {
  char16_t wideName[environmentNameCapacity];
  convertName(name, wideName);
  writeEnvironmentVariable(wideName, value);
}

void clearEnvValue(const char *name) {
  char16_t wideName[environmentNameCapacity];
  convertName(name, wideName);
  writeEnvironmentVariable(wideName, nullptr);
}
