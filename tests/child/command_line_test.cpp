// The child's command line: quoting, empty arguments kept, capacity, and agreement with the
// platform's splitter (under Wine the real CommandLineToArgvW).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child/command_line.h"
#include "common/run_paths.h"
#include "common/text.h"
#include "data/build_data.h"
#include "platform/platform.h"
#ifndef _WIN32
#include "platform/posix_arguments.h"
#endif

// Checks in both directions how a command line is built from arguments and split again. Tables of
// arguments go through joinArguments, which builds the line, and splitLine, which takes it apart;
// one table drives both an exact comparison and a round trip, so an error shared by builder and
// splitter still shows. Further tests cover appending, the splitter alone, the capacity limit and
// the complete line for the child. Text is compared through printable, which leaves printable
// ASCII alone and writes other UTF-16 units by decimal value, so a tab reads <U+9> in a failure
// message.
static std::string printable(const std::u16string &text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      out += "<U+" + std::to_string(static_cast<unsigned>(unit)) + ">";
    }
  }
  return out;
}

// Builds one line from the arguments in a static buffer that every call reuses; the returned
// string is a copy, so a later call cannot change it. The arguments are copied first because the
// builder takes pointers to writable text, and those copies must outlive the call.
static std::u16string joinArguments(const std::vector<std::u16string> &arguments) {
  std::vector<char16_t *> pointers;
  std::vector<std::u16string> copies = arguments;
  for (std::u16string &copy : copies) pointers.push_back(&copy[0]);
  static char16_t line[commandLineCapacity];
  // The builder appends behind whatever the buffer already holds, so without this reset a second
  // call would continue the previous line.
  line[0] = 0;
  appendQuotedArguments(line, commandLineCapacity, pointers.data(), static_cast<int>(pointers.size()));
  return line;
}

// A null result from the splitter becomes an empty list, which then fails the comparison against
// the expected arguments instead of crashing the test.
static std::vector<std::u16string> splitLine(const std::u16string &line) {
  int count = 0;
  char16_t **split = splitCommandLine(line.c_str(), &count);
  std::vector<std::u16string> out;
  if (split == nullptr) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(split[i]);
  return out;
}

struct QuotingCase {
  const char *what;
  std::vector<std::u16string> arguments;  // argument zero first
  std::u16string line;                    // the line exactly as built
};

static const QuotingCase quotingCases[] = {
    {"module path alone", {u"C:\\App\\launcher.exe"}, u"C:\\App\\launcher.exe"},
    {"module path with a space", {u"C:\\Program Files\\App\\launcher.exe", u"x"},
     u"\"C:\\Program Files\\App\\launcher.exe\" x"},
    {"spaces", {u"p", u"hello world", u"two  spaces"}, u"p \"hello world\" \"two  spaces\""},
    {"tab", {u"p", u"a\tb"}, u"p \"a\tb\""},
    {"line feed and vertical tab", {u"p", u"a\nb", u"c\vd"}, u"p \"a\nb\" \"c\vd\""},
    {"trailing backslash in a quoted argument", {u"p", u"dir name\\"}, u"p \"dir name\\\\\""},
    {"trailing backslashes in a quoted argument", {u"p", u"a b\\\\\\"}, u"p \"a b\\\\\\\\\\\\\""},
    {"backslash before a quote", {u"p", u"a\\\"b"}, u"p \"a\\\\\\\"b\""},
    {"two backslashes before a quote", {u"p", u"a\\\\\"b"}, u"p \"a\\\\\\\\\\\"b\""},
    {"lone quote", {u"p", u"\""}, u"p \"\\\"\""},
    {"quote at either end", {u"p", u"\"a b\""}, u"p \"\\\"a b\\\"\""},
    {"backslashes inside a quoted argument stay single", {u"p", u"C:\\a b\\c"}, u"p \"C:\\a b\\c\""},
    {"empty argument between two others", {u"p", u"a", u"", u"b"}, u"p a \"\" b"},
    {"empty last argument", {u"p", u"a", u""}, u"p a \"\""},
    {"carriage return only", {u"p", u"a\rb"}, u"p a\rb"},
    {"backslashes without special characters", {u"p", u"C:\\dir\\", u"\\\\server\\share\\\\"},
     u"p C:\\dir\\ \\\\server\\share\\\\"},
    {"unicode with a space", {u"p", u"\u65e5\u672c \u8a9e"}, u"p \"\u65e5\u672c \u8a9e\""},
};

TEST(ChildCommandLine, BuildsEachArgumentExactly) {
  for (const QuotingCase &c : quotingCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printable(joinArguments(c.arguments)), printable(c.line));
  }
}

TEST(ChildCommandLine, PlatformSplitterGivesBackEveryArgument) {
  for (const QuotingCase &c : quotingCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> expected;
    for (const std::u16string &argument : c.arguments) expected.push_back(printable(argument));
    std::vector<std::string> actual;
    for (const std::u16string &argument : splitLine(joinArguments(c.arguments))) {
      actual.push_back(printable(argument));
    }
    EXPECT_EQ(actual, expected);
  }
}

TEST(ChildCommandLine, AppendsBehindTextAlreadyInTheLine) {
  char16_t line[16] = u"ab";
  char16_t first[] = u"c d";
  char16_t second[] = u"e";
  char16_t *arguments[] = {first, second};
  // No blank goes between the existing text and the first argument, only between arguments: ab,
  // then the five units of the quoted c d, a blank and e make nine units, well within sixteen.
  appendQuotedArguments(line, 16, arguments, 2);
  EXPECT_EQ(printable(line), "ab\"c d\" e");
}

// Lines the splitter must take apart as CommandLineToArgvW does; under Wine the real call answers,
// on POSIX our own splitter, so both are held to the same table.
struct SplitCase {
  const char *what;
  std::u16string line;
  std::vector<std::u16string> arguments;
};

TEST(ChildCommandLine, SplitterFollowsTheWindowsRules) {
  // Argument zero follows rules of its own: a backslash does not escape there, and its closing
  // quote ends it even without a blank. Later, a doubled quote inside quotes yields one quote and
  // also ends the quoting. So in "a""b c" d the blank after b separates, and the last quote opens
  // a new quoted part that runs to the end, giving a"b and c d.
  const SplitCase cases[] = {
      {"plain", u"p a b", {u"p", u"a", u"b"}},
      {"blanks collapse and trail", u"p \t a  \t", {u"p", u"a"}},
      {"quoted argument zero", u"\"C:\\a b\\x.exe\" c", {u"C:\\a b\\x.exe", u"c"}},
      {"argument zero ignores backslash escapes", u"C:\\a\\\"b c", {u"C:\\a\\\"b", u"c"}},
      {"text after a quoted argument zero starts the next argument", u"\"a b\"c d", {u"a b", u"c", u"d"}},
      {"leading blank gives an empty argument zero", u" a", {u"", u"a"}},
      {"quoted empty argument", u"p \"\" x", {u"p", u"", u"x"}},
      {"backslashes alone are literal", u"p a\\\\b\\", {u"p", u"a\\\\b\\"}},
      {"even backslashes before a quote", u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
      {"odd backslashes before a quote", u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
      {"quotes join parts", u"p a\"b c\"d", {u"p", u"ab cd"}},
      {"unclosed quote runs to the end", u"p \"a b", {u"p", u"a b"}},
      {"carriage return is no separator", u"p a\rb", {u"p", u"a\rb"}},
      {"doubled quote inside quotes", u"p \"a\"\"b c\" d", {u"p", u"a\"b", u"c d"}},
      {"tripled quotes", u"p \"\"\"a\"\"\" b", {u"p", u"\"a\"", u"b"}},
  };
  for (const SplitCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> expected, actual;
    for (const std::u16string &argument : c.arguments) expected.push_back(printable(argument));
    for (const std::u16string &argument : splitLine(c.line)) actual.push_back(printable(argument));
    EXPECT_EQ(actual, expected);
  }
}

TEST(ChildCommandLine, EmptyLineStandsForTheRunningProgram) {
  char16_t modulePath[4096];
  ASSERT_NE(moduleFilePath(modulePath, 4096), 0u);
  // An empty line gives one argument, the path of the running module, rather than an empty list.
  const std::vector<std::u16string> split = splitLine(u"");
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(printable(split[0]), printable(modulePath));
}

// The content may take capacity - 1 units; one more ends the run: at once with status 3 on Windows,
// with a message and status 2 where the platform reports a long line.
struct CapacityCase {
  const char *what;
  std::u16string argument;
  bool fits;
};

TEST(ChildCommandLineDeathTest, LineBeyondTheBufferEndsTheRunAtOnce) {
  // One unit of the buffer is kept for the terminating zero.
  const uint32_t room = commandLineCapacity - 1;
  // The leading blank forces quoting. Two quotes, the blank and room - 3 letters fill the room
  // exactly. In the last case the blank, room - 4 letters, a backslash written twice and two
  // quotes come to room + 1; it would fit if the doubling were not counted.
  const CapacityCase cases[] = {
      {"unquoted, one unit short of the room", std::u16string(room - 1, u'x'), true},
      {"unquoted, filling the room", std::u16string(room, u'x'), true},
      {"unquoted, one unit over", std::u16string(room + 1, u'x'), false},
      {"quoted, filling the room", u" " + std::u16string(room - 3, u'x'), true},
      {"quoted, closing quote over", u" " + std::u16string(room - 2, u'x'), false},
      {"quoted, doubled trailing backslash over", u" " + std::u16string(room - 4, u'x') + u"\\", false},
  };
  for (const CapacityCase &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fits) {
      const std::u16string line = joinArguments({c.argument});
      EXPECT_LE(line.size(), room);
      // The fitting cases are room - 1 or room units long, so this lower bound catches a line that
      // was silently cut short.
      EXPECT_GE(line.size(), room - 1);
    } else {
      if (reportsLongCommandLine) {
        // The statement runs in a process of its own, so ending the run there does not end the
        // test program.
        EXPECT_EXIT(joinArguments({c.argument}), testing::ExitedWithCode(2),
                    "Error, couldn't launch child \\(its command line is too long\\)\\.");
      } else {
        EXPECT_EXIT(joinArguments({c.argument}), testing::ExitedWithCode(3), "");
      }
    }
  }
}

TEST(ChildCommandLine, BuiltLineCarriesTheModulePathAndTheOwnArguments) {
#ifndef _WIN32
  static char argumentZero[] = "relative/launcher";
  static char spaced[] = "with space";
  static char empty[] = "";
  static char quoted[] = "say \"hi\"\\";
  static char *argv[] = {argumentZero, spaced, empty, quoted, nullptr};
  // The count leaves out the closing null pointer.
  keepProcessArguments(4, argv);
#endif
  int count = 0;
  char16_t **own = ownArguments(&count);
  ASSERT_NE(own, nullptr);
  ASSERT_GE(count, 1);
  char16_t modulePath[4096];
  ASSERT_NE(moduleFilePath(modulePath, 4096), 0u);
  // The module path takes the place of argument zero, so the relative name the program was started
  // with must not reach the child's line.
  std::vector<std::string> expected{printable(modulePath)};
  for (int i = 1; i < count; ++i) expected.push_back(printable(own[i]));
#ifndef _WIN32
  // Here the arguments are known, so the expected list is itself checked; otherwise a mistake in
  // ownArguments could appear on both sides of the final comparison and pass unnoticed.
  EXPECT_EQ(expected, (std::vector<std::string>{printable(modulePath), "with space", "", "say \"hi\"\\"}));
#endif

  // This fills childCommandLine, so it has to run before the line is split below.
  buildChildCommandLine();
  std::vector<std::string> actual;
  for (const std::u16string &argument : splitLine(childCommandLine)) actual.push_back(printable(argument));
  EXPECT_EQ(actual, expected);
}

// Fixed arguments as the region carries them: zero-terminated texts one after the other.
static std::u16string fixedTexts(const std::vector<std::u16string> &texts) {
  std::u16string out;
  for (const std::u16string &text : texts) out += text + std::u16string(1, u'\0');
  return out;
}

struct FixedCase {
  const char *what;
  std::u16string folder;                 // the unpacked folder
  std::vector<std::u16string> fixed;     // as packed
  std::vector<std::u16string> expanded;  // as the child must get them
};

TEST(ChildCommandLine, FixedArgumentsFollowArgumentZeroExpandedAndQuoted) {
#ifndef _WIN32
  static char argumentZero[] = "launcher";
  static char spaced[] = "own with space";
  static char trailing[] = "own\\";
  static char *argv[] = {argumentZero, spaced, trailing, nullptr};
  keepProcessArguments(3, argv);
#endif
  int count = 0;
  char16_t **own = ownArguments(&count);
  ASSERT_NE(own, nullptr);
  std::vector<std::u16string> ownTail;
  for (int i = 1; i < count; ++i) ownTail.emplace_back(own[i]);
  char16_t modulePath[4096];
  ASSERT_NE(moduleFilePath(modulePath, 4096), 0u);

  // Without fixed arguments the line is, byte for byte, the one the own arguments alone give.
  buildFixedArguments = nullptr;
  buildFixedArgumentUnits = 0;
  buildChildCommandLine();
  std::vector<std::u16string> alone{modulePath};
  alone.insert(alone.end(), ownTail.begin(), ownTail.end());
  EXPECT_EQ(printable(childCommandLine), printable(joinArguments(alone)));

  const FixedCase cases[] = {
      {"the folder alone and inside a text", u"C:\\Users\\me\\App", {u"{TARGET_DIR}", u"{TARGET_DIR}\\app\\index.js"},
       {u"C:\\Users\\me\\App", u"C:\\Users\\me\\App\\app\\index.js"}},
      {"a folder with spaces", u"C:\\Program Data\\My App", {u"-m", u"{TARGET_DIR}"},
       {u"-m", u"C:\\Program Data\\My App"}},
      {"a folder ending in a backslash before a quote", u"C:\\a b\\", {u"{TARGET_DIR}\"x"}, {u"C:\\a b\\\"x"}},
      {"quotes and trailing backslashes", u"/t", {u"say \"hi\"", u"trail\\", u"space trail\\\\", u"\\\""},
       {u"say \"hi\"", u"trail\\", u"space trail\\\\", u"\\\""}},
      {"empty texts keep their places", u"/t", {u"", u"x", u""}, {u"", u"x", u""}},
      {"placeholders repeated, unclosed and alike", u"/t", {u"{TARGET_DIR}{TARGET_DIR}", u"{TARGET_DIR", u"{target_dir}"},
       {u"/t/t", u"{TARGET_DIR", u"{target_dir}"}},
  };
  for (const FixedCase &c : cases) {
    SCOPED_TRACE(c.what);
    copyText(targetDirectory, pathCapacity, c.folder.c_str());
    const std::u16string texts = fixedTexts(c.fixed);
    buildFixedArguments = texts.c_str();
    buildFixedArgumentUnits = static_cast<uint32_t>(texts.size());
    buildChildCommandLine();
    std::vector<std::string> expected{printable(modulePath)};
    for (const std::u16string &text : c.expanded) expected.push_back(printable(text));
    for (const std::u16string &text : ownTail) expected.push_back(printable(text));
    std::vector<std::string> actual;
    for (const std::u16string &argument : splitLine(childCommandLine)) actual.push_back(printable(argument));
    EXPECT_EQ(actual, expected);
  }
  buildFixedArguments = nullptr;
  buildFixedArgumentUnits = 0;
  targetDirectory[0] = 0;
}
