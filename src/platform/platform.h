// Every operating-system operation the launcher uses, declared once.
//
// platform_win32*.cpp define them with the Windows calls; platform_posix*.cpp define them for Linux
// with stand-ins that behave the way the launcher expects of the Windows call. The launcher modules
// above this layer contain no system conditionals.
//
// Text is UTF-16 (char16_t) on both systems, so every capacity counts the same units everywhere.
// Capacities are in units and include the terminating zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
constexpr char16_t pathSeparator = u'\\';
#else
constexpr char16_t pathSeparator = u'/';
#endif

// A page of memory. Large process-wide buffers start on a page of their own: a start uses only
// their first bytes, which then lie on one page, and the small variables are packed together
// rather than spread between the buffers (each page a start touches costs a fault).
constexpr uint32_t memoryPageBytes = 4096;

// The alignment those buffers are declared with. The sanitizer build leaves the page out:
// AddressSanitizer guards no global aligned beyond its redzone, and there an overrun of a fixed
// buffer must be seen.
#ifdef LAUNCHER_SANITIZED
constexpr size_t pageBufferAlignment = alignof(std::max_align_t);
#else
constexpr size_t pageBufferAlignment = memoryPageBytes;
#endif

// ---- process, run and ending ----------------------------------------------------------------

// Takes the current directory out of the DLL search order; the result is ignored by design.
void removeCurrentDirectoryFromDllSearch();

enum class TestPoint { targetChecked, childStarting, folderStepMissing };

// A moment a test may act in: right after the target folder's first check, right before the
// child starts (or the launcher becomes it), and (POSIX) when a walk that may make folders finds
// one on the way missing, before it looks again. Nothing happens there in a launcher; a test image
// links a definition of its own (on POSIX, in place of platform_posix_test_points.cpp).
void reachTestPoint(TestPoint point);

// Returns the running process's id.
uint32_t currentProcessId();

// Ends the process through the runtime's normal exit (exit handlers run, streams are flushed).
[[noreturn]] void exitNormally(uint32_t status);

// Ends the process at once with status 3: no message, no exit handlers, no stream flushing.
[[noreturn]] void exitImmediately();

// Blocks the calling thread for good; the process ends from elsewhere (a console control event).
[[noreturn]] void blockForever();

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
#ifdef _WIN32
constexpr uint32_t shellFolderCapacity = 260;  // MAX_PATH
#else
constexpr uint32_t shellFolderCapacity = 4096;  // PATH_MAX: Linux has no 260-unit limit
#endif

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

enum class RegionSearch : uint8_t { absent, found, damaged };

// Finds the payload region of the launcher's own image (data/launcher_region.h) without reading
// anything of it: found, with *bytes and *length giving it read-only for the whole run; absent
// when the image has none. Windows: the image section of that name; POSIX: the region the packer
// appended to the executable's file, else the placeholder linked into it; damaged when the file
// carries bytes after its ELF content but no trailer that names a region there.
RegionSearch ownPayloadRegion(const unsigned char **bytes, uint64_t *length);

// Makes these pages of a zero-initialised buffer of the process present now, in one call, rather
// than one page fault at a time as they are first written; nothing where the system has no such
// call. The result is not reported: the pages come by faults then.
void preparePages(void *start, uint64_t length);

// ---- time -----------------------------------------------------------------------------------

// Returns the system time as a count of 100 ns intervals since 1601-01-01 UTC.
int64_t systemTimeAsFileTime();

// Returns a high-resolution monotonic counter reading.
int64_t performanceCounter();

// ---- files and directories ------------------------------------------------------------------

using FileHandle = void *;  // null when nothing is open

// The target folder as anchorDirectory checked it (defined by each system's anchor). Every
// operation on anything inside the target folder takes it and reaches its paths from it alone;
// there is no other way in. A path given with it must be the anchored folder's own path or lie
// below it; anything else fails, as every call does with null (nothing anchored).
struct FolderAnchor;
using AnchoredFolder = const FolderAnchor *;

// Opens an existing file below the anchored folder for reading with read, write and delete
// sharing; null on failure.
FileHandle openExistingFileForReading(AnchoredFolder folder, const char16_t *path);

// Returns the file's size in bytes; fileSizeUnknown when it cannot be had.
uint64_t fileSize(FileHandle file);

constexpr uint64_t fileSizeUnknown = UINT64_MAX;

// Reads count bytes at offset into buffer without moving any shared file position, so threads
// may read different files at once; returns the bytes read, fewer than count only at the end of
// the file or on failure.
uint32_t readFileAt(FileHandle file, uint64_t offset, void *buffer, uint32_t count);

// Creates or truncates a file below the anchored folder for writing, sharing writing only,
// writable by its owner alone; null on failure.
FileHandle createOutputFile(AnchoredFolder folder, const char16_t *path);

// Writes count bytes; returns false when the write fails (lastSystemError tells why).
bool writeToFile(FileHandle file, const void *data, uint32_t count);

// Writes count bytes at offset, leaving other parts of the file alone; several threads may write
// other parts of one file at once. Returns false when the write fails (lastSystemError tells why).
bool writeToFileAt(FileHandle file, uint64_t offset, const void *data, uint32_t count);

// Closes a file opened by this layer.
void closeFile(FileHandle file);

enum class DirectoryResult { created, alreadyExists, failed };

// Creates one directory below the anchored folder, owner-only (POSIX 0700; on Windows an owner-only
// ACL when other users may create files in its parent); alreadyExists when the name exists already
// (also as a file) and for the anchored folder itself.
DirectoryResult createDirectory(AnchoredFolder folder, const char16_t *path);

// ---- the target folder ----------------------------------------------------------------------

enum class DirectoryTrust { trusted, missing, ownedByAnother, writableByOthers, notAFolder };

// Walks every folder from the root down to directory and anchors directory when all of them pass:
// from then on every path below it is reached from the folder checked here, and no link (POSIX) or
// reparse point (Windows) inside it is followed for writing. A folder on the way passes when this
// user or the system owns it (POSIX: root; Windows: SYSTEM, Administrators, TrustedInstaller) and
// nobody else may change it; a shared folder (POSIX: sticky; Windows: others may only add
// subfolders) passes when the next folder down is owned by them too. The target folder itself
// must let nobody else write at all. A link or reparse point on the way is followed only when they
// own it. With create, missing folders are made, owner-only, from their checked parent and checked like
// the others, all but unmade (a folder the launcher never makes, the profile folder; null: none);
// without create, a missing folder on the way ends the walk with missing (the folders above it
// checked). A step that exists but is no folder is notAFolder when another user owns it; one of
// this user's (or the system's) counts as missing, a folder that cannot be made. On refusal,
// failedFolder (failedCapacity units) names the folder, file or link that failed; missing when a
// folder is absent or could not be made or opened. *anchor is the anchored folder when trusted,
// null otherwise (any earlier anchor is forgotten then too).
DirectoryTrust anchorDirectory(const char16_t *directory, bool create, const char16_t *unmade, AnchoredFolder *anchor,
                               char16_t *failedFolder, uint32_t failedCapacity);

// Forgets the anchored folder: an AnchoredFolder handed out before is no longer valid (a later run
// over a folder made anew, as tests do); nothing when none is anchored.
void forgetDirectoryAnchor();

// Returns true when a program below the anchored folder that could not be started for this error
// lies on a file system that forbids running programs (a noexec mount); always false on Windows.
bool isStartRefusedByMount(AnchoredFolder folder, const char16_t *program, uint32_t error);

// Returns true while a process with this id runs (or may run: one this process may not look at).
bool isProcessRunning(uint32_t id);

// ---- versions of one application side by side ------------------------------------------------

enum class MarkHold { held, absent, moved };

// Holds the regular file name of the anchored folder (never a link) for as long as this
// process, or any process it starts or becomes, runs: POSIX a shared lock on a read-only
// descriptor that stays open across exec; Windows an inheritable handle without delete sharing.
// held; absent when the folder has no such file (or none is anchored); moved when the anchored
// folder's path no longer names it (another launcher took it away while this one looked).
MarkHold holdFolderMark(AnchoredFolder folder, const char16_t *name);

// Writes the file name with length bytes of content into the anchored folder unless a file of
// that name is there already, then holds it as holdFolderMark does and returns its answer.
MarkHold createFolderMark(AnchoredFolder folder, const char16_t *name, const void *content, uint32_t length);

// Removes every other folder beside the anchored folder that is a real folder of this
// user's (or the system's) that nobody else may write, bears the regular file name with exactly
// content, and that no process holds (holdFolderMark); each is renamed to a removal name first,
// then emptied without following any link, crossing into another mount (also one of the same file
// system) or leaving it; a link goes as itself, never what it points to. Folders a removal left
// behind under such a name are finished. Nothing is done when the anchored folder is not a real
// folder in its parent (or none is anchored).
void removeMarkedSiblings(AnchoredFolder folder, const char16_t *name, const void *content, uint32_t length);

// ---- one unpacker per folder, files replaced whole -------------------------------------------

using DirectoryLock = void *;  // null when no lock is held

// Waits silently for the exclusive lock that belongs to the anchored folder, and returns it: for as
// long as it takes when only this user's launchers can hold it, at most 10 s when another account
// could; null when no lock can be had (none anchored, a file system without locks, a wait that
// ran out). The lock ends with the process that holds it, however that process ends.
DirectoryLock lockDirectory(AnchoredFolder folder);

// Releases a lock taken by lockDirectory; null does nothing.
void unlockDirectory(DirectoryLock lock);

// Moves the closed file at from over to, both below the anchored folder, which is replaced as a
// whole in one step (an open reader of the old file keeps it where the system allows); false when
// refused (lastSystemError tells why).
bool replaceFile(AnchoredFolder folder, const char16_t *from, const char16_t *to);

// Deletes a file below the anchored folder (a link as itself); false when it cannot be deleted.
bool removeFile(AnchoredFolder folder, const char16_t *path);

// Reads the text of the symbolic link at path below the anchored folder (the link itself, never
// what it leads to) into text, zero-terminated, capacity units at most; false when path is no
// link, cannot be read, or its text does not fit. Windows: always false (its blocks hold no links).
bool readLinkText(AnchoredFolder folder, const char16_t *path, char16_t *text, uint32_t capacity);

// Creates a symbolic link holding text at path below the anchored folder, where nothing of that
// name may exist yet; false when it cannot be made (lastSystemError tells why). Windows: always
// false.
bool createLink(AnchoredFolder folder, const char16_t *path, const char16_t *text);

using DirectoryListing = void *;  // null when nothing is open

// Opens the list of the entries of the anchored folder or of a folder below it; null on failure.
DirectoryListing openDirectoryListing(AnchoredFolder folder, const char16_t *directory);

// Writes the next entry's name (never "." or "..") into name; false at the end of the list.
// *isDirectory is true for a real directory, never for a link to one. A name that does not fit
// in capacity is skipped.
bool readDirectoryListing(DirectoryListing listing, char16_t *name, uint32_t capacity, bool *isDirectory);

// Closes a list opened by openDirectoryListing.
void closeDirectoryListing(DirectoryListing listing);

// ---- threads ---------------------------------------------------------------------------------

using ThreadHandle = void *;  // null when no thread was started

// Starts routine(argument) on a new thread; null when the system refuses.
ThreadHandle startThread(void (*routine)(void *), void *argument);

// Waits for the thread to end and releases it.
void joinThread(ThreadHandle thread);

// Gives the processor away for a moment (a fraction of a millisecond, longer where the system's
// timer is coarse): for a short wait on another thread's work.
void pauseThread();

// Sleeps while the 32-bit value at word equals expected, until wakeWordWaiters(word) or a couple
// of milliseconds pass; may return early. A wait on another thread's progress that costs no
// processor time meanwhile.
void waitWhileWordIs(const void *word, uint32_t expected);

// Wakes the threads sleeping in waitWhileWordIs on word.
void wakeWordWaiters(const void *word);

// Returns the number of processors this process may run on, at least 1.
uint32_t processorCount();

// ---- progress window -------------------------------------------------------------------------

// Returns true when this image may show a progress window: a Windows image of the GUI subsystem
// (read from its own header at run time), not started hidden or minimized, with a display to show
// it on (under Wine: a display named in the environment). Always false on POSIX: Linux launchers
// never show one.
bool progressWindowPossible();

// Starts a thread that, unless closeProgressWindow comes first, shows after delayMilliseconds a
// small window titled title with text and a progress bar that reads readProgress (done and total
// bytes; a total of 0 gives a bar without an end) every pollMilliseconds. It never takes the focus
// and is not topmost. title and text must stay until closeProgressWindow. A system that refuses
// the thread or the window leaves nothing shown; the run goes on. Does nothing on POSIX. At most
// one window at a time.
void showProgressWindowAfter(uint32_t delayMilliseconds, uint32_t pollMilliseconds, const char16_t *title,
                             const char16_t *text, void (*readProgress)(uint64_t *done, uint64_t *total));

// Takes the window away (or keeps it from ever showing) and ends its thread before returning;
// nothing when there is none.
void closeProgressWindow();

// ---- memory ----------------------------------------------------------------------------------

// Allocates size bytes of zeroed read-write memory, on huge pages where the system gives them to
// any process (each first touch of a page then costs one fault per 2 MiB instead of per 4 KiB);
// null on failure. Meant for buffers of megabytes: it takes whole pages.
void *allocateLargeMemory(uint64_t size);

// Releases memory from allocateLargeMemory, with the size it was asked for.
void releaseLargeMemory(void *memory, uint64_t size);

// ---- command line and child process ---------------------------------------------------------

// Returns the launcher's own arguments split by the Windows rules, count in *count; null on failure.
char16_t **ownArguments(int *count);

// Returns the launcher's argument zero exactly as the runtime's start-up split it.
const char16_t *originalArgumentZero();

// The child's command line buffer in units, terminator included. Windows: the limit of
// CreateProcessW. Linux: the kernel takes at most 6 MiB of argument and environment strings, and
// the quoting at most doubles each byte and adds three units for each argument (an argument costs
// at least its terminator and its 8-byte pointer), so every argument list the system can hand the
// launcher fits; the buffer lies in zero pages that cost memory only where a line is written.
#ifdef _WIN32
constexpr uint32_t commandLineCapacity = 32768;
#else
constexpr uint32_t commandLineCapacity = 2u * 6u * 1024u * 1024u + 1u;
#endif

// True where a command line too long for its buffer is reported ("Error, couldn't launch child
// (its command line is too long)." and status 2); false where it ends the run at once, as on
// Windows, whose callers rely on that status 3.
#ifdef _WIN32
constexpr bool reportsLongCommandLine = false;
#else
constexpr bool reportsLongCommandLine = true;
#endif

// Splits a command line by the rules of CommandLineToArgvW; returns the array (count in *count),
// allocated and never freed, or null when memory runs out. On POSIX a quoted argument zero also
// takes backslash escapes before quotes, so a path holding quotes or ending in backslashes survives.
char16_t **splitCommandLine(const char16_t *line, int *count);

using ProcessHandle = void *;  // null when there is no process

// Chooses whether later startChild calls tie the child to the launcher, so that the child ends
// when the launcher ends in any way (a job object on Windows, a parent-death signal on POSIX).
// Untied (the initial choice) starts the child exactly as before. A system that refuses the tie
// leaves the child untied; the start never fails for it.
void setChildTiedToLauncher(bool tied);

// The error startChild and replaceProcessWithChild give when program, by the time it starts, no
// longer names the file the anchored folder holds under that name (outside every system's codes).
constexpr uint32_t childNotInAnchoredFolder = 0xE0000034u;

// Starts program, a file below the anchored folder, with commandLine (which the call may modify),
// the launcher's standard handles, environment and current directory; returns the process or null
// with the system error in *error. The program is started by its path (so that it gets its own
// name and a script its interpreter), but only once that path is seen to name the very file the
// anchored folder holds, right before the start.
ProcessHandle startChild(AnchoredFolder folder, const char16_t *program, char16_t *commandLine, uint32_t *error);

// Returns a second handle to the same process, closed separately; null on failure.
ProcessHandle duplicateProcessHandle(ProcessHandle process);

// Waits for the process to end, at most milliseconds (0xFFFFFFFF: no limit); true when it ended,
// false on time-out or failure.
bool waitForProcess(ProcessHandle process, uint32_t milliseconds);

constexpr uint32_t waitForever = 0xFFFFFFFFu;

// Waits without limit for the process to end. On POSIX a console control signal that arrives
// meanwhile (or arrived since startChild) is handed to the registered handler on this thread,
// after which the signal's default action ends the launcher; on Windows the system calls the
// handler on a thread of its own and this is a plain wait.
void waitForChildOrControlEvent(ProcessHandle process);

// Reads the ended process's exit code (128 + signal for a POSIX child ended by a signal); false
// when it cannot be read.
bool processExitCode(ProcessHandle process, uint32_t *code);

// Ends the process with exit code 0 (SIGKILL on POSIX); the result is not reported.
void terminateProcess(ProcessHandle process);

// Releases the handle.
void closeProcess(ProcessHandle process);

// Called once a tied child has ended on its own: what the child left running (in a job of its own)
// is no longer ended with the launcher. Only a launcher that is killed takes its child's tree along.
void releaseChildTie();

// True where the launcher can become its child in place: the same process, now running program.
#ifdef _WIN32
constexpr bool canReplaceProcessWithChild = false;
#else
constexpr bool canReplaceProcessWithChild = true;
#endif

// Replaces the launcher with program below the anchored folder (checked as startChild checks it),
// given the arguments commandLine splits into (as startChild does; the call may modify it), the
// launcher's handles, environment, current directory and the signal dispositions and mask it was
// started with. Returns only when that failed, with the system error in *error; where
// canReplaceProcessWithChild is false it returns at once, *error 0.
void replaceProcessWithChild(AnchoredFolder folder, const char16_t *program, char16_t *commandLine, uint32_t *error);

// Console control event types handed to the handler (POSIX signals map onto them).
constexpr uint32_t controlEventCtrlC = 0;
constexpr uint32_t controlEventBreak = 1;
constexpr uint32_t controlEventClose = 2;
constexpr uint32_t controlEventLogoff = 5;
constexpr uint32_t controlEventShutdown = 6;

// Registers the handler for console control events (on POSIX: SIGINT, SIGQUIT, SIGHUP, SIGTERM,
// heard while waitForChildOrControlEvent waits for a child, each followed by the signal's default
// action; before a child exists they keep their default action); false on failure.
bool registerConsoleControlHandler(bool (*handler)(uint32_t eventType));

// Called by the handler with the event it is handling: passes it on to the process when the system
// gave it to the launcher alone. On POSIX that is a signal some process sent (kill, sigqueue), which
// the child gets at once; a signal the terminal gave the whole foreground group reached the child
// already and is not sent twice. On Windows every process of the console gets the event itself:
// nothing to do. The result is not reported.
void passOnControlEvent(ProcessHandle process, uint32_t eventType);
