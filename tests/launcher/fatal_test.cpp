#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/fatal.h"
#include "common/run_paths.h"
#include "platform/platform.h"
#include "process_runner.h"
#include "test_files.h"

// Starts from a copy of the base options, so a working directory or missing handles chosen by the
// caller stay in force while the arguments are replaced.
static RunResult probe(const std::vector<std::string> &arguments, const RunOptions &base = {}) {
  RunOptions options = base;
  options.arguments = arguments;
  return runProgram(nativePath(FATAL_PROBE_PATH), options);
}

struct FixedMessageCase {
  const char *what;
  const char *line;
};

TEST(FatalMessages, FixedLinesGoToStandardOutputWithStatusTwo) {
  const FixedMessageCase cases[] = {
      {"message", "Error, failed to register signal handler."},
      {"header", "Error, couldn't find attached data header."},
      {"memory", "Error, couldn't allocate memory."},
      {"decode", "Error, couldn't decode attached data."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult result = probe({c.what});
    // Stops here if the probe could not be started, as its status and output would then say
    // nothing about the reporter.
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.status, 2u);
    EXPECT_EQ(result.out, std::string(c.line) + lineEnd);
    EXPECT_EQ(result.err, "");
  }
}

TEST(FatalMessages, WriteOpenErrorNamesThePathOnStandardError) {
  const RunResult result = probe({"writeopen"});
  EXPECT_EQ(result.status, 2u);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error, failed to open 'C:\\Data\\sub dir\\file.dll' for writing." + lineEnd);
}

TEST(FatalMessages, TargetAndMountMessagesNameTheirPathOnStandardError) {
  const struct {
    const char *what;
    const char *line;
  } cases[] = {
      {"unsafe", "Error, the target folder '/tmp/shared cache/app' is not safe to use ('/tmp/shared cache' is writable by others)."},
      {"noexec",
       "Error, couldn't launch child ('/mnt/cache/app' lies on a file system that does not allow running programs "
       "(noexec); point XDG_CACHE_HOME or the target spec elsewhere)."},
  };
  for (const auto &c : cases) {
    const RunResult result = probe({c.what});
    EXPECT_EQ(result.status, 2u) << c.what;
    EXPECT_EQ(result.out, "") << c.what;
    EXPECT_EQ(result.err, std::string(c.line) + lineEnd);
  }
}

TEST(FatalMessages, PathWithCharactersBeyondTheStreamsEncodingIsWrittenWhole) {
  // How "\u00e9" and "\u65e5\u672c" come out depends on the stream's encoding; nothing after them
  // may be lost.
  const RunResult result = probe({"writeopen-unicode"});
  EXPECT_EQ(result.status, 2u);
  const std::string prefix = "Error, failed to open 'C:\\Caf";
  const std::string suffix = "\\file.dll' for writing." + lineEnd;
  // The 4 counts the least that can stand between the two parts: one byte for the accented letter,
  // one for the backslash and one for each of the two Japanese characters. The check also keeps
  // prefix and suffix from overlapping and the subtraction below from wrapping around.
  ASSERT_GE(result.err.size(), prefix.size() + suffix.size() + 4) << result.err;
  EXPECT_EQ(result.err.substr(0, prefix.size()), prefix) << result.err;
  EXPECT_EQ(result.err.substr(result.err.size() - suffix.size()), suffix) << result.err;
}

TEST(FatalMessages, ExpandErrorEndsAtOnceWithStatusThree) {
  const RunResult result = probe({"expand"});
  EXPECT_EQ(result.status, 3u);
  EXPECT_EQ(result.err, "Error, couldn't runtime expand spec '{HOME}'." + lineEnd);
  EXPECT_EQ(result.out, "") << "nothing of the run may follow the message";
}

// The second case leaves text without a line end in the C library's buffer, which a normal exit
// would have flushed to the stream.
TEST(FatalMessages, AbnormalEndWritesNothingAndSkipsTheNormalExit) {
  for (const char *what : {"abnormal", "stdout-then-abnormal"}) {
    SCOPED_TRACE(what);
    const RunResult result = probe({what});
    EXPECT_EQ(result.status, 3u);
    EXPECT_EQ(result.out, "") << "buffered output must not be flushed by an immediate end";
    EXPECT_EQ(result.err, "");
  }
}

// The system's own texts differ between Windows, Wine and POSIX; only the fixed frame is compared.
static void expectSystemErrorLine(const std::string &err, const std::string &prefix) {
  // Room for the prefix, the closing parenthesis and the line end must exist before the substr
  // calls cut at those positions. A failed ASSERT leaves only this helper, and the calling test
  // goes on.
  ASSERT_GE(err.size(), prefix.size() + 1 + lineEnd.size()) << err;
  EXPECT_EQ(err.substr(0, prefix.size()), prefix) << err;
  EXPECT_EQ(err.substr(err.size() - 1 - lineEnd.size()), ")" + lineEnd) << err;
  const std::string middle = err.substr(prefix.size(), err.size() - prefix.size() - lineEnd.size());
  EXPECT_EQ(middle.find_first_of("\r\n"), std::string::npos) << "the system text keeps no line end: " << err;
}

// Codes from 0x80000000 upward come out negative: 0xFFFFFFFF is printed as -1. The "print" case is
// the one reporter here that returns, hence its status 0 and the "returned" line.
TEST(FatalMessages, SystemErrorLinesCarryTheCodeAsSignedThirtyTwoBits) {
  struct Case {
    std::vector<std::string> arguments;
    std::string prefix;
    uint32_t status;
    std::string out;
  };
  const Case cases[] = {
      {{"unpack", "5"}, "Error, couldn't unpack file to target path. ([Error 5] ", 2, ""},
      {{"launch", "2"}, "Error, couldn't launch child ([Error 2] ", 2, ""},
      {{"launch", "0x80000000"}, "Error, couldn't launch child ([Error -2147483648] ", 2, ""},
      {{"launch", "0xFFFFFFFF"}, "Error, couldn't launch child ([Error -1] ", 2, ""},
      {{"print", "3"}, "Some text. ([Error 3] ", 0, "returned" + lineEnd},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    const RunResult result = probe(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    expectSystemErrorLine(result.err, c.prefix);
  }
}

TEST(FatalMessages, WithoutStandardHandlesOnlyTheStatusTells) {
  RunOptions options;
  options.noStandardHandles = true;
  // Normally "header" writes to standard output and "writeopen" to standard error, so the pair
  // covers the loss of either stream.
  for (const char *what : {"header", "writeopen"}) {
    SCOPED_TRACE(what);
    const RunResult result = probe({what}, options);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.status, 2u);
    EXPECT_EQ(result.out + result.err, "");
  }
}

TEST(SystemText, LineEndsAreCutFromTheEndOnly) {
  struct Case {
    const char *text;
    const char *expected;
  };
  const Case cases[] = {
      {"Access denied.\r\n", "Access denied."},
      {"\r\n", ""},
      {"\n\r\n\n", ""},
      {"two\r\nlines\n", "two\r\nlines"},
      {"no line end", "no line end"},
  };
  for (const auto &c : cases) {
    // The text is trimmed in place, so each literal is first copied into a writable buffer.
    char text[64];
    strcpy(text, c.text);
    trimSystemText(text, static_cast<uint32_t>(strlen(text)));
    EXPECT_STREQ(text, c.expected);
  }
}

// The probe starts in the scratch folder, so the three-unit name "aaa" must come back as that
// folder, a separator and "aaa".
TEST(ResolveTargetDirectory, MakesARelativePathFullAndEndsWhenTooLong) {
  const ScratchFolder scratch("resolve");
  const std::string directory = scratch.path;
  RunOptions options;
  options.workingDirectory = nativePath(directory);
  const RunResult fits = probe({"resolve", "3"}, options);
  EXPECT_EQ(fits.status, 0u);
  const std::string expected = "resolved=" + nativePath(directory) +
#ifdef _WIN32
                               "\\aaa";
#else
                               "/aaa";
#endif
  EXPECT_EQ(fits.out, expected + lineEnd + "returned" + lineEnd);

  // Whatever the directory's length, a 4095-unit relative name makes a full path of 4096 or more.
  const RunResult tooLong = probe({"resolve", "4095"}, options);
  // Empty output shows that the probe ended inside the resolving call, before its "resolved="
  // line.
  EXPECT_EQ(tooLong.status, 3u);
  EXPECT_EQ(tooLong.out + tooLong.err, "");
}

TEST(ResolveTargetDirectory, FullPathFillsTheBufferToCapacityLessOne) {
  const ScratchFolder scratch("resolve-edge");
  RunOptions options;
  options.workingDirectory = nativePath(scratch.path);
  const size_t folderUnits = nativePath(scratch.path).size();
  // The full path is the folder, a separator and the relative name.
  struct Case {
    size_t fullUnits;
    bool fits;
  } cases[] = {{pathCapacity - 2, true}, {pathCapacity - 1, true}, {pathCapacity, false}, {pathCapacity + 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE("full path of " + std::to_string(c.fullUnits) + " units");
    const size_t nameUnits = c.fullUnits - folderUnits - 1;
    const RunResult run = probe({"resolve", std::to_string(nameUnits)}, options);
    if (c.fits) {
      EXPECT_EQ(run.status, 0u);
      EXPECT_EQ(run.out, "resolved=" + nativePath(scratch.path) + (pathSeparator == u'/' ? "/" : "\\") +
                             std::string(nameUnits, 'a') + lineEnd + "returned" + lineEnd);
    } else {
      EXPECT_EQ(run.status, 3u);
      EXPECT_EQ(run.out + run.err, "");
    }
  }
}
