#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>

std::string makeTempDirectory(const std::string &prefix) {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               (prefix + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path.string();
}

ScratchFolder::~ScratchFolder() {
  // A file still held by a process that outlived its test may refuse to go; the rest goes anyway.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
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
