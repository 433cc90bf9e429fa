// The packer's system calls on Windows: wide paths and arguments, so names outside the ANSI code
// page pass unchanged; the packer above sees UTF-8.
#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

#include "pack_system.h"
#include "platform/posix_text.h"
#include "platform/win32_text.h"

namespace {

// Read by the console control handler, which runs on a thread of its own.
wchar_t interruptPath[32768];
// Cleared before the buffer is rewritten and set once the terminator is in place, so a set flag
// goes with a complete path.
std::atomic<bool> interruptPathSet{false};

// Sets errno for the failure GetLastError reports, so messages read as on POSIX.
void setErrnoFromLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      errno = ENOENT;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    // An unlisted failure still sets errno, so a caller does not report a stale value from an
    // earlier call.
    default:
      errno = EIO;
      break;
  }
}

BOOL WINAPI removeOnControl(DWORD) {
  if (interruptPathSet.load()) DeleteFileW(interruptPath);
  return FALSE;  // the default handler ends the process as it would have
}

}  // namespace

// Converts the arguments to UTF-8 and hands them on in the shape main would get. An argument with
// unpaired surrogates ends the program with status 2 before any packing starts.
int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> arguments(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    if (!utf16ToUtf8(asUtf16(argv[i]), &arguments[static_cast<size_t>(i)])) {
      fprintf(stderr, "launcher-pack: argument %d is not valid UTF-16 (see --help)\n", i);
      return 2;
    }
  }
  std::vector<char *> pointers;
  // These pointers lead into the strings of arguments, which must stay alive and unchanged until
  // runPacker returns. An empty argument still yields a valid pointer, to its terminator.
  for (std::string &argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  return runPacker(argc, pointers.data());
}

FILE *openFile(const std::filesystem::path &path, const char *mode) {
  std::wstring wideMode;
  for (const char *c = mode; *c != 0; ++c) wideMode.push_back(static_cast<wchar_t>(*c));
  return _wfopen(path.c_str(), wideMode.c_str());
}

FILE *createNewFile(const std::filesystem::path &path) {
  // CREATE_NEW fails when the name exists, which becomes EEXIST. Sharing delete access lets
  // removeOnControl delete the file while it is still open here.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return nullptr;
  }
  // On success the descriptor owns the handle, so from here on cleanup closes the descriptor and
  // not the handle as well.
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    DeleteFileW(path.c_str());
    // Set after the cleanup calls, so they cannot overwrite the value the caller sees.
    errno = EMFILE;
    return nullptr;
  }
  FILE *file = _fdopen(descriptor, "wb");
  if (file == nullptr) {
    _close(descriptor);
    DeleteFileW(path.c_str());
    errno = ENOMEM;
  }
  return file;
}

FILE *createScratchFile(const std::filesystem::path &path) {
  // Deleted by the system when the last handle closes, which an ended process does too.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (descriptor < 0) {
    // Closing the handle also deletes the file, so these failure paths need no DeleteFileW.
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  FILE *file = _fdopen(descriptor, "w+b");
  if (file == nullptr) {
    _close(descriptor);
    errno = ENOMEM;
  }
  return file;
}

// The range test comes before the cast, since an offset above INT64_MAX would turn negative.
bool seekFile(FILE *file, uint64_t offset) {
  return offset <= static_cast<uint64_t>(INT64_MAX) && _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

// The order matters: fflush moves the stdio buffer to the system, then _commit forces the system's
// copy to disk.
bool syncFile(FILE *file) { return fflush(file) == 0 && _commit(_fileno(file)) == 0; }

// Replaces an existing target, and write-through holds the return until the move has reached the
// disk. Without MOVEFILE_COPY_ALLOWED a move to another volume fails.
bool replaceFile(const std::filesystem::path &from, const std::filesystem::path &to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  setErrnoFromLastError();
  return false;
}

void removeFile(const std::filesystem::path &path) { DeleteFileW(path.c_str()); }

bool fileIdentity(const std::filesystem::path &path, FileIdentity *identity) {
  // No access asked: only the file's information is read, whoever holds it open; a folder needs
  // backup semantics to be opened at all.
  const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  const BOOL read = GetFileInformationByHandle(handle, &information);
  if (!read) setErrnoFromLastError();
  CloseHandle(handle);
  if (!read) return false;
  identity->volume = information.dwVolumeSerialNumber;
  identity->file = static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  return true;
}

unsigned long currentProcessId() { return GetCurrentProcessId(); }

bool processIsRunning(unsigned long id) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

bool errorStreamIsTerminal() {
  DWORD mode = 0;
  // The call succeeds only for a console handle, so a redirect to a file or pipe gives false. The
  // mode itself is not used.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Names the one file to delete on interruption, replacing any earlier one. An empty path just
// disarms the handler.
void removeOnInterrupt(const std::filesystem::path &path) {
  static bool handlerInstalled = false;
  interruptPathSet = false;
  const std::wstring &wide = path.native();
  // The strict comparison leaves room for the terminator: 32767 units fit, 32768 do not, and such
  // a path stays disarmed.
  if (!wide.empty() && wide.size() < sizeof interruptPath / sizeof interruptPath[0]) {
    wide.copy(interruptPath, wide.size());
    interruptPath[wide.size()] = 0;
    interruptPathSet = true;
  }
  // Registering again would add a second entry to the handler list, so it happens once per
  // process.
  if (!handlerInstalled) {
    SetConsoleCtrlHandler(removeOnControl, TRUE);
    handlerInstalled = true;
  }
}

std::filesystem::path packerFolder() {
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A truncated name is reported as a length equal to the buffer size, so that counts as failure
  // too and gives an empty path.
  if (length == 0 || length >= path.size()) return {};
  return std::filesystem::path(std::wstring(path.data(), length)).parent_path();
}

char16_t upperCaseUnit(char16_t unit) {
  wchar_t in = static_cast<wchar_t>(unit);
  wchar_t out = in;
  // The invariant locale's upper case, one unit to one unit; a unit it cannot map stays.
  if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1) != 1) return unit;
  return static_cast<char16_t>(out);
}

bool userFolderPath(UserFolder folder, std::string *path) {
  wchar_t buffer[MAX_PATH + 1];
  if (folder == UserFolder::temp) {
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return false;
  } else {
    const int id = folder == UserFolder::cache ? CSIDL_LOCAL_APPDATA : CSIDL_PROFILE;
    if (SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) return false;
  }
  *path = std::filesystem::path(buffer).u8string();
  return true;
}

bool systemIsWindows() { return true; }
