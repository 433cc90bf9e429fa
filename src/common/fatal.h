// The launcher's failure reporting: one line on a standard stream, then the end of the process.
#pragma once

#include <cstdint>

// Writes text and a line feed to standard output, then exits normally with status 2.
[[noreturn]] void fatalMessage(const char *text);

// Writes "text ([Error code] system text)" to standard error; the code prints as signed 32-bit.
void printSystemError(const char *text, uint32_t code);

// Cuts the line end off a system text in place: from its last character backwards, each CR or LF
// becomes a terminator, stopping at the first other character.
void trimSystemText(char *text, uint32_t length);

// printSystemError, then the normal exit with status 2.
[[noreturn]] void fatalSystemError(const char *text, uint32_t code);

// "Error, couldn't find attached data header." on standard output, status 2.
[[noreturn]] void fatalHeaderError();

// "Error, couldn't allocate memory." on standard output, status 2.
[[noreturn]] void fatalMemoryError();

// "Error, couldn't decode attached data." on standard output, status 2.
[[noreturn]] void fatalDecodeError();

// "Error, couldn't unpack file to target path." with the thread's last system error, status 2.
[[noreturn]] void fatalUnpackError();

// The same message with a system error saved earlier (the work done since may have changed the last one).
[[noreturn]] void fatalUnpackErrorWithCode(uint32_t code);

// "Error, couldn't launch child" with the given system error, status 2.
[[noreturn]] void fatalLaunchError(uint32_t code);

// "Error, couldn't launch child (its command line is too long)." on standard error, status 2.
[[noreturn]] void fatalCommandLineTooLong();

// "Error, failed to open '<path>' for writing." on standard error, status 2.
[[noreturn]] void fatalWriteOpenError(const char16_t *path);

// "Error, the target folder '<path>' is not safe to use ('<folder>' is <reason>)." on standard
// error, status 2; folder is the one on the way that failed (the target folder itself or one above).
[[noreturn]] void fatalUnsafeTargetError(const char16_t *path, const char16_t *folder, const char *reason);

// "Error, couldn't launch child ('<program>' lies on a file system that does not allow running
// programs (noexec); point XDG_CACHE_HOME or the target spec elsewhere)." on standard error, status 2.
[[noreturn]] void fatalNoExecLaunchError(const char16_t *program);

// "Error, couldn't runtime expand spec '<spec>'." on standard error, then the immediate abnormal end.
[[noreturn]] void fatalExpandError(const char16_t *spec);

// The immediate abnormal end: no message, nothing of the run after it, status 3.
[[noreturn]] void abnormalEnd();
