// POSIX: the environment as the launcher reads and changes it. Every start sets and clears a few
// variables before its child starts; the variables' array and the texts set are lasting blocks
// (posix_lasting.h), so those changes take nothing from the C library's heap. An environment too
// large for them is left to the C library's setenv, as it always was.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix_lasting.h"
#include "platform/posix_text.h"

extern char **environ;

namespace {

// Room for the variables a start adds to those it was given.
constexpr size_t addedVariablesMax = 16;

// The array and how many variables it has room for; its end is found by its null each time, so
// the library's unsetenv may take variables out of it in place.
char **ownVariables = nullptr;
size_t variableRoom = 0;
// Once the C library's calls have replaced or moved the array, every later change is theirs too.
// A text set before stays where it is: the library's array may still point to it.
bool leftToLibrary = false;

// Makes environ the launcher's own array; false when it is the library's.
bool holdEnvironment() {
  if (leftToLibrary) return false;
  if (ownVariables != nullptr) {
    leftToLibrary = environ != ownVariables;
    return !leftToLibrary;
  }
  size_t count = 0;
  while (environ != nullptr && environ[count] != nullptr) ++count;
  const size_t room = count + addedVariablesMax;
  auto **variables = static_cast<char **>(takeLastingBlock((room + 1) * sizeof(char *)));
  if (variables == nullptr) {
    leftToLibrary = true;
    return false;
  }
  for (size_t i = 0; i < count; ++i) variables[i] = environ[i];
  variables[count] = nullptr;
  ownVariables = variables;
  variableRoom = room;
  environ = ownVariables;
  return true;
}

bool isVariableNamed(const char *variable, const char *name, size_t length) {
  return strncmp(variable, name, length) == 0 && variable[length] == '=';
}

// Removes every variable of that name, as unsetenv does.
void removeVariables(const char *name, size_t length) {
  size_t kept = 0;
  for (size_t i = 0; ownVariables[i] != nullptr; ++i) {
    if (!isVariableNamed(ownVariables[i], name, length)) ownVariables[kept++] = ownVariables[i];
  }
  ownVariables[kept] = nullptr;
}

enum class Change { made, refused, leftToLibrary };

// Sets (value) or clears (no value) the variable in the launcher's array: "name=value" takes the
// place of the first variable of that name, as setenv does.
Change changeVariable(const char16_t *name, const char16_t *value) {
  if (!holdEnvironment()) return Change::leftToLibrary;
  bool exact = true;
  const size_t nameLength = copyTextToSystemBytes(name, nullptr, 0, &exact);
  // What setenv and unsetenv refuse, and a unit that stands for no byte.
  if (!exact || nameLength == 0) return Change::refused;
  const size_t valueLength = value == nullptr ? 0 : copyTextToSystemBytes(value, nullptr, 0, &exact);
  if (!exact) return Change::refused;
  if (value == nullptr) {
    // Clearing needs the name only for the comparison.
    char nameBytes[256];
    if (nameLength + 1 > sizeof nameBytes) return Change::leftToLibrary;
    copyTextToSystemBytes(name, nameBytes, sizeof nameBytes, &exact);
    if (memchr(nameBytes, '=', nameLength) != nullptr) return Change::refused;
    removeVariables(nameBytes, nameLength);
    return Change::made;
  }
  char *text = static_cast<char *>(takeLastingBlock(nameLength + 1 + valueLength + 1));
  if (text == nullptr) return Change::leftToLibrary;
  copyTextToSystemBytes(name, text, nameLength + 1, &exact);
  if (memchr(text, '=', nameLength) != nullptr) return Change::refused;
  text[nameLength] = '=';
  copyTextToSystemBytes(value, text + nameLength + 1, valueLength + 1, &exact);
  size_t at = 0;
  while (ownVariables[at] != nullptr && !isVariableNamed(ownVariables[at], text, nameLength)) ++at;
  if (ownVariables[at] == nullptr) {
    if (at == variableRoom) return Change::leftToLibrary;
    ownVariables[at + 1] = nullptr;
  }
  ownVariables[at] = text;
  return Change::made;
}

// The text as system bytes in a new allocation (free it); null when a unit stands for no byte.
char *newSystemBytes(const char16_t *text) {
  bool exact = true;
  const size_t needed = copyTextToSystemBytes(text, nullptr, 0, &exact);
  if (!exact) return nullptr;
  char *bytes = static_cast<char *>(malloc(needed + 1));
  if (bytes != nullptr) copyTextToSystemBytes(text, bytes, needed + 1, &exact);
  return bytes;
}

}  // namespace

uint32_t readEnvironmentVariable(const char16_t *name, char16_t *buffer, uint32_t capacity) {
  char *narrowName = newSystemBytes(name);
  if (narrowName == nullptr) return 0;
  const char *value = getenv(narrowName);
  free(narrowName);
  if (value == nullptr) return 0;
  const uint32_t needed = copySystemBytesToBuffer(value, buffer, capacity);
  return needed < capacity ? needed : needed + 1;
}

bool writeEnvironmentVariable(const char16_t *name, const char16_t *value) {
  switch (changeVariable(name, value)) {
    case Change::made: return true;
    case Change::refused: return false;
    case Change::leftToLibrary: break;
  }
  // The library's calls may move the variables in the launcher's array as well.
  leftToLibrary = true;
  char *narrowName = newSystemBytes(name);
  if (narrowName == nullptr) return false;
  bool written = false;
  if (value == nullptr) {
    written = unsetenv(narrowName) == 0;
  } else {
    char *narrowValue = newSystemBytes(value);
    written = narrowValue != nullptr && setenv(narrowName, narrowValue, 1) == 0;
    free(narrowValue);
  }
  free(narrowName);
  return written;
}
