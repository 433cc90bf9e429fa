// The launcher's messages on Linux end with the system's text for an error, and users compare
// them with every other program's on the machine: so they keep the GNU C library's wording (in
// the C locale, as the launcher sets no locale) whichever C library the launcher is linked with.
#include "platform/posix_error_texts.h"

namespace {

// Turns an error number into English text from a built-in table, without asking the C library or
// the locale. The number itself is the index, so the entries must stay in numeric order, and a
// number without a text needs a nullptr to keep the later ones in place. copyErrorText looks the
// code up and composes a numbered fallback where the table has nothing. Both ways write through
// one running length that keeps a byte free for the terminator, which is added once at the end.
const char *const errorTexts[] = {
    "Success",
    "Operation not permitted",
    "No such file or directory",
    "No such process",
    "Interrupted system call",
    "Input/output error",
    "No such device or address",
    "Argument list too long",
    "Exec format error",
    "Bad file descriptor",
    "No child processes",
    "Resource temporarily unavailable",
    "Cannot allocate memory",
    "Permission denied",
    "Bad address",
    "Block device required",
    "Device or resource busy",
    "File exists",
    "Invalid cross-device link",
    "No such device",
    "Not a directory",
    "Is a directory",
    "Invalid argument",
    "Too many open files in system",
    "Too many open files",
    "Inappropriate ioctl for device",
    "Text file busy",
    "File too large",
    "No space left on device",
    "Illegal seek",
    "Read-only file system",
    "Too many links",
    "Broken pipe",
    "Numerical argument out of domain",
    "Numerical result out of range",
    "Resource deadlock avoided",
    "File name too long",
    "No locks available",
    "Function not implemented",
    "Directory not empty",
    "Too many levels of symbolic links",
    nullptr,  // 41
    "No message of desired type",
    "Identifier removed",
    "Channel number out of range",
    "Level 2 not synchronized",
    "Level 3 halted",
    "Level 3 reset",
    "Link number out of range",
    "Protocol driver not attached",
    "No CSI structure available",
    "Level 2 halted",
    "Invalid exchange",
    "Invalid request descriptor",
    "Exchange full",
    "No anode",
    "Invalid request code",
    "Invalid slot",
    nullptr,  // 58
    "Bad font file format",
    "Device not a stream",
    "No data available",
    "Timer expired",
    "Out of streams resources",
    "Machine is not on the network",
    "Package not installed",
    "Object is remote",
    "Link has been severed",
    "Advertise error",
    "Srmount error",
    "Communication error on send",
    "Protocol error",
    "Multihop attempted",
    "RFS specific error",
    "Bad message",
    "Value too large for defined data type",
    "Name not unique on network",
    "File descriptor in bad state",
    "Remote address changed",
    "Can not access a needed shared library",
    "Accessing a corrupted shared library",
    ".lib section in a.out corrupted",
    "Attempting to link in too many shared libraries",
    "Cannot exec a shared library directly",
    "Invalid or incomplete multibyte or wide character",
    "Interrupted system call should be restarted",
    "Streams pipe error",
    "Too many users",
    "Socket operation on non-socket",
    "Destination address required",
    "Message too long",
    "Protocol wrong type for socket",
    "Protocol not available",
    "Protocol not supported",
    "Socket type not supported",
    "Operation not supported",
    "Protocol family not supported",
    "Address family not supported by protocol",
    "Address already in use",
    "Cannot assign requested address",
    "Network is down",
    "Network is unreachable",
    "Network dropped connection on reset",
    "Software caused connection abort",
    "Connection reset by peer",
    "No buffer space available",
    "Transport endpoint is already connected",
    "Transport endpoint is not connected",
    "Cannot send after transport endpoint shutdown",
    "Too many references: cannot splice",
    "Connection timed out",
    "Connection refused",
    "Host is down",
    "No route to host",
    "Operation already in progress",
    "Operation now in progress",
    "Stale file handle",
    "Structure needs cleaning",
    "Not a XENIX named type file",
    "No XENIX semaphores available",
    "Is a named type file",
    "Remote I/O error",
    "Disk quota exceeded",
    "No medium found",
    "Wrong medium type",
    "Operation canceled",
    "Required key not available",
    "Key has expired",
    "Key has been revoked",
    "Key was rejected by service",
    "Owner died",
    "State not recoverable",
    "Operation not possible due to RF-kill",
    "Memory page has hardware error",
};

// Follows the table by itself: the last entry has index 133, so this is 134, and codes from 134 up
// take the fallback instead of reading past the end.
constexpr uint32_t errorTextCount = sizeof errorTexts / sizeof errorTexts[0];

// Appends text at out + *length while it fits below capacity - 1.
void append(const char *text, char *out, size_t capacity, size_t *length) {
  // With capacity 8, "No such file or directory" stops after seven characters as "No such". No
  // terminator is written here, so several pieces can be appended in a row.
  for (size_t k = 0; text[k] != 0 && *length + 1 < capacity; ++k) out[(*length)++] = text[k];
}

}  // namespace

// The result is the length after any cut, so capacity - 1 can mean an exact fit as well as a
// shortened text.
size_t copyErrorText(uint32_t code, char *out, size_t capacity) {
  // A buffer of no bytes has no room even for the terminator written at the end.
  if (capacity == 0) return 0;
  size_t length = 0;
  // The range test must come first, since it guards the table read. code is unsigned, so a
  // negative number passed in arrives as a huge one and fails that test too.
  if (code < errorTextCount && errorTexts[code] != nullptr) {
    append(errorTexts[code], out, capacity, &length);
  } else {
    append("Unknown error ", out, capacity, &length);
    // The number as glibc prints it: the int the code was, so a negative one keeps its sign.
    const int32_t value = static_cast<int32_t>(code);
    if (value < 0) append("-", out, capacity, &length);
    // Negated as unsigned because the smallest int32_t has no positive counterpart: 0x80000000
    // gives 2147483648. A code of 0xFFFFFFFE is -2 and gives 2, printed after the sign.
    uint32_t magnitude = value < 0 ? 0u - code : code;
    // The magnitude is at most 2147483648, ten digits, and no terminator is stored here.
    char digits[11];
    int count = 0;
    // Digits come out lowest first, so 200 is stored as 0, 0, 2 and then copied back to front.
    // That copy obeys the same limit as append, so a cut keeps the leading digits.
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0 && length + 1 < capacity) out[length++] = digits[--count];
  }
  // length is at most capacity - 1 on both ways, so this stays inside the buffer.
  out[length] = 0;
  return length;
}
