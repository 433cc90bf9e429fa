// A child for the concurrency tests: reads every file that its launcher's block holds, in the
// folder it was unpacked to (its own), and checks each one's size and CRC-32 against the block's list.
// Ends with 0 when every file is whole and right, else 1 after one line per fault on standard error.
//   VERIFY_MANIFEST  the block's list ("name<TAB>size<TAB>crc" lines, as launcher-pack --list prints)
//   VERIFY_HOLD      optional: a listed name whose file is read in two halves, held open between:
//   VERIFY_HELD      a file created once the first half is read
//   VERIFY_RELEASE   a file whose appearance lets the second half be read (waited for up to 120 s)
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
const char separator = '\\';
#else
#include <unistd.h>
const char separator = '/';
#endif

// The folder this program runs from: the cache its launcher unpacked it to.
static std::string ownDirectory() {
  static char path[4096];
#ifdef _WIN32
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
#else
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  path[length] = 0;
#endif
  std::string text(path);
  const size_t cut = text.find_last_of(separator);
  return cut == std::string::npos ? std::string() : text.substr(0, cut);
}

static std::string variable(const char *name) {
  const char *value = getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

static bool exists(const std::string &path) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file != nullptr) fclose(file);
  return file != nullptr;
}

// Reads the open file to its end, adding to size and crc.
static void readRest(FILE *file, uint64_t *size, uLong *crc, uint64_t limit) {
  static unsigned char buffer[65536];
  while (*size < limit) {
    const uint64_t want = limit - *size < sizeof buffer ? limit - *size : sizeof buffer;
    const size_t got = fread(buffer, 1, static_cast<size_t>(want), file);
    if (got == 0) return;
    *crc = crc32(*crc, buffer, static_cast<uInt>(got));
    *size += got;
  }
}

int main() {
  const std::string directory = ownDirectory();
  std::ifstream manifest(variable("VERIFY_MANIFEST"));
  if (directory.empty() || !manifest) {
    fprintf(stderr, "verify_child: no directory or no list\n");
    return 1;
  }
  const std::string hold = variable("VERIFY_HOLD");
  int faults = 0;
  int files = 0;
  std::string line;
  while (std::getline(manifest, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string name;
    uint64_t expectedSize = 0;
    std::string crcText;
    if (!std::getline(fields, name, '\t') || !(fields >> expectedSize >> crcText)) continue;
    const unsigned long expectedCrc = strtoul(crcText.c_str(), nullptr, 16);
    std::string relative = name;
    for (char &c : relative) {
      if (c == '\\') c = separator;
    }
    const std::string path = directory + separator + relative;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
      fprintf(stderr, "verify_child: %s is missing\n", name.c_str());
      ++faults;
      continue;
    }
    uint64_t size = 0;
    uLong crc = crc32(0, nullptr, 0);
    if (name == hold) {
      readRest(file, &size, &crc, expectedSize / 2);
      std::ofstream(variable("VERIFY_HELD")) << "held\n";
      const std::string release = variable("VERIFY_RELEASE");
      for (int i = 0; i < 12000 && !exists(release); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One byte past the expected end, so a longer file shows.
    readRest(file, &size, &crc, expectedSize + 1);
    fclose(file);
    ++files;
    // The packer stores 1 for content whose CRC-32 is 0.
    const bool crcMatches = crc == expectedCrc || (crc == 0 && expectedCrc == 1);
    if (size != expectedSize || !crcMatches) {
      fprintf(stderr, "verify_child: %s has %llu bytes with CRC %08lx, the block %llu with %08lx\n", name.c_str(),
              static_cast<unsigned long long>(size), static_cast<unsigned long>(crc),
              static_cast<unsigned long long>(expectedSize), expectedCrc);
      ++faults;
    }
  }
  if (files == 0) {
    fprintf(stderr, "verify_child: the list names no file\n");
    return 1;
  }
  return faults == 0 ? 0 : 1;
}
