// POSIX: the process's own arguments stand for the Windows command line, and command lines are
// split by the same rules as CommandLineToArgvW, so quoting behaves alike on both systems.
#include "platform/posix_arguments.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_text.h"

static int keptCount = 0;
static char **keptArguments = nullptr;

void keepProcessArguments(int argc, char **argv) {
  keptCount = argc;
  keptArguments = argv;
}

// Every array handed out, each block linked to the one before, so all stay reachable until the
// process ends, as the shell's arrays do on Windows.
static void *lastArgumentBlock = nullptr;

// Copies the texts into one allocation that is never released.
static char16_t **makeArgumentArray(const std::vector<std::u16string> &texts) {
  size_t units = 0;
  for (const std::u16string &text : texts) units += text.size() + 1;
  const size_t headerBytes = sizeof(void *);
  const size_t pointerBytes = (texts.size() + 1) * sizeof(char16_t *);
  void *block = malloc(headerBytes + pointerBytes + units * sizeof(char16_t));
  if (block == nullptr) return nullptr;
  *static_cast<void **>(block) = lastArgumentBlock;
  lastArgumentBlock = block;
  char16_t **array = reinterpret_cast<char16_t **>(static_cast<char *>(block) + headerBytes);
  char16_t *storage = reinterpret_cast<char16_t *>(static_cast<char *>(block) + headerBytes + pointerBytes);
  for (size_t i = 0; i < texts.size(); ++i) {
    array[i] = storage;
    memcpy(storage, texts[i].c_str(), (texts[i].size() + 1) * sizeof(char16_t));
    storage += texts[i].size() + 1;
  }
  array[texts.size()] = nullptr;
  return array;
}

char16_t **ownArguments(int *count) {
  *count = 0;
  if (keptArguments == nullptr) return nullptr;
  std::vector<std::u16string> texts(static_cast<size_t>(keptCount));
  for (int i = 0; i < keptCount; ++i) systemBytesToText(keptArguments[i], &texts[static_cast<size_t>(i)]);
  char16_t **array = makeArgumentArray(texts);
  if (array != nullptr) *count = keptCount;
  return array;
}

const char16_t *originalArgumentZero() {
  static std::u16string argumentZero;
  if (keptArguments == nullptr || keptCount < 1 || keptArguments[0] == nullptr) {
    argumentZero.clear();
  } else {
    systemBytesToText(keptArguments[0], &argumentZero);
  }
  return argumentZero.c_str();
}

static bool isBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

// Argument zero is a program path: it ends at the first blank, or at the closing quote when it
// starts with one. Unquoted, backslashes mean nothing in it. Quoted, a run of backslashes before a
// quote is halved and an odd run makes the quote literal, as in the other arguments. A Windows
// program path holds no quote and never ends in a backslash, so no line written for one splits
// differently; a Linux path may do both, and the quoting the launcher writes gives it back whole.
static const char16_t *splitArgumentZero(const char16_t *position, std::u16string *argument) {
  if (*position == u'"') {
    ++position;
    for (;;) {
      size_t backslashes = 0;
      while (position[backslashes] == u'\\') ++backslashes;
      const char16_t next = position[backslashes];
      if (next != u'"') {
        argument->append(backslashes, u'\\');
        position += backslashes;
        if (next == 0) break;
        argument->push_back(next);
        ++position;
        continue;
      }
      argument->append(backslashes / 2, u'\\');
      position += backslashes + 1;
      if (backslashes % 2 == 0) break;
      argument->push_back(u'"');
    }
  } else {
    while (*position != 0 && !isBlank(*position)) argument->push_back(*position++);
  }
  return position;
}

char16_t **splitCommandLine(const char16_t *line, int *count) {
  *count = 0;
  std::vector<std::u16string> arguments;
  if (line[0] == 0) {
    // An empty line stands for the running program alone.
    char16_t path[4096];
    if (moduleFilePath(path, 4096) == 0) path[0] = 0;
    arguments.emplace_back(path);
  } else {
    arguments.emplace_back();
    const char16_t *position = splitArgumentZero(line, &arguments.back());
    while (isBlank(*position)) ++position;
    // quotes counts the quote characters of the current run: odd while inside quotes; a third
    // quote in a row stands for a literal quote and leaves the quoted part.
    int quotes = 0;
    size_t backslashes = 0;
    bool inArgument = false;
    std::u16string current;
    while (*position != 0) {
      const char16_t unit = *position;
      if (isBlank(unit) && quotes == 0) {
        current.append(backslashes, u'\\');
        arguments.push_back(current);
        current.clear();
        backslashes = 0;
        inArgument = false;
        while (isBlank(*position)) ++position;
        continue;
      }
      inArgument = true;
      ++position;
      if (unit == u'\\') {
        ++backslashes;
        continue;
      }
      if (unit != u'"') {
        current.append(backslashes, u'\\');
        backslashes = 0;
        current.push_back(unit);
        continue;
      }
      current.append(backslashes / 2, u'\\');
      const bool escaped = backslashes % 2 == 1;
      backslashes = 0;
      if (escaped) {
        current.push_back(u'"');
        continue;
      }
      ++quotes;
      while (*position == u'"') {
        ++position;
        if (++quotes == 3) {
          current.push_back(u'"');
          quotes = 0;
        }
      }
      if (quotes == 2) quotes = 0;
    }
    if (inArgument) {
      current.append(backslashes, u'\\');
      arguments.push_back(current);
    }
  }
  char16_t **array = makeArgumentArray(arguments);
  if (array != nullptr) *count = static_cast<int>(arguments.size());
  return array;
}
