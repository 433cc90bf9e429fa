// The packer's system calls on POSIX: paths are bytes, and the C library does the rest.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <malloc.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pack_system.h"

namespace {

// Read by the signal handler, so a plain buffer and a flag rather than a std::string.
char interruptPath[4096];
std::atomic<bool> interruptPathSet{false};

void removeAndReraise(int signalNumber) {
  if (interruptPathSet.load()) unlink(interruptPath);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

int main(int argc, char **argv) {
  // Frames and compressor buffers of megabytes come and go on many threads: mapped each alone,
  // they go back to the system when freed, where the C library's heaps would keep what its
  // rising threshold let them take (tens of MiB above the packer's own bound).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  return runPacker(argc, argv);
}

FILE *openFile(const std::filesystem::path &path, const char *mode) { return fopen(path.c_str(), mode); }

FILE *createNewFile(const std::filesystem::path &path) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) return nullptr;
  FILE *file = fdopen(descriptor, "wb");
  if (file == nullptr) {
    const int openError = errno;
    close(descriptor);
    unlink(path.c_str());
    errno = openError;
  }
  return file;
}

FILE *createScratchFile(const std::filesystem::path &path) {
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) return nullptr;
  // Without a name the file cannot outlive the process.
  unlink(path.c_str());
  FILE *file = fdopen(descriptor, "w+b");
  if (file == nullptr) {
    const int openError = errno;
    close(descriptor);
    errno = openError;
  }
  return file;
}

bool seekFile(FILE *file, uint64_t offset) {
  return offset <= static_cast<uint64_t>(INT64_MAX) && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool syncFile(FILE *file) { return fflush(file) == 0 && fsync(fileno(file)) == 0; }

bool replaceFile(const std::filesystem::path &from, const std::filesystem::path &to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

void removeFile(const std::filesystem::path &path) { unlink(path.c_str()); }

bool fileIdentity(const std::filesystem::path &path, FileIdentity *identity) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  identity->volume = static_cast<uint64_t>(status.st_dev);
  identity->file = static_cast<uint64_t>(status.st_ino);
  return true;
}

unsigned long currentProcessId() { return static_cast<unsigned long>(getpid()); }

bool processIsRunning(unsigned long id) {
  if (id == 0 || id > static_cast<unsigned long>(INT32_MAX)) return false;
  return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

bool errorStreamIsTerminal() { return isatty(STDERR_FILENO) != 0; }

void removeOnInterrupt(const std::filesystem::path &path) {
  static bool handlersInstalled = false;
  interruptPathSet = false;
  const std::string &bytes = path.native();
  // A path too long for the buffer is simply not removed on interruption.
  if (!bytes.empty() && bytes.size() < sizeof interruptPath) {
    memcpy(interruptPath, bytes.c_str(), bytes.size() + 1);
    interruptPathSet = true;
  }
  if (!handlersInstalled) {
    signal(SIGINT, removeAndReraise);
    signal(SIGTERM, removeAndReraise);
    signal(SIGHUP, removeAndReraise);
    handlersInstalled = true;
  }
}

std::filesystem::path packerFolder() {
  std::error_code code;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", code);
  return code ? std::filesystem::path() : self.parent_path();
}

char16_t upperCaseUnit(char16_t unit) {
  // The C library's Unicode table gives the simple mapping; without that locale, units stay.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (unicode == static_cast<locale_t>(nullptr)) return unit;
  const wint_t upper = towupper_l(static_cast<wint_t>(unit), unicode);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

bool userFolderPath(UserFolder folder, std::string *path) {
  // The launcher's own rules (platform_posix.cpp): $XDG_CACHE_HOME, else $HOME/.cache; $TMPDIR, else /tmp.
  const char *home = getenv("HOME");
  const bool hasHome = home != nullptr && home[0] != 0;
  if (folder == UserFolder::temp) {
    const char *temp = getenv("TMPDIR");
    *path = temp == nullptr || temp[0] == 0 ? "/tmp" : temp;
    return true;
  }
  const char *cache = getenv("XDG_CACHE_HOME");
  if (folder == UserFolder::cache && cache != nullptr && cache[0] != 0) {
    *path = cache;
    return true;
  }
  if (!hasHome) return false;
  *path = home;
  if (folder == UserFolder::home) return true;
  while (!path->empty() && path->back() == '/') path->pop_back();
  *path += "/.cache";
  return true;
}

bool systemIsWindows() { return false; }
