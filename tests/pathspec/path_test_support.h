// Helpers shared by the path spec tests: text conversion, platform path shapes and a
// fixture that gives each test a clean set of the variables the expansion reads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// ASCII or UTF-8 text as UTF-16 and back, for building cases and printing failures.
std::u16string u16(const std::string &text);
std::string u8(const std::u16string &text);

// The drive of an absolute path ("C:" on Windows, nothing on POSIX).
std::u16string rootDrive();

// An absolute path made of rootDrive, a separator and the given parts joined by separators.
std::u16string rootedPath(const std::vector<std::u16string> &parts);

// Expands spec into a buffer of the given capacity; the text is returned whatever the result.
struct Expansion {
  bool result;
  std::u16string text;
};
Expansion expand(const std::u16string &spec, uint64_t capacity = 4096);

// Gives each test a fresh run: no run-shared variables, a known path for the temporary-files folder
// (set with setTempFolder), and every variable the test changes put back afterwards.
class PathSpecTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Points the temporary-files folder (TMP, TEMP, TMPDIR) at path.
  void setTempFolder(const std::u16string &path);
  // Sets (or with null, removes) a variable and restores it after the test.
  void setVariable(const char *name, const char16_t *value);

  std::u16string tempFolder;

 private:
  struct Saved {
    std::string name;
    bool wasSet;
    std::u16string value;
  };
  std::vector<Saved> saved;
};
