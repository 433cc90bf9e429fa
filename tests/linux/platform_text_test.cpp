// The POSIX layer's text: bytes that are not UTF-8 survive the way in and the way out, through
// every call that takes text from the system or gives it back, and argument zero survives the
// child's command line whatever a Linux path holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "child/command_line.h"
#include "platform/platform.h"
#include "platform/posix_arguments.h"
#include "platform/posix_error_texts.h"
#include "platform/posix_text.h"
#include "test_files.h"

// Feeds awkward bytes and UTF-16 units through the platform layer and checks that what comes back
// is what went in. The convention under test keeps a byte that is not part of valid UTF-8 as the
// single unit U+DC00 plus that byte, so E9 travels as DCE9. One table of samples drives both the
// string and the buffer conversions. The fixture then puts odd bytes into the environment and the
// current folder and restores both afterwards, as they belong to the whole test process. Texts are
// compared as hex dumps, so a lone surrogate or an unprintable byte can be read in a failure
// message.
static std::string units(const std::u16string &text) {
  std::string out;
  char hex[8];
  for (char16_t unit : text) {
    snprintf(hex, sizeof hex, "%04X ", static_cast<unsigned>(unit));
    out += hex;
  }
  return out;
}

// The loop variable is unsigned so that E9 prints as "E9 " and not as a sign-extended FFFFFFE9.
// Two digits, the space and the terminator fill hex exactly. A char buffer passed here becomes a
// string first, so its dump ends at the first zero byte.
static std::string bytesOf(const std::string &text) {
  std::string out;
  char hex[4];
  for (unsigned char byte : text) {
    snprintf(hex, sizeof hex, "%02X ", byte);
    out += hex;
  }
  return out;
}

// A text that does not convert exactly marks the test as failed but does not stop it, and the
// caller still gets the bytes that were produced. Use it only for text that is expected to be
// exact.
static std::string toBytes(const std::u16string &text) {
  std::string out;
  EXPECT_TRUE(textToSystemBytes(text.c_str(), &out)) << units(text);
  return out;
}

struct BytesCase {
  const char *what;
  std::string bytes;
  std::u16string text;
};

// Some sequences must be escaped byte by byte because decoding them would lose the original. ED B2
// 80 would decode to U+DC80, which is itself the escape for the single byte 80, so three bytes
// would come back as one. ED A0 BD ED B8 80 would decode to the pair D83D DE00 and come back as F0
// 9F 98 80. C0 AF would turn into a plain slash. In a broken sequence only the broken bytes are
// escaped: E6 97 before "z" becomes DCE6 DC97, and the valid C3 A9 after it is still decoded.
static const BytesCase bytesCases[] = {
    {"ASCII", "plain/path", u"plain/path"},
    {"valid two-byte UTF-8", "caf\xc3\xa9", u"caf\u00e9"},
    {"valid four-byte UTF-8", "\xf0\x9f\x98\x80", u"\U0001F600"},
    {"Latin-1 byte", "caf\xe9.txt", u"caf\xdce9.txt"},
    {"lone continuation byte", "\x80", u"\xdc80"},
    {"UTF-8 of a surrogate", "\xed\xb2\x80", u"\xdced\xdcb2\xdc80"},
    {"UTF-8 of a surrogate pair", "\xed\xa0\xbd\xed\xb8\x80", u"\xdced\xdca0\xdcbd\xdced\xdcb8\xdc80"},
    {"overlong slash", "\xc0\xaf", u"\xdcc0\xdcaf"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},
    {"sequence cut by the end", "a\xe6\x97", u"a\xdce6\xdc97"},
    {"sequence cut by ASCII", "\xe6\x97z\xc3\xa9", u"\xdce6\xdc97z\u00e9"},
    {"byte FF then valid text", "\xff\xe6\x97\xa5", u"\xdcff\u65e5"},
};

TEST(PosixText, SystemBytesBecomeTextAndComeBackTheSame) {
  for (const BytesCase &c : bytesCases) {
    SCOPED_TRACE(c.what);
    std::u16string text;
    systemBytesToText(c.bytes.c_str(), &text);
    EXPECT_EQ(units(text), units(c.text));
    EXPECT_EQ(bytesOf(toBytes(text)), bytesOf(c.bytes));
  }
}

// Only DC80 to DCFF stand for bytes, so DC7F and DD00 are the nearest units on either side that
// must not be taken for escapes. The conversion returns false yet still runs to the end, with EF
// BF BD in place of the bad unit and the "z" after it kept.
TEST(PosixText, SurrogatesThatStandForNoByteAreNotExactAndPrintAsReplacement) {
  const struct {
    const char *what;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {"lone high surrogate", u"a\xd800z", "a\xef\xbf\xbdz"},
      {"low surrogate below the escapes", u"\xdc7f", "\xef\xbf\xbd"},
      {"low surrogate above the escapes", u"\xdd00", "\xef\xbf\xbd"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_FALSE(textToSystemBytes(c.text.c_str(), &out));
    EXPECT_EQ(bytesOf(out), bytesOf(c.bytes));
  }
  // The packer's strict conversions stay strict.
  std::u16string strict;
  // The same byte that systemBytesToText escapes must make this conversion fail, and the escape
  // unit must not be turned back into a byte by the one below.
  EXPECT_FALSE(utf8ToUtf16("caf\xe9", &strict));
  std::string narrow;
  EXPECT_FALSE(utf16ToUtf8(u"caf\xdce9", &narrow));
}

// The launcher converts through caller buffers; they must give what the string forms give.
TEST(PosixText, BufferConversionsMatchTheStringForms) {
  for (const BytesCase &c : bytesCases) {
    SCOPED_TRACE(c.what);
    char16_t text[64];
    // The returned count leaves out the terminator, so it can be compared with the size of the
    // string directly.
    EXPECT_EQ(copySystemBytesToBuffer(c.bytes.c_str(), text, 64), c.text.size());
    EXPECT_EQ(units(text), units(c.text));
    char bytes[64];
    // The flag starts at the opposite of the expected value, here and in the check after the loop,
    // so a call that never sets it is noticed.
    bool exact = false;
    EXPECT_EQ(copyTextToSystemBytes(c.text.c_str(), bytes, sizeof bytes, &exact), c.bytes.size());
    EXPECT_TRUE(exact);
    EXPECT_EQ(bytesOf(bytes), bytesOf(c.bytes));
  }
  char bytes[16];
  bool exact = true;
  // The count includes the replacement: 1 byte for "a", 3 for EF BF BD and 1 for "z".
  EXPECT_EQ(copyTextToSystemBytes(u"a\xd800z", bytes, sizeof bytes, &exact), 5u);
  EXPECT_FALSE(exact);
  EXPECT_EQ(bytesOf(bytes), bytesOf("a\xef\xbf\xbdz"));
}

// A cut keeps whole characters on the way out; the count is always the whole text's.
TEST(PosixText, BufferConversionsCutAtCapacity) {
  const char16_t *text = u"a\u00e9\U0001F600";  // 1 + 2 + 4 bytes
  // Capacity includes the terminator. With 3 there is room for two bytes of text, but "a" and the
  // two-byte character need three, so only "a" stays; with 4 both fit. The four-byte character
  // needs 7 + 1 = 8, so at 7 it is left out whole.
  const struct {
    size_t capacity;
    std::string kept;
  } byteCases[] = {{1, ""}, {2, "a"}, {3, "a"}, {4, "a\xc3\xa9"}, {7, "a\xc3\xa9"},
                   {8, "a\xc3\xa9\xf0\x9f\x98\x80"}, {9, "a\xc3\xa9\xf0\x9f\x98\x80"}};
  for (const auto &c : byteCases) {
    SCOPED_TRACE(c.capacity);
    char bytes[16];
    // The filler makes a write past the end visible: the byte at index capacity must still be 'x'.
    // The array therefore has to be larger than the largest capacity in the table.
    memset(bytes, 'x', sizeof bytes);
    bool exact = false;
    EXPECT_EQ(copyTextToSystemBytes(text, bytes, c.capacity, &exact), 7u);
    EXPECT_EQ(bytesOf(bytes), bytesOf(c.kept));
    EXPECT_EQ(bytes[c.capacity], 'x') << "wrote past the capacity";
  }
  bool exact = false;
  // With no buffer at all the call only measures, and exact still describes the whole text.
  EXPECT_EQ(copyTextToSystemBytes(text, nullptr, 0, &exact), 7u);
  EXPECT_TRUE(exact);
  // Units: a pair may be split by the cut, as the launcher's buffers always were.
  const struct {
    // At capacity 3 two units of text fit beside the terminator, so the high half D83D stays
    // without its partner.
    uint32_t capacity;
    std::u16string kept;
  } unitCases[] = {{1, u""}, {2, u"a"}, {3, u"a\xd83d"}, {4, u"a\U0001F600"}, {5, u"a\U0001F600"}};
  for (const auto &c : unitCases) {
    SCOPED_TRACE(c.capacity);
    char16_t units16[8];
    for (char16_t &unit : units16) unit = u'x';
    EXPECT_EQ(copySystemBytesToBuffer("a\xf0\x9f\x98\x80", units16, c.capacity), 3u);
    EXPECT_EQ(units(units16), units(c.kept));
    EXPECT_EQ(units16[c.capacity], u'x') << "wrote past the capacity";
  }
}

// A path the system could not be given fails with the reason the system would give.
TEST(PosixText, PathsThatCannotReachTheSystemFailWithTheirReason) {
  // systemPathBytes counts the terminator, so the longest path that fits has one byte less. The
  // limit is on bytes, not units: systemPathBytes / 3 + 1 three-byte characters are only about a
  // third as many units, yet already exceed it.
  const struct {
    const char *what;
    std::u16string path;
    bool converted;
    int error;
  } cases[] = {
      {"longest that fits", std::u16string(systemPathBytes - 1, u'a'), true, 0},
      {"one byte too many", std::u16string(systemPathBytes, u'a'), false, ENAMETOOLONG},
      {"two bytes too many", std::u16string(systemPathBytes + 1, u'a'), false, ENAMETOOLONG},
      {"three-byte characters past the end", std::u16string(systemPathBytes / 3 + 1, u'\u65e5'), false, ENAMETOOLONG},
      {"a unit that stands for no byte", u"/tmp/a\xd800", false, EILSEQ},
      {"escaped bytes", u"/tmp/\xdcff", true, 0},
  };
  static char out[systemPathBytes];
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that an error left by an earlier case cannot pass for this one's reason.
    errno = 0;
    EXPECT_EQ(pathToSystemBytes(c.path.c_str(), out), c.converted);
    if (!c.converted) EXPECT_EQ(errno, c.error);
    if (c.converted) EXPECT_EQ(bytesOf(out), bytesOf(toBytes(c.path)));
  }
}

// The launcher's error texts are glibc's wording whatever C library the image carries; the tests
// run on glibc, so its strerror is the reference.
TEST(PosixText, ErrorTextsAreWordedAsGlibcWordsThem) {
  std::vector<int> codes;
  for (int code = 0; code <= 140; ++code) codes.push_back(code);
  // Codes outside the known range, negative ones included. They are passed as uint32_t, so -1
  // arrives as 4294967295 and must still be worded as strerror words -1.
  for (int code : {-1, -40, 1000, 65535, 2147483647}) codes.push_back(code);
  for (int code : codes) {
    SCOPED_TRACE(code);
    char text[256];
    const size_t length = copyErrorText(static_cast<uint32_t>(code), text, sizeof text);
    EXPECT_STREQ(text, strerror(code));
    EXPECT_EQ(length, strlen(text));
  }
  const struct {
    size_t capacity;
    const char *kept;
  } cuts[] = {{1, ""}, {2, "N"}, {25, "No such file or director"}, {26, "No such file or directory"},
              {27, "No such file or directory"}};
  for (const auto &cut : cuts) {
    SCOPED_TRACE(cut.capacity);
    char text[32];
    memset(text, 'x', sizeof text);
    // Unlike the text conversions, this returns the length that was kept, not the length of the
    // whole message. The message has 25 characters, so 26 is the first capacity that holds it all.
    EXPECT_EQ(copyErrorText(ENOENT, text, cut.capacity), strlen(cut.kept));
    EXPECT_STREQ(text, cut.kept);
    EXPECT_EQ(text[cut.capacity], 'x') << "wrote past the capacity";
  }
  char small[8];
  // Seven characters of the text for an unknown code and the terminator fill the eight bytes.
  EXPECT_EQ(copyErrorText(1000, small, sizeof small), 7u);
  EXPECT_STREQ(small, "Unknown");
}

// Holds no slash and no zero byte, so it can serve as one folder name and as an environment value.
static const std::string oddBytes = "odd \xff\xfe \"q\" \\ \xed\xb2\x80 caf\xe9";

// Environment changes must go through setVariable first, as TearDown can only undo what was
// recorded there. SetUp only composes the folder's path; a test that needs the folder on disk
// creates it.
class PosixSystemText : public testing::Test {
 protected:
  void SetUp() override { folder = scratch.path + "/" + oddBytes; }
  void TearDown() override {
    // A test that sets another variable must add its name to this list, or the value stays for
    // later tests.
    for (const char *name : {"XDG_CACHE_HOME", "HOME", "TMPDIR", "POSIX_TEXT_TEST"}) {
      if (saved.count(name) != 0) setenv(name, saved[name].c_str(), 1);
      // A variable the test set where there was none goes again, so no later test inherits it.
      if (added.count(name) != 0) unsetenv(name);
    }
    if (!savedDirectory.empty() && chdir(savedDirectory.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }
  void setVariable(const char *name, const std::string &value) {
    // Only the first change of a name records its state. On a second call the current value is the
    // test's own and must not replace the original.
    if (saved.count(name) == 0 && added.count(name) == 0) {
      if (getenv(name) != nullptr) {
        saved[name] = getenv(name);
      } else {
        added.insert(name);
      }
    }
    setenv(name, value.c_str(), 1);
  }

  ScratchFolder scratch{"posix-text"};
  std::string folder;
  std::map<std::string, std::string> saved;
  std::set<std::string> added;
  std::string savedDirectory;
};

TEST_F(PosixSystemText, EnvironmentValuesKeepTheirBytesBothWays) {
  // Every byte of the value that is not valid UTF-8 has to pass through the buffer as an escape
  // and be turned back when it is written.
  setVariable("POSIX_TEXT_TEST", oddBytes);
  char16_t buffer[256];
  const uint32_t length = readEnvironmentVariable(u"POSIX_TEXT_TEST", buffer, 256);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(bytesOf(toBytes(buffer)), bytesOf(oddBytes));
  ASSERT_TRUE(writeEnvironmentVariable(u"POSIX_TEXT_TEST", buffer));
  EXPECT_EQ(bytesOf(getenv("POSIX_TEXT_TEST")), bytesOf(oddBytes));
}

TEST_F(PosixSystemText, FoldersFromTheEnvironmentKeepTheirBytes) {
  setVariable("XDG_CACHE_HOME", folder + "/cache");
  setVariable("HOME", folder);
  setVariable("TMPDIR", folder + "/tmp");
  char16_t buffer[shellFolderCapacity];
  ASSERT_TRUE(shellFolderPath(shellFolderLocalAppData, buffer));
  EXPECT_EQ(bytesOf(toBytes(buffer)), bytesOf(folder + "/cache"));
  ASSERT_TRUE(shellFolderPath(shellFolderProfile, buffer));
  EXPECT_EQ(bytesOf(toBytes(buffer)), bytesOf(folder));
  ASSERT_GT(tempFolderPath(buffer, shellFolderCapacity), 0u);
  // The temporary folder comes back with a separator added at its end, unlike the other two
  // folders.
  EXPECT_EQ(bytesOf(toBytes(buffer)), bytesOf(folder + "/tmp/"));
  // Without XDG_CACHE_HOME the cache folder is derived from HOME. Clearing it directly is fine
  // here, because setVariable has already recorded its earlier state.
  unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(shellFolderPath(shellFolderLocalAppData, buffer));
  EXPECT_EQ(bytesOf(toBytes(buffer)), bytesOf(folder + "/.cache"));
}

// Windows' 260-unit limit on these folders does not apply on Linux.
TEST_F(PosixSystemText, CacheFolderMayBeLongerThanWindowsAllows) {
  // Over 3300 bytes long and never created, so the call must succeed from the text of the variable
  // alone.
  const std::string longFolder = folder + "/" + std::string(300, 'x') + "/" + std::string(3000, 'y');
  setVariable("XDG_CACHE_HOME", longFolder);
  char16_t buffer[shellFolderCapacity];
  ASSERT_TRUE(shellFolderPath(shellFolderLocalAppData, buffer));
  EXPECT_EQ(bytesOf(toBytes(buffer)), bytesOf(longFolder));
}

TEST_F(PosixSystemText, RelativePathsJoinACurrentFolderThatIsNotUtf8) {
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  char current[4096];
  ASSERT_NE(getcwd(current, sizeof current), nullptr);
  // Recorded before the change of folder, since TearDown goes back only when this is not empty.
  savedDirectory = current;
  ASSERT_EQ(chdir(folder.c_str()), 0);
  std::u16string relative;
  systemBytesToText("sub/\xe9", &relative);
  char16_t full[4096];
  ASSERT_GT(fullPathOf(relative.c_str(), full, 4096), 0u);
  // The expected path is made canonical because getcwd reports the folder with symbolic links
  // resolved, and the scratch path may lead through one.
  EXPECT_EQ(bytesOf(toBytes(full)), bytesOf(std::filesystem::canonical(folder).string() + "/sub/\xe9"));
}

// Full paths are folded by text alone, as the Windows call folds them; a long path takes the same
// fold as a short one.
TEST_F(PosixSystemText, FullPathsFoldDotsAndSeparatorsByTextAlone) {
  char current[4096];
  ASSERT_NE(getcwd(current, sizeof current), nullptr);
  const std::string here = current;
  const std::string d(300, 'd'), e(300, 'e');
  // In "/a//b/./c/../d" the empty part and the dot vanish and ".." removes "c", giving "/a/b/d". A
  // separator at the end survives, a dot at the end leaves none, and ".." at the root stays there.
  // Relative paths start from the current folder, whose own slash must not be doubled when it is
  // the root.
  const struct {
    std::string path, full;
  } cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/a/b", "/a/b"},
      {"/a//b/./c/../d", "/a/b/d"},
      {"/a/b/", "/a/b/"},
      {"/a/b/../", "/a/"},
      {"/a/.", "/a"},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"x/../y", here == "/" ? "/y" : here + "/y"},
      {".", here},
      {"/" + d + "/../" + e + "/./" + d, "/" + e + "/" + d},
      {"rel/" + d + "/" + e + "/..//", (here == "/" ? "" : here) + "/rel/" + d + "/"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path.substr(0, 60));
    std::u16string path;
    systemBytesToText(c.path.c_str(), &path);
    char16_t full[4096];
    const uint32_t length = fullPathOf(path.c_str(), full, 4096);
    ASSERT_EQ(length, c.full.size());
    EXPECT_EQ(toBytes(full), c.full);
    // Too small a buffer is left alone, and the units needed with the terminator come back.
    char16_t small[2] = {u'k', u'k'};
    // A result of one unit fits into two with its terminator, so "/" cannot show the refusal.
    if (c.full.size() >= 2) {
      EXPECT_EQ(fullPathOf(path.c_str(), small, 2), c.full.size() + 1);
      EXPECT_EQ(small[0], u'k');
    }
  }
  char16_t full[8];
  EXPECT_EQ(fullPathOf(u"", full, 8), 0u);
}

TEST_F(PosixSystemText, OwnArgumentsAndArgumentZeroKeepTheirBytes) {
  // The empty argument must still count as one. The list is complete before pointers into it are
  // taken, because growing it could move the strings.
  std::vector<std::string> texts = {"./\xff" "launcher", oddBytes, "", "\xed\xb2\x80"};
  std::vector<char *> argv;
  for (std::string &text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);
  keepProcessArguments(static_cast<int>(texts.size()), argv.data());
  int count = 0;
  char16_t **own = ownArguments(&count);
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(count, static_cast<int>(texts.size()));
  for (int i = 0; i < count; ++i) EXPECT_EQ(bytesOf(toBytes(own[i])), bytesOf(texts[static_cast<size_t>(i)]));
  EXPECT_EQ(bytesOf(toBytes(originalArgumentZero())), bytesOf(texts[0]));
}

TEST_F(PosixSystemText, MessagesPrintTheOriginalBytes) {
  FILE *stream = tmpfile();
  ASSERT_NE(stream, nullptr);
  std::u16string text;
  systemBytesToText(folder.c_str(), &text);
  writeWideText(stream, text.c_str());
  writeWideText(stream, u"|\xd800|");
  // C requires a repositioning or a flush between writing to a stream and reading from it.
  rewind(stream);
  char buffer[4096] = {0};
  const size_t got = fread(buffer, 1, sizeof buffer - 1, stream);
  fclose(stream);
  EXPECT_EQ(bytesOf(std::string(buffer, got)), bytesOf(folder + "|\xef\xbf\xbd|"));
}

// Argument zero is the launcher's own path: written by the launcher's quoting and split back by
// the POSIX splitter, it must come back whole whatever a Linux path may hold.
TEST(PosixArgumentZero, EveryPathCharacterSurvivesTheCommandLine) {
  // Quotes, backslashes and blanks are what a command line gives a meaning of its own, so the
  // cases put them beside each other, at the end, and next to escaped bytes.
  const struct {
    const char *what;
    std::string path;
  } cases[] = {
      {"quote", "/home/u/apps/q\"d/launcher"},
      {"quote right after the folder separator", "/home/u/\"/launcher"},
      {"backslash", "/home/u/a\\b/launcher"},
      {"backslash before a quote", "/home/u/a\\\"b/launcher"},
      {"backslashes before a quote", "/home/u/a\\\\\\\"b/launcher"},
      {"two quotes", "/home/u/\"\"/launcher"},
      {"three quotes", "/home/u/\"\"\"/launcher"},
      {"trailing backslashes", "/home/u/launcher\\\\"},
      {"space", "/home/u/my apps/launcher"},
      {"tab", "/home/u/a\tb/launcher"},
      {"newline and carriage return", "/home/u/a\nb\rc/launcher"},
      {"vertical tab", "/home/u/a\vb/launcher"},
      {"bytes that are not UTF-8", "/home/u/\xff\xed\xb2\x80 \"\\/launcher"},
      {"quote at the end", "/home/u/launcher\""},
      {"everything at once", "/ a\"\\ \t\n\\\\\"\"\xe9\\"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The second argument has a space and quotes too, which shows that the splitter ends argument
    // zero at the right place and reads on correctly.
    std::u16string zero, next = u"after \"x\"";
    systemBytesToText(c.path.c_str(), &zero);
    char16_t *arguments[] = {&zero[0], &next[0]};
    static char16_t line[commandLineCapacity];
    // The static buffer still holds the previous case's line, and the call below appends to what
    // is there.
    line[0] = 0;
    appendQuotedArguments(line, commandLineCapacity, arguments, 2);
    int count = 0;
    char16_t **split = splitCommandLine(line, &count);
    ASSERT_NE(split, nullptr);
    // Fatal, because a wrongly split line may have no second argument for the checks below to
    // read.
    ASSERT_EQ(count, 2) << units(line);
    EXPECT_EQ(bytesOf(toBytes(split[0])), bytesOf(c.path)) << units(line);
    EXPECT_EQ(units(split[1]), units(next));
  }
}
