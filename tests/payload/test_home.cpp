/*
 * Gives the payload tests a home folder they control and the file helpers they share. Expanding
 * the home spec reads two globals on each call, so a change to either shows at the next expansion,
 * while remembered directories are forgotten by a separate call. Ageing and the age check are a
 * pair: files are dated 365 days back and count as unwritten while older than 300, which leaves 65
 * days for rounding.
 */
#include "test_home.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "common/run_paths.h"
#include "pathspec/expand.h"
#include "payload/directories.h"
#include "platform/platform.h"

static std::u16string realProfileFolder() {
  char16_t buffer[shellFolderCapacity] = {0};
  shellFolderPath(shellFolderProfile, buffer);
  return buffer;
}

// Filled during static initialization, so the platform call runs before main.
std::u16string testProfileFolder = realProfileFolder();
bool testProfileAvailable = true;

bool expandPathSpec(char16_t *output, const char16_t *spec, uint64_t capacity) {
  if (std::u16string(spec) != u"{HOME}" || !testProfileAvailable) return false;
  // The extra unit is for the terminator, which copy does not write: a folder of 20 units needs a
  // capacity of 21.
  if (testProfileFolder.size() + 1 > capacity) return false;
  testProfileFolder.copy(output, testProfileFolder.size());
  output[testProfileFolder.size()] = 0;
  return true;
}

void resetTestProfile() {
  testProfileFolder = realProfileFolder();
  testProfileAvailable = true;
}

void resetDirectoryMemo() { forgetDirectoryMemo(); }

std::string makeTestFolder() {
  const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     (std::string("payload-") + test->test_suite_name() + "-" + test->name());
  // Paths of a previous run beyond MAX_PATH may not go away under Windows; the tests that make
  // them write content that an old file cannot match.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  std::filesystem::create_directories(path, ignored);
  return path.string();
}

std::u16string launcherPath(const std::string &path) { return std::u16string(path.begin(), path.end()); }

std::filesystem::path entryPathBelow(const std::string &target, const std::string &name) {
  std::filesystem::path path = target;
  std::string part;
  // The added backslash closes the last part: "a\b" is walked as "a\b\", so b is appended just as
  // a is.
  for (char c : name + "\\") {
    if (c == '\\') {
      path /= part;
      part.clear();
    } else {
      part += c;
    }
  }
  return path;
}

void ageFilesBelow(const std::string &target) {
  const auto aged = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (const auto &item : std::filesystem::recursive_directory_iterator(target)) {
    if (item.is_regular_file()) std::filesystem::last_write_time(item.path(), aged);
  }
}

bool isAgedFile(const std::filesystem::path &path) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(path, error);
  // A missing file sets the error and so does not count as aged.
  return !error && time < std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 300);
}
