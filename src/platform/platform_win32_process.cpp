// Windows: the command line, the child process and console control events.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"
#include "platform/win32_anchor.h"
#include "platform/win32_arguments.h"
#include "platform/win32_job.h"
#include "platform/win32_shell.h"
#include "platform/win32_text.h"

static bool isBlank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

wchar_t **splitProgramAlone(const wchar_t *line) {
  const wchar_t *start = line;
  const wchar_t *end = nullptr;
  if (line[0] == L'"') {
    // Argument zero runs to the next quote, whatever comes before it; only blanks may follow.
    start = line + 1;
    end = wcschr(start, L'"');
    if (end == nullptr) return nullptr;
    for (const wchar_t *rest = end + 1; *rest != 0; ++rest) {
      if (!isBlank(*rest)) return nullptr;
    }
  } else {
    if (line[0] == 0) return nullptr;  // the system gives the module's path for an empty line
    for (end = line; *end != 0; ++end) {
      if (*end <= L' ' || *end == L'"') return nullptr;
    }
  }
  const size_t units = static_cast<size_t>(end - start);
  wchar_t **split = static_cast<wchar_t **>(malloc(2 * sizeof(wchar_t *) + (units + 1) * sizeof(wchar_t)));
  if (split == nullptr) return nullptr;
  wchar_t *program = reinterpret_cast<wchar_t *>(split + 2);
  memcpy(program, start, units * sizeof(wchar_t));
  program[units] = 0;
  split[0] = program;
  split[1] = nullptr;
  return split;
}

char16_t **ownArguments(int *count) {
  // A start without arguments needs no split, and so never loads shell32 for one.
  const wchar_t *line = GetCommandLineW();
  wchar_t **arguments = splitProgramAlone(line);
  if (arguments != nullptr) {
    *count = 1;
  } else {
    arguments = callCommandLineToArgv(line, count);
  }
  return reinterpret_cast<char16_t **>(arguments);
}

const char16_t *originalArgumentZero() {
  // The runtime fills its wide vector only for wide entry points; the launcher's wWinMain is one,
  // a narrow test program is not, and there the shell's split is the closest stand-in.
  if (__wargv != nullptr && __argc > 0 && __wargv[0] != nullptr) return asUtf16(__wargv[0]);
  int count = 0;
  char16_t **arguments = ownArguments(&count);
  return arguments != nullptr && count > 0 ? arguments[0] : u"";
}

char16_t **splitCommandLine(const char16_t *line, int *count) {
  return reinterpret_cast<char16_t **>(callCommandLineToArgv(asWide(line), count));
}

ProcessHandle startChild(AnchoredFolder folder, const char16_t *program, char16_t *commandLine, uint32_t *error) {
  // The program is started by its path; held open without delete sharing from the check to the
  // start, that path names the file the anchored folder holds, which nobody can rename or replace
  // meanwhile.
  HANDLE held = INVALID_HANDLE_VALUE;
  // No program at all (a block without entries) is refused by the system as it always was.
  if (program[0] != 0) {
    if (!isReachedFromAnchor(folder, asWide(program), false)) {
      *error = childNotInAnchoredFolder;
      return nullptr;
    }
    held = CreateFileW(asWide(program), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
      return nullptr;
    }
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!readAttributeTag(held, &tag) || (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      CloseHandle(held);
      *error = childNotInAnchoredFolder;
      return nullptr;
    }
  }
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  // A tied child starts suspended and runs only once it is in the job: no moment, however short,
  // leaves it (or a process it starts) outside.
  const DWORD suspended = childrenAreTied() ? CREATE_SUSPENDED : 0;
  reachTestPoint(TestPoint::childStarting);
  const BOOL started = CreateProcessW(asWide(program), asWide(commandLine), nullptr, nullptr, TRUE,
                                      NORMAL_PRIORITY_CLASS | suspended, nullptr, nullptr, &startup, &process);
  const DWORD failure = GetLastError();
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  if (!started) {
    *error = failure;
    return nullptr;
  }
  tieChildProcess(process.hProcess);
  if (suspended != 0) ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return process.hProcess;
}

ProcessHandle duplicateProcessHandle(ProcessHandle process) {
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return duplicate;
}

bool waitForProcess(ProcessHandle process, uint32_t milliseconds) {
  return WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
}

void waitForChildOrControlEvent(ProcessHandle process) { WaitForSingleObject(process, INFINITE); }

void replaceProcessWithChild(AnchoredFolder, const char16_t *, char16_t *, uint32_t *error) {
  // Windows has no exec: a process cannot become another program.
  *error = 0;
}

bool processExitCode(ProcessHandle process, uint32_t *code) {
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process, &exitCode)) return false;
  *code = exitCode;
  return true;
}

void terminateProcess(ProcessHandle process) { TerminateProcess(process, 0); }

void closeProcess(ProcessHandle process) { CloseHandle(process); }

static bool (*controlHandler)(uint32_t eventType) = nullptr;

static BOOL WINAPI dispatchControlEvent(DWORD eventType) {
  return controlHandler(eventType) ? TRUE : FALSE;
}

bool registerConsoleControlHandler(bool (*handler)(uint32_t eventType)) {
  controlHandler = handler;
  return SetConsoleCtrlHandler(dispatchControlEvent, TRUE) != FALSE;
}

void passOnControlEvent(ProcessHandle, uint32_t) {
  // The console gives each of its processes the event itself.
}
