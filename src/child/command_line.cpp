#include "child/command_line.h"

#include "common/fatal.h"
#include "common/run_paths.h"
#include "common/text.h"
#include "data/build_data.h"
#include "data/launcher_region.h"
#include "platform/platform.h"

alignas(pageBufferAlignment) char16_t childCommandLine[commandLineCapacity];

alignas(pageBufferAlignment) char16_t ownProgramPath[ownProgramPathCapacity];

const char16_t *getOwnProgramPath() {
  if (ownProgramPath[0] == 0) moduleFilePath(ownProgramPath, ownProgramPathCapacity);
  return ownProgramPath;
}

// A line that does not fit its buffer: reported where the platform reports it, else the
// immediate abnormal end.
[[noreturn]] static void endForLongLine() {
  if (reportsLongCommandLine) fatalCommandLineTooLong();
  abnormalEnd();
}

// Tracks the end of the line so each append checks the room without rescanning the whole line.
struct LineWriter {
  char16_t *line;
  uint64_t capacity;
  uint64_t length;
};

// Appends count units; a line whose content would exceed capacity - 1 units ends the run.
static void appendUnits(LineWriter *writer, const char16_t *units, uint64_t count) {
  if (writer->length + count + 1 > writer->capacity) endForLongLine();
  for (uint64_t i = 0; i < count; ++i) writer->line[writer->length + i] = units[i];
  writer->length += count;
  writer->line[writer->length] = 0;
}

static void appendRepeated(LineWriter *writer, char16_t unit, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) appendUnits(writer, &unit, 1);
}

// Carriage return is deliberately absent: the splitting rules do not treat it as a separator.
// An empty argument is quoted too: written as nothing it would vanish, and every argument behind
// it would move up one place in the child.
static bool needsQuotes(const char16_t *argument) {
  if (argument[0] == 0) return true;
  for (const char16_t *unit = argument; *unit != 0; ++unit) {
    switch (*unit) {
      case u' ':
      case u'\t':
      case u'\n':
      case u'\v':
      case u'"':
        return true;
      default:
        break;
    }
  }
  return false;
}

// Backslashes only escape when a quote follows them, so only those runs (and the run before the
// closing quote) are doubled.
static void appendQuotedArgument(LineWriter *writer, const char16_t *argument) {
  appendRepeated(writer, u'"', 1);
  const char16_t *position = argument;
  for (;;) {
    uint64_t backslashes = 0;
    while (position[backslashes] == u'\\') ++backslashes;
    const char16_t next = position[backslashes];
    if (next == 0) {
      appendRepeated(writer, u'\\', 2 * backslashes);
      break;
    }
    appendRepeated(writer, u'\\', next == u'"' ? 2 * backslashes + 1 : backslashes);
    appendUnits(writer, &next, 1);
    position += backslashes + 1;
  }
  appendRepeated(writer, u'"', 1);
}

void appendQuotedArguments(char16_t *line, uint64_t capacity, char16_t *const *arguments, int count) {
  if (capacity == 0) endForLongLine();
  LineWriter writer{line, capacity, textLength(line)};
  if (writer.length + 1 > capacity) endForLongLine();
  for (int index = 0; index < count; ++index) {
    if (index > 0) appendRepeated(&writer, u' ', 1);
    const char16_t *argument = arguments[index];
    if (needsQuotes(argument)) {
      appendQuotedArgument(&writer, argument);
    } else {
      appendUnits(&writer, argument, textLength(argument));
    }
  }
}

// Appends the blank that parts arguments.
static void appendBlank(char16_t *line, uint64_t capacity) {
  LineWriter writer{line, capacity, textLength(line)};
  appendRepeated(&writer, u' ', 1);
}

// One fixed argument with each {TARGET_DIR} written out, quoted as a whole afterwards; a static
// buffer, touched only by launchers that carry fixed arguments. What does not fit here would not
// fit the line either.
alignas(pageBufferAlignment) static char16_t expandedArgument[commandLineCapacity];

// Writes text into expandedArgument with every {TARGET_DIR} replaced by targetDirectory.
static void expandFixedArgument(const char16_t *text) {
  const uint64_t placeholderUnits = sizeof targetDirPlaceholder / sizeof targetDirPlaceholder[0] - 1;
  LineWriter writer{expandedArgument, commandLineCapacity, 0};
  expandedArgument[0] = 0;
  for (const char16_t *unit = text; *unit != 0;) {
    uint64_t matched = 0;
    while (matched < placeholderUnits && unit[matched] == targetDirPlaceholder[matched]) ++matched;
    if (matched == placeholderUnits) {
      appendUnits(&writer, targetDirectory, textLength(targetDirectory));
      unit += placeholderUnits;
    } else {
      appendUnits(&writer, unit, 1);
      ++unit;
    }
  }
}

void appendFixedArguments(char16_t *line, uint64_t capacity, const char16_t *texts, uint32_t units) {
  for (uint32_t at = 0; at < units; at += static_cast<uint32_t>(textLength(texts + at)) + 1) {
    expandFixedArgument(texts + at);
    char16_t *expanded[1] = {expandedArgument};
    appendBlank(line, capacity);
    appendQuotedArguments(line, capacity, expanded, 1);
  }
}

void buildChildCommandLine() {
  int count = 0;
  char16_t **arguments = ownArguments(&count);
  if (arguments == nullptr) abnormalEnd();
  childCommandLine[0] = 0;
  if (getOwnProgramPath()[0] == 0) abnormalEnd();
  // A POSIX program may be started with no argument at all; the child still gets argument zero.
  char16_t *onlyModule[1] = {ownProgramPath};
  if (count < 1) {
    arguments = onlyModule;
    count = 1;
  }
  arguments[0] = ownProgramPath;
  // Argument zero, the fixed arguments, then the caller's own: without fixed arguments the line is
  // the one the caller's arguments alone give.
  appendQuotedArguments(childCommandLine, commandLineCapacity, arguments, 1);
  appendFixedArguments(childCommandLine, commandLineCapacity, buildFixedArguments, buildFixedArgumentUnits);
  if (count > 1) {
    appendBlank(childCommandLine, commandLineCapacity);
    appendQuotedArguments(childCommandLine, commandLineCapacity, arguments + 1, count - 1);
  }
}
