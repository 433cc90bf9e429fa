/*
 * Reports an error and ends the run. The header, memory and decode errors go to standard output
 * through fatalMessage; the rest go to standard error, with the system's code and text where a
 * code is given. Exits use status 2, except that fatalExpandError ends through abnormalEnd.
 * printSystemError and trimSystemText return to their caller.
 */
#include "common/fatal.h"

#include <cstdio>

#include "platform/platform.h"

void fatalMessage(const char *text) {
  fputs(text, stdout);
  fputs("\n", stdout);
  exitNormally(2);
}

// Cuts line breaks off the end in place, so the closing parenthesis stays on the message's line:
// "Denied.\r\n" with length 9 becomes "Denied.". Breaks inside the text stay.
void trimSystemText(char *text, uint32_t length) {
  for (uint32_t i = length; i > 0; --i) {
    if (text[i - 1] != '\r' && text[i - 1] != '\n') break;
    text[i - 1] = 0;
  }
}

void printSystemError(const char *text, uint32_t code) {
  uint32_t length = 0;
  char *systemText = systemErrorText(code, &length);
  if (systemText == nullptr || length == 0) {
    // The system has no text for this code: print an empty one rather than nothing at all.
    systemText = const_cast<char *>("");
  } else {
    trimSystemText(systemText, length);
  }
  // The cast through int32_t prints the code as signed whatever the width of long: 0xFFFFFFFF
  // appears as -1.
  fprintf(stderr, "%s ([Error %ld] %s)\n", text, static_cast<long>(static_cast<int32_t>(code)), systemText);
  fflush(stderr);
}

void fatalSystemError(const char *text, uint32_t code) {
  printSystemError(text, code);
  exitNormally(2);
}

void fatalHeaderError() { fatalMessage("Error, couldn't find attached data header."); }

void fatalMemoryError() { fatalMessage("Error, couldn't allocate memory."); }

void fatalDecodeError() { fatalMessage("Error, couldn't decode attached data."); }

// Picks up the last system error at the time of the call, so nothing that could change it may run
// between the failure and this call. A caller that must clean up first saves the code and passes
// it to fatalUnpackErrorWithCode.
void fatalUnpackError() { fatalUnpackErrorWithCode(lastSystemError()); }

void fatalUnpackErrorWithCode(uint32_t code) {
  fatalSystemError("Error, couldn't unpack file to target path.", code);
}

void fatalLaunchError(uint32_t code) { fatalSystemError("Error, couldn't launch child", code); }

void fatalCommandLineTooLong() {
  fputs("Error, couldn't launch child (its command line is too long).\n", stderr);
  fflush(stderr);
  exitNormally(2);
}

// Both path messages go out as one sequence of writes on the unbuffered error stream, so nothing of
// another stream comes between their parts.
static void printWithText(const char *before, const char16_t *text, const char *after) {
  fputs(before, stderr);
  writeWideText(stderr, text);
  fputs(after, stderr);
  fflush(stderr);
}

void fatalWriteOpenError(const char16_t *path) {
  printWithText("Error, failed to open '", path, "' for writing.\n");
  exitNormally(2);
}

// The reason completes the phrase "is ..." about folder, which is printed separately from the
// target path.
void fatalUnsafeTargetError(const char16_t *path, const char16_t *folder, const char *reason) {
  fputs("Error, the target folder '", stderr);
  writeWideText(stderr, path);
  fputs("' is not safe to use ('", stderr);
  writeWideText(stderr, folder);
  fprintf(stderr, "' is %s).\n", reason);
  fflush(stderr);
  exitNormally(2);
}

void fatalNoExecLaunchError(const char16_t *program) {
  printWithText("Error, couldn't launch child ('", program,
                "' lies on a file system that does not allow running programs (noexec); point "
                "XDG_CACHE_HOME or the target spec elsewhere).\n");
  exitNormally(2);
}

void fatalExpandError(const char16_t *spec) {
  printWithText("Error, couldn't runtime expand spec '", spec, "'.\n");
  abnormalEnd();
}

void abnormalEnd() { exitImmediately(); }
