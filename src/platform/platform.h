// Every operating-system operation the launcher uses, declared once.
//
// platform_win32*.cpp define them with the Windows calls; platform_posix*.cpp define them for Linux
// with stand-ins that behave the way the launcher expects of the Windows call. The launcher modules
// above this layer contain no system conditionals.
//
// Text is UTF-16 (char16_t) on both systems, so every capacity counts the same units everywhere.
// Capacities are in units and include the terminating zero.
#pragma once

#include <cstdint>
#include <cstdio>

#ifdef _WIN32
constexpr char16_t pathSeparator = u'\\';
#else
constexpr char16_t pathSeparator = u'/';
#endif

// ---- process, run and ending ----------------------------------------------------------------

// Takes the current directory out of the DLL search order; the result is ignored by design.
void removeCurrentDirectoryFromDllSearch();

// Returns the running process's id.
uint32_t currentProcessId();

// Ends the process through the runtime's normal exit (exit handlers run, streams are flushed).
[[noreturn]] void exitNormally(uint32_t status);

// Ends the process at once with status 3: no message, no exit handlers, no stream flushing.
[[noreturn]] void exitImmediately();

// Returns the calling thread's last system error code (GetLastError, errno).
uint32_t lastSystemError();

// Returns the system's text for an error code, allocated for this request and never freed, with its
// length in *length; returns null with *length 0 when the system has no text.
char *systemErrorText(uint32_t code, uint32_t *length);

// Writes a UTF-16 text to a narrow stream (the runtime's conversion on Windows, UTF-8 on POSIX).
void writeWideText(FILE *stream, const char16_t *text);

// Converts one byte by the runtime's default locale; returns false unless it gives exactly one unit.
bool widenByte(char byte, char16_t *unit);

// Returns true when the character is in the runtime's wide-character digit class.
bool isWideDigit(char16_t unit);

// ---- environment ----------------------------------------------------------------------------

// Reads a variable into buffer: returns the units stored without terminator, 0 when it is missing,
// empty or the read fails, or the units needed (terminator included) when capacity is too small.
uint32_t readEnvironmentVariable(const char16_t *name, char16_t *buffer, uint32_t capacity);

// Sets a variable, or removes it when value is null; returns false when the system refuses.
bool writeEnvironmentVariable(const char16_t *name, const char16_t *value);

// ---- paths and folders ----------------------------------------------------------------------

// Writes the full path of path into out: returns its length without terminator, the units needed
// when capacity is too small, or 0 on failure (an empty path fails).
uint32_t fullPathOf(const char16_t *path, char16_t *out, uint32_t capacity);

// Writes the temporary-files folder (with a trailing separator) into buffer, cut to capacity; returns
// its length, or the units needed when it does not fit, or 0 on failure.
uint32_t tempFolderPath(char16_t *buffer, uint32_t capacity);

// Writes the running executable's full path into buffer, cut to capacity - 1 units when longer;
// returns the units written without terminator, 0 on failure.
uint32_t moduleFilePath(char16_t *buffer, uint32_t capacity);

constexpr int shellFolderProfile = 40;         // the user's profile folder (CSIDL_PROFILE)
constexpr int shellFolderLocalAppData = 28;    // local application data (CSIDL_LOCAL_APPDATA)
constexpr uint32_t shellFolderCapacity = 260;  // MAX_PATH

// Writes a shell folder's path into buffer (shellFolderCapacity units); returns false when the
// folder cannot be had, leaving buffer unchanged.
bool shellFolderPath(int folderId, char16_t *buffer);

// Returns true when path is a drive designator (a letter and a colon); never on POSIX.
bool isDriveDesignator(const char16_t *path);

// Tells the system that these read-only pages of the launcher's image will not be read again,
// so it may drop them from the process's memory; reading them later still works. start and
// length are multiples of imageReleaseGranularity.
void releaseImagePages(const void *start, uint64_t length);

constexpr uint64_t imageReleaseGranularity = 65536;  // a multiple of every page size in use

// ---- time -----------------------------------------------------------------------------------

// Returns the system time as a count of 100 ns intervals since 1601-01-01 UTC.
int64_t systemTimeAsFileTime();

// Returns a high-resolution monotonic counter reading.
int64_t performanceCounter();

// ---- files and directories ------------------------------------------------------------------

using FileHandle = void *;  // null when nothing is open

// Opens an existing file for reading with read, write and delete sharing; null on failure.
FileHandle openExistingFileForReading(const char16_t *path);

// Returns the file's size in bytes; fileSizeUnknown when it cannot be had.
uint64_t fileSize(FileHandle file);

constexpr uint64_t fileSizeUnknown = UINT64_MAX;

// Maps the whole file read-only and returns the view, with the number of bytes mapped in *length;
// null on failure (an empty file fails). *mapping receives what unmapFileView needs. Safe to call
// on several threads at once.
const unsigned char *mapFileView(FileHandle file, void **mapping, uint64_t *length);

// Unmaps the view and closes the mapping made by mapFileView.
void unmapFileView(const unsigned char *view, void *mapping);

// Tells the system that these pages of a view will not be read again, so they leave the process's
// memory (the file's pages stay cached); reading them later still works. start lies in a view at
// an offset that is a multiple of imageReleaseGranularity.
void releaseViewPages(const unsigned char *start, uint64_t length);

// Creates or truncates a file for writing, sharing writing only; null on failure.
FileHandle createOutputFile(const char16_t *path);

// Writes count bytes; returns false when the write fails (lastSystemError tells why).
bool writeToFile(FileHandle file, const void *data, uint32_t count);

// Closes a file opened by this layer.
void closeFile(FileHandle file);

enum class DirectoryResult { created, alreadyExists, failed };

// Creates one directory; alreadyExists when the name exists already (also as a file).
DirectoryResult createDirectory(const char16_t *path);

// ---- threads ---------------------------------------------------------------------------------

using ThreadHandle = void *;  // null when no thread was started

// Starts routine(argument) on a new thread; null when the system refuses.
ThreadHandle startThread(void (*routine)(void *), void *argument);

// Waits for the thread to end and releases it.
void joinThread(ThreadHandle thread);

// Returns the number of processors this process may run on, at least 1.
uint32_t processorCount();

// ---- command line and child process ---------------------------------------------------------

// Returns the launcher's own arguments split by the Windows rules, count in *count; null on failure.
char16_t **ownArguments(int *count);

// Returns the launcher's argument zero exactly as the runtime's start-up split it.
const char16_t *originalArgumentZero();

// Splits a command line by the rules of CommandLineToArgvW; returns the array (count in *count),
// allocated and never freed, or null when memory runs out.
char16_t **splitCommandLine(const char16_t *line, int *count);

using ProcessHandle = void *;  // null when there is no process

// Starts program with commandLine (which the call may modify), the launcher's standard handles,
// environment and current directory; returns the process or null with the system error in *error.
ProcessHandle startChild(const char16_t *program, char16_t *commandLine, uint32_t *error);

// Returns a second handle to the same process, closed separately; null on failure.
ProcessHandle duplicateProcessHandle(ProcessHandle process);

// Waits for the process to end, at most milliseconds (0xFFFFFFFF: no limit); true when it ended,
// false on time-out or failure.
bool waitForProcess(ProcessHandle process, uint32_t milliseconds);

constexpr uint32_t waitForever = 0xFFFFFFFFu;

// Reads the ended process's exit code (128 + signal for a POSIX child ended by a signal); false
// when it cannot be read.
bool processExitCode(ProcessHandle process, uint32_t *code);

// Ends the process with exit code 0 (SIGKILL on POSIX); the result is not reported.
void terminateProcess(ProcessHandle process);

// Releases the handle.
void closeProcess(ProcessHandle process);

// Console control event types handed to the handler (POSIX signals map onto them).
constexpr uint32_t controlEventCtrlC = 0;
constexpr uint32_t controlEventBreak = 1;
constexpr uint32_t controlEventClose = 2;
constexpr uint32_t controlEventLogoff = 5;
constexpr uint32_t controlEventShutdown = 6;

// Registers the handler for console control events (on POSIX: SIGINT, SIGQUIT, SIGHUP, SIGTERM on
// a thread of their own, each followed by the signal's default action); false on failure.
bool registerConsoleControlHandler(bool (*handler)(uint32_t eventType));
