/*
 * Makes scratch folders for tests and clears them away, moves whole files in and out as raw bytes,
 * and answers questions about paths and the platform. A folder from makeTempDirectory normally
 * ends in the ScratchFolder destructor, which on Windows falls back to removeLongFolder when the
 * standard removal reports an error. The remaining functions share no state, and their Windows and
 * POSIX branches are chosen at compile time.
 */
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>

std::string makeTempDirectory(const std::string &prefix) {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The counter separates calls that read the same clock tick: the first two calls in a process
  // end in "-0" and "-1".
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               (prefix + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path.string();
}

#ifdef _WIN32
// Removes the folder at path (in its "\\?\" form) and everything below it, links but not what they
// point to. The runtime's own removal lists folders through buffers of MAX_PATH units.
static void removeLongFolder(const std::wstring &path) {
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring below = path + L"\\" + name;
      const DWORD attributes = found.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // DeleteFileW refuses a read-only file, so its attributes are reset first.
        SetFileAttributesW(below.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(below.c_str());
      } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Removes the link itself; recursing here would delete the contents of the folder it
        // points to.
        RemoveDirectoryW(below.c_str());
      } else {
        removeLongFolder(below);
      }
    } while (FindNextFileW(listing, &found));
    // The search handle must be closed before the folder is removed, since an open one keeps the
    // folder in place.
    FindClose(listing);
  }
  RemoveDirectoryW(path.c_str());
}
#endif

ScratchFolder::~ScratchFolder() {
  // A file still held by a process that outlived its test may refuse to go; the rest goes anyway.
  std::error_code error;
  std::filesystem::remove_all(path, error);
#ifdef _WIN32
  // Paths beyond MAX_PATH (the tests of long names make them) go only in their "\\?\" form.
  if (error) {
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    // The "\\?\" prefix turns off path normalization, so the path has to be absolute already.
    if (!error) removeLongFolder(L"\\\\?\\" + full.wstring());
  }
#endif
}

std::string readWholeFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool writeWholeFile(const std::string &path, const std::string &bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

std::string nativePath(const std::string &path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') {
    std::string converted = "Z:" + path;
    // For example, "/tmp/a" becomes "Z:\tmp\a".
    for (char &c : converted) {
      if (c == '/') c = '\\';
    }
    return converted;
  }
#endif
  return path;
}

std::vector<std::filesystem::path> filesBelow(const std::filesystem::path &root) {
  std::vector<std::filesystem::path> files;
  for (const auto &item : std::filesystem::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files.push_back(std::filesystem::relative(item.path(), root));
  }
  // Directory iteration has no specified order; sorting lets callers compare two listings
  // directly.
  std::sort(files.begin(), files.end());
  return files;
}

bool runningUnderWine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

std::string whyOthersCannotReach(const std::string &folder) {
#ifdef _WIN32
  (void)folder;
  return "";
#else
  std::filesystem::path way = "/";
  const std::filesystem::path below = std::filesystem::absolute(folder).relative_path();
  auto part = below.begin();
  // Tests "/" first and then each longer prefix, ending with folder itself: for "/tmp/a" that is
  // "/", "/tmp", "/tmp/a". A prefix that stat cannot read is passed over, so a folder not yet made
  // gives no reason.
  for (;;) {
    struct stat status;
    if (stat(way.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) == 0) {
      char mode[8];
      snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
      return "the test's folder " + folder + " is out of other users' reach: " + way.string() + " (mode " + mode +
             ") lets them not pass; run the tests with TMPDIR in a folder that others may pass through";
    }
    if (part == below.end()) return "";
    way /= *part++;
  }
#endif
}
