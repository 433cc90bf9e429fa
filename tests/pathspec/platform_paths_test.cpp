// The platform operations under the expansion, held to what the expansion expects of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_test_support.h"
#include "platform/platform.h"
#include "test_files.h"

namespace {

const std::u16string sep(1, pathSeparator);

class PlatformPaths : public PathSpecTest {};

// The result has two meanings: the length without terminator when the text fits, the room needed
// with terminator when it does not. For "/some temp" (10 units) a fit gives 11, while a buffer of
// 11 units gives 12, so a caller detects the shortage by comparing the result with its capacity.
TEST_F(PlatformPaths, TempFolderEndsInASeparatorAndReportsTheRoomItNeeds) {
  const std::u16string folder = rootedPath({u"some temp"});
  setTempFolder(folder);
  char16_t buffer[64];
  const uint32_t length = tempFolderPath(buffer, 64);
  EXPECT_EQ(u8(buffer), u8(folder + sep));
  EXPECT_EQ(length, folder.size() + 1);

  // Exactly enough room for the folder and its terminator.
  std::vector<char16_t> exact(folder.size() + 2, u'#');
  EXPECT_EQ(tempFolderPath(exact.data(), static_cast<uint32_t>(exact.size())), folder.size() + 1);
  EXPECT_EQ(u8(exact.data()), u8(folder + sep));

  // One unit short: the needed room (terminator included) and no text that the caller could take.
  std::vector<char16_t> small(folder.size() + 1, 0);
  EXPECT_EQ(tempFolderPath(small.data(), static_cast<uint32_t>(small.size())), folder.size() + 2);
  // The buffer began as zeros, so an empty string shows that no part of the folder was left at its
  // start.
  EXPECT_EQ(u8(small.data()), "");
}

TEST_F(PlatformPaths, ModulePathIsFullAndCutToTheCapacity) {
  char16_t whole[4096];
  const uint32_t length = moduleFilePath(whole, 4096);
  ASSERT_GT(length, 0u);
  const std::u16string path = whole;
  EXPECT_EQ(length, path.size());
  // The expected name is spelled out, so renaming the test program or moving it out of
  // TEST_BINARY_DIR fails this check.
  EXPECT_EQ(u8(path), u8(u16(nativePath(TEST_BINARY_DIR)) + sep + u"pathspec_tests" +
                         u16(TEST_EXECUTABLE_SUFFIX)));

  // Cut to the capacity less one, and terminated within the buffer.
  std::vector<char16_t> cut(6, u'#');
  // Unlike tempFolderPath, a short buffer yields the cut length, 5 for a capacity of 6, and not
  // the room needed. A result of capacity less one is therefore the sign of a possible cut.
  EXPECT_EQ(moduleFilePath(cut.data(), 6), 5u);
  EXPECT_EQ(cut[5], 0);
  EXPECT_EQ(u8(std::u16string(cut.data(), 5)), u8(path.substr(0, 5)));
}

TEST(WideDigit, DigitClassOfTheRuntime) {
  struct DigitCase {
    char16_t unit;
    bool digit;
  };
  // The cases sit on the edges of the digit ranges: '/' and ':' around the ASCII digits, 0x066A
  // just after the Arabic-Indic ones, 0xFF1A just after the fullwidth ones. Superscript one, two
  // and three count as digits, but the fractions 0x00BC and 0x00BD do not.
  const DigitCase cases[] = {
      {u'0', true},     {u'5', true},     {u'9', true},     {u'/', false},    {u':', false},
      {u'a', false},    {u'-', false},    {u' ', false},    {0x00B9, true},   {0x00B2, true},
      {0x00B3, true},   {0x00BC, false},  {0x00BD, false},  {0x0660, true},   {0x0669, true},
      {0x066A, false},  {0x0966, true},   {0xFF10, true},   {0xFF19, true},   {0xFF1A, false},
  };
  for (const DigitCase &c : cases) {
    EXPECT_EQ(isWideDigit(c.unit), c.digit) << std::hex << static_cast<unsigned>(c.unit);
  }
}

TEST(SystemTime, FileTimeCountAdvancesWithTheClock) {
  const int64_t first = systemTimeAsFileTime();
  const int64_t second = systemTimeAsFileTime();
  // Equality is allowed because two quick readings may fall on the same clock tick.
  EXPECT_LE(first, second);
  // 2020-01-01 and 2100-01-01 as 100 ns counts since 1601-01-01.
  EXPECT_GT(first, 132223104000000000LL);
  // The two bounds also catch a wrong epoch or unit: a count from 1970 would be 116444736000000000
  // smaller and fall below the lower one.
  EXPECT_LT(first, 157469184000000000LL);
  const int64_t earlier = performanceCounter();
  const int64_t later = performanceCounter();
  EXPECT_LE(earlier, later);
}

#ifndef _WIN32
// POSIX stand-ins for the shell folders: $HOME for the profile, $XDG_CACHE_HOME or $HOME/.cache for
// local application data, each failing when it cannot be had.
TEST_F(PlatformPaths, PosixShellFoldersFromTheEnvironment) {
  struct FolderCase {
    const char *what;
    const char16_t *home;
    const char16_t *cache;
    int folder;
    bool result;
    std::u16string path;
  };
  // A null entry removes the variable. An empty value is treated like an unset one, so an empty
  // cache variable falls back to the home folder and an empty home fails. Trailing separators of
  // the home are dropped before "/.cache" is added: "/h//" gives "/h/.cache", and "/" gives
  // "/.cache".
  const FolderCase cases[] = {
      {"profile", u"/home/someone", nullptr, shellFolderProfile, true, u"/home/someone"},
      {"profile unset", nullptr, u"/c", shellFolderProfile, false, u""},
      {"profile empty", u"", u"/c", shellFolderProfile, false, u""},
      {"cache home", u"/home/someone", u"/var/cache/me", shellFolderLocalAppData, true, u"/var/cache/me"},
      {"cache home empty", u"/home/someone", u"", shellFolderLocalAppData, true, u"/home/someone/.cache"},
      {"cache from home", u"/home/someone", nullptr, shellFolderLocalAppData, true, u"/home/someone/.cache"},
      {"neither", nullptr, nullptr, shellFolderLocalAppData, false, u""},
      {"empty home, no cache", u"", nullptr, shellFolderLocalAppData, false, u""},
      {"home with trailing separators", u"/h//", nullptr, shellFolderLocalAppData, true, u"/h/.cache"},
      {"home is the root", u"/", nullptr, shellFolderLocalAppData, true, u"/.cache"},
  };
  for (const FolderCase &c : cases) {
    SCOPED_TRACE(c.what);
    setVariable("HOME", c.home);
    setVariable("XDG_CACHE_HOME", c.cache);
    char16_t buffer[shellFolderCapacity];
    // A failing call must leave the buffer untouched, so the one-character text "#" is expected
    // back in those cases.
    buffer[0] = u'#';
    buffer[1] = 0;
    EXPECT_EQ(shellFolderPath(c.folder, buffer), c.result);
    EXPECT_EQ(u8(buffer), c.result ? u8(c.path) : "#");
  }
}

TEST_F(PlatformPaths, PosixTempFolderDefaultsToTmp) {
  // The cast gives both list elements the same pointer type; a bare nullptr beside a literal would
  // leave the list's type undeducible.
  for (const char16_t *value : {static_cast<const char16_t *>(nullptr), u""}) {
    setVariable("TMPDIR", value);
    char16_t buffer[64];
    // The count covers "/tmp/" with its final separator but without the terminator.
    EXPECT_EQ(tempFolderPath(buffer, 64), 5u);
    EXPECT_EQ(u8(buffer), "/tmp/");
  }
}

TEST_F(PlatformPaths, PosixCacheDirectoryExpansion) {
  setVariable("HOME", u"/home/someone/");
  setVariable("XDG_CACHE_HOME", nullptr);
  const Expansion cache = expand(u"{CACHE_DIR}/Marovine/Runtime/AppLauncher/1.8.0");
  EXPECT_TRUE(cache.result);
  EXPECT_EQ(u8(cache.text), "/home/someone/.cache/Marovine/Runtime/AppLauncher/1.8.0");
  setVariable("XDG_CACHE_HOME", u"/var/cache/me///");
  const Expansion trimmed = expand(u"{CACHE_DIR}/x");
  EXPECT_TRUE(trimmed.result);
  EXPECT_EQ(u8(trimmed.text), "/var/cache/me/x");
  // The value's own trailing separator is dropped, so the one in the spec is not doubled.
  const Expansion home = expand(u"{HOME}/");
  EXPECT_TRUE(home.result);
  EXPECT_EQ(u8(home.text), "/home/someone/");

  setVariable("HOME", nullptr);
  setVariable("XDG_CACHE_HOME", nullptr);
  // With neither variable set the placeholder fails, and the text ends with what was expanded
  // before it.
  const Expansion none = expand(u"ab{CACHE_DIR}");
  EXPECT_FALSE(none.result);
  EXPECT_EQ(u8(none.text), "ab");
  // A placeholder that expands does not make up for a later one that fails.
  EXPECT_FALSE(expand(u"{TEMP}{HOME}").result);
}
#endif

}  // namespace
