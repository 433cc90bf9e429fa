/*
 * Feeds path specs with placeholders such as {TEMP} to the expansion and compares both the success
 * flag and the text produced. Capacities are counted in UTF-16 units and include the terminator.
 * The tests separate three outcomes when room runs out: literal text makes the call return false,
 * some folder values come out empty or cut short, and copied values end the whole process with
 * status 3. Temp folder and variables are set before the expansion that depends on them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_test_support.h"
#include "pathspec/expand.h"
#include "platform/platform.h"
#include "test_files.h"

namespace {

const std::u16string sep(1, pathSeparator);

struct ExpansionCase {
  const char *what;
  std::u16string spec;
  bool result;
  // Compared on failure too: it is then what was written before the failing point, so "a}b"
  // expects false with "a".
  std::u16string text;
};

class ExpandPathSpec : public PathSpecTest {};

TEST_F(ExpandPathSpec, GrammarCases) {
  // Has to come before the loop, as the rows with {TEMP} expect exactly this folder.
  setTempFolder(tempFolder);
  const std::u16string temp = tempFolder;
  // Names of 1023 and 1024 units are both unknown and must fail alike, with no text.
  const std::u16string longName(1023, u'N');
  const std::u16string tooLongName(1024, u'N');
  // Longer than both names above, yet harmless when no closing brace follows: the name is dropped
  // at the end of the spec or at the next opening brace, and the expansion succeeds.
  const std::u16string overlong(2000, u'Q');
  // An opening brace inside a name discards what was collected, so "{AB{TEMP}" gives only the temp
  // folder. The first bad placeholder stops the expansion, which is why "cd" after {NOPE} never
  // appears.
  const ExpansionCase cases[] = {
      {"empty spec", u"", true, u""},
      {"no braces", u"plain" + sep + u"text here", true, u"plain" + sep + u"text here"},
      {"upper case name", u"{TEMP}", true, temp},
      {"mixed case name", u"{Temp}", true, temp},
      {"lower case name", u"{temp}" + sep + u"{tEmP}", true, temp + sep + temp},
      {"space in name", u"{ TEMP}", false, u""},
      {"empty name", u"{}", false, u""},
      {"non-ASCII case is not folded", u"{TEMP\u0130}", false, u""},
      {"unterminated placeholder", u"x{TEMP", true, u"x"},
      {"unterminated long name", u"x{" + overlong, true, u"x"},
      {"second brace restarts", u"{AB{TEMP}", true, temp},
      {"restart drops an overlong name", u"{" + overlong + u"{TEMP}", true, temp},
      {"literal after placeholder", u"{TEMP}" + sep + u"x", true, temp + sep + u"x"},
      {"unknown after literal", u"ab" + sep + u"{NOPE}cd", false, u"ab" + sep},
      {"later units not looked at", u"{NOPE}{TEMP}", false, u""},
      {"name of 1023 units", u"{" + longName + u"}", false, u""},
      {"name of 1024 units", u"{" + tooLongName + u"}", false, u""},
      {"stray closing brace", u"a}b", false, u"a"},
      {"second closing brace", u"{TEMP}}x", false, temp},
      {"build-time texts", u"{COMPANY}" + sep + u"{product}" + sep + u"{VERSION}-{File_Version}-{PRODUCT_VERSION}",
       true, u"Quarvel, LLC" + sep + u"Marovine App Launcher" + sep + u"1.8.0.0-1.8.0.0-1.8.0.0"},
  };
  for (const ExpansionCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Expansion expansion = expand(c.spec);
    EXPECT_EQ(expansion.result, c.result);
    EXPECT_EQ(u8(expansion.text), u8(c.text));
  }
}

// Trimming removes separators at the end of the whole output, never a literal one written later.
TEST_F(ExpandPathSpec, TrimmingAtThePlaceholderEnd) {
  struct TrimCase {
    const char *what;
    std::u16string tempFolder;
    std::u16string spec;
    // Room for the whole output with its terminator. With 5, "ab" and two separators take 4 units
    // and leave one for the terminator, so the folder becomes empty and trimming goes back to
    // "ab". With 3, both separators are trimmed and the text ends up empty.
    uint64_t capacity;
    std::u16string text;
  };
  const std::u16string t = rootedPath({u"t"});
  const TrimCase cases[] = {
      {"trailing separator removed", t, u"{TEMP}", 4096, t},
      {"following literal separator stays", t, u"{TEMP}" + sep, 4096, t + sep},
      {"following literal separators stay", t, u"{TEMP}" + sep + sep + u"y", 4096, t + sep + sep + u"y"},
      {"drive root gives the drive alone", rootDrive() + sep, u"{TEMP}x", 4096, rootDrive() + u"x"},
      // The folder does not fit in the room left: the value is empty and trimming reaches back
      // into the literal text before the placeholder, but never before its first unit.
      {"empty value trims the text before", t, u"ab" + sep + sep + u"{TEMP}", 5, u"ab"},
      {"trimming stops at the first unit", t, sep + sep + u"{TEMP}", 3, u""},
  };
  for (const TrimCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Each row brings its own folder, so it is set again before every expansion.
    setTempFolder(c.tempFolder);
    const Expansion expansion = expand(c.spec, c.capacity);
    EXPECT_TRUE(expansion.result);
    EXPECT_EQ(u8(expansion.text), u8(c.text));
  }
}

TEST_F(ExpandPathSpec, ShellFoldersLoseOnlyTheirTrailingSeparators) {
  char16_t profile[shellFolderCapacity];
  if (!shellFolderPath(shellFolderProfile, profile)) GTEST_SKIP() << "no profile folder here";
  // The expected value is the system's answer without its trailing separators. A folder made of
  // separators alone becomes empty, and the literal separator from the spec must still follow.
  std::u16string expected = profile;
  while (!expected.empty() && expected.back() == pathSeparator) expected.pop_back();
  const Expansion home = expand(u"{HOME}" + sep + u"x");
  EXPECT_TRUE(home.result);
  EXPECT_EQ(u8(home.text), u8(expected + sep + u"x"));
}

TEST_F(ExpandPathSpec, LiteralTextFillsTheCapacityLessOne) {
  for (uint64_t capacity : {1u, 2u, 4096u}) {
    SCOPED_TRACE(capacity);
    // At capacity 1 this is the empty string, since the terminator takes the only unit; at 4096 it
    // is 4095 units long.
    const std::u16string fits(capacity - 1, u'L');
    const Expansion exact = expand(fits, capacity);
    EXPECT_TRUE(exact.result);
    EXPECT_EQ(exact.text, fits);

    const Expansion over = expand(fits + u"M", capacity);
    // Literal text that is one unit too long is reported through the result, whereas a copied
    // value that does not fit ends the process.
    EXPECT_FALSE(over.result);
    EXPECT_EQ(over.text, fits);  // the partial text stays zero-terminated within the buffer
  }
}

TEST_F(ExpandPathSpec, ZeroCapacityFailsWithoutWriting) {
  char16_t unit = u'#';
  // An empty spec otherwise succeeds, but here not even the terminator has room. The lone '#'
  // would show any write.
  EXPECT_FALSE(expandPathSpec(&unit, u"", 0));
  EXPECT_EQ(unit, u'#');
}

TEST_F(ExpandPathSpec, BuildTimeTextThatJustFitsIsCopied) {
  // "1.8.0.0" is 7 units: with the terminator it needs exactly 8 after the literal text.
  const Expansion expansion = expand(u"ab{VERSION}", 10);
  EXPECT_TRUE(expansion.result);
  EXPECT_EQ(u8(expansion.text), "ab1.8.0.0");
}

using ExpandPathSpecDeathTest = ExpandPathSpec;

TEST_F(ExpandPathSpecDeathTest, CopiedValueThatDoesNotFitEndsTheRun) {
  const std::u16string specs[] = {u"ab{VERSION}", u"{COMPANY}", u"x{PRODUCT}"};
  // The outputs need 10, 13 and 23 units with their terminators, so none of them fits.
  const uint64_t capacities[] = {9, 12, 21};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(u8(specs[i]));
    const std::u16string spec = specs[i];
    const uint64_t capacity = capacities[i];
    // The expansion runs in a child process, so its exit does not stop the test program. The
    // pattern demands that nothing is written to standard error.
    EXPECT_EXIT(expand(spec, capacity), ::testing::ExitedWithCode(3), "^$");
  }
}

TEST_F(ExpandPathSpecDeathTest, RunSharedValueThatDoesNotFitEndsTheRun) {
  // Fixes the value at ten units: 11 hold it with its terminator, 10 do not.
  setVariable("ORVIKA_ONEFILE_RANDOM", u"0123456789");
  EXPECT_TRUE(expand(u"{RANDOM}", 11).result);
  EXPECT_EXIT(expand(u"{RANDOM}", 10), ::testing::ExitedWithCode(3), "^$");
}

// The test program's own path, as the system reports it, is what PROGRAM and its two variants see.
TEST_F(ExpandPathSpec, ProgramPlaceholdersOnTheRealModulePath) {
  const std::u16string directory = u16(nativePath(TEST_BINARY_DIR));
  const std::u16string base = directory + sep + u"pathspec_tests";
  // Where the suffix is empty, PROGRAM and PROGRAM_BASE expect the same text.
  const std::u16string program = base + u16(TEST_EXECUTABLE_SUFFIX);
  struct ProgramCase {
    const char *what;
    std::u16string spec;
    std::u16string text;
  };
  const ProgramCase cases[] = {
      {"PROGRAM", u"{PROGRAM}", program},
      {"PROGRAM_BASE", u"{PROGRAM_BASE}", base},
      {"PROGRAM_DIR", u"{PROGRAM_DIR}", directory},
      {"after literal text", u"x{PROGRAM_DIR}y", u"x" + directory + u"y"},
      {"case of the name", u"{program_base}.d", base + u".d"},
  };
  for (const ProgramCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Expansion expansion = expand(c.spec);
    EXPECT_TRUE(expansion.result);
    EXPECT_EQ(u8(expansion.text), u8(c.text));
  }
}

// A path longer than the room is cut short by the system call; the expansion takes what it got.
TEST_F(ExpandPathSpec, ProgramPathLongerThanTheRoomIsCut) {
  char16_t module[4096];
  ASSERT_NE(moduleFilePath(module, 4096), 0u);
  const std::u16string program = module;
  // Of 8 units, "ab" takes two and the terminator one, which leaves the first five units of the
  // path. The cut still counts as success.
  const Expansion expansion = expand(u"ab{PROGRAM}", 8);
  EXPECT_TRUE(expansion.result);
  EXPECT_EQ(u8(expansion.text), u8(u"ab" + program.substr(0, 5)));
}

TEST_F(ExpandPathSpec, AppendFolderPathAddsToTheExistingText) {
  char16_t profile[shellFolderCapacity];
  if (!shellFolderPath(shellFolderProfile, profile)) GTEST_SKIP() << "no profile folder here";
  const std::u16string folder = profile;
  std::vector<char16_t> buffer(4096, 0);
  buffer[0] = u'>';
  // The capacity passed is that of the whole buffer, not the room left after the existing text.
  ASSERT_TRUE(appendFolderPath(buffer.data(), shellFolderProfile, 4096));
  EXPECT_EQ(u8(buffer.data()), u8(u">" + folder));

  // Exactly enough room: the text, the folder and the terminator.
  std::vector<char16_t> exact(folder.size() + 2, 0);
  exact[0] = u'>';
  ASSERT_TRUE(appendFolderPath(exact.data(), shellFolderProfile, exact.size()));
  EXPECT_EQ(u8(exact.data()), u8(u">" + folder));
}

using AppendFolderPathDeathTest = ExpandPathSpec;

TEST_F(AppendFolderPathDeathTest, FolderThatDoesNotFitEndsTheRun) {
  char16_t profile[shellFolderCapacity];
  if (!shellFolderPath(shellFolderProfile, profile)) GTEST_SKIP() << "no profile folder here";
  // One unit short: '>', the folder and the terminator need the folder's length plus 2. For a
  // folder of 10 units that is 12, and 11 are given.
  const uint64_t capacity = std::u16string(profile).size() + 1;
  EXPECT_EXIT(
      {
        std::vector<char16_t> buffer(capacity, 0);
        buffer[0] = u'>';
        appendFolderPath(buffer.data(), shellFolderProfile, capacity);
      },
      ::testing::ExitedWithCode(3), "^$");
}

}  // namespace
