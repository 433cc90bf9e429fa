// Small file-system helpers for the tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The line end of the launcher's messages: CR LF on Windows, LF elsewhere.
#ifdef _WIN32
inline const std::string lineEnd = "\r\n";
#else
inline const std::string lineEnd = "\n";
#endif

// Creates a fresh empty directory under the system's temporary folder and returns its path.
std::string makeTempDirectory(const std::string &prefix);

// A test's scratch folder: removed with everything in it when the object goes out of scope, so it
// goes away whether the test passed or failed (a fixture member, or a local of the test).
class ScratchFolder {
 public:
  // Makes a fresh empty folder "prefix-<unique>" under the system's temporary folder.
  explicit ScratchFolder(const std::string &prefix) : path(makeTempDirectory(prefix)) {}
  // Takes charge of a folder made some other way (or still to be made) at path.
  static ScratchFolder adopting(const std::string &path) { return ScratchFolder(path, 0); }
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;

  const std::string path;

 private:
  ScratchFolder(const std::string &adopted, int) : path(adopted) {}
};

// Returns the file's bytes, or an empty string when it cannot be read.
std::string readWholeFile(const std::string &path);

// Writes bytes to a file, replacing it; returns false on failure.
bool writeWholeFile(const std::string &path, const std::string &bytes);

// Turns a path of the build machine into one the program under test understands (under Wine,
// a Linux path becomes Z:\...); other paths are returned unchanged.
std::string nativePath(const std::string &path);

// Returns the regular files below root as paths relative to it, sorted.
std::vector<std::filesystem::path> filesBelow(const std::filesystem::path &root);

// Returns true when the test runs under Wine rather than on Windows or POSIX.
bool runningUnderWine();

// Returns why a program run as another user could not reach folder (a folder on the way that
// others may not pass through, as when TMPDIR lies in a private folder), or "" when it can; "" on
// Windows, whose tests run as one user.
std::string whyOthersCannotReach(const std::string &folder);
