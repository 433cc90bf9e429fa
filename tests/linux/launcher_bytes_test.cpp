// The whole Linux launcher given what Linux allows: a folder and arguments whose bytes are not
// UTF-8 or hold quotes and backslashes, an environment that is not UTF-8, and long argument lists.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

// A folder name holding a quote, a backslash, a space and bytes that are not UTF-8.
static const std::string oddFolderName = "q\"d \\ caf\xe9 \xff\xed\xb2\x80";

static std::string printable(const std::string &text) {
  std::string out;
  for (unsigned char byte : text) {
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += static_cast<char>(byte);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

class LinuxLauncherBytes : public testing::Test {
 protected:
  void SetUp() override {
    root = scratch.path;
    folder = fs::canonical(root).string() + "/" + oddFolderName;
    fs::create_directories(folder);
    launcher = folder + "/launcher";
    fs::copy_file(CHILD_TEST_LAUNCHER, launcher);
  }

  RunOptions optionsWith(std::vector<std::string> arguments) const {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.environment["XDG_CACHE_HOME"] = root + "/cache \xfe\xed\xb2\x80";
    options.environment["TEST_CHILD_REPORT"] = root + "/report.txt";
    options.environment["TEST_CHILD_VARS"] = "ORVIKA_ORIGINAL_ARGV0,ORVIKA_ONEFILE_DIRECTORY,ODD_VALUE";
    options.environment["ODD_VALUE"] = "\xff\xfe caf\xe9 \xed\xb2\x80 \"\\\n";
    return options;
  }

  ScratchFolder scratch{"linux-bytes"};
  std::string root, folder, launcher;
};

struct ArgumentCase {
  const char *what;
  std::string bytes;
};

static const ArgumentCase argumentCases[] = {
    {"Latin-1 file name", "caf\xe9.txt"},
    {"lone bytes FF and 80", "\xff\x80"},
    {"sequence cut short", "\xe6\x97"},
    {"overlong form", "\xc0\xaf"},
    {"UTF-8 of a surrogate", "\xed\xb2\x80"},
    {"UTF-8 of a surrogate pair", "\xed\xa0\xbd\xed\xb8\x80"},
    {"valid UTF-8", "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
    {"quote", "\""},
    {"quotes inside", "say \"hi\""},
    {"backslash before a quote", "a\\\"b"},
    {"backslashes before a quote", "a\\\\\\\"b"},
    {"trailing backslashes", "dir\\\\"},
    {"spaced and trailing backslash", "a b\\"},
    {"empty", ""},
    {"empty again", ""},
    {"newline", "line one\nline two"},
    {"lone newline", "\n"},
    {"tab and carriage return", "\t\r"},
    {"everything at once", "\xff\"\\\"\n \xed\xb2\x80\\"},
};

// Called by its full path and by a relative one from its own folder: the child gets every argument
// and the launcher's own path as argument zero, learns how the launcher was called and where it
// lives, and inherits a value that is not UTF-8, all byte for byte.
TEST_F(LinuxLauncherBytes, ChildGetsEveryByteOfArgumentsEnvironmentAndPaths) {
  std::vector<std::string> arguments;
  for (const ArgumentCase &c : argumentCases) arguments.push_back(c.bytes);
  const struct {
    const char *what;
    bool relative;
  } calls[] = {{"full path", false}, {"relative path", true}};
  for (const auto &call : calls) {
    SCOPED_TRACE(call.what);
    RunOptions options = optionsWith(arguments);
    std::string program = launcher;
    if (call.relative) {
      options.workingDirectory = folder;
      program = "./launcher";
    }
    fs::remove(root + "/report.txt");
    const RunResult result = runProgram(program, options);
    ASSERT_TRUE(result.started);
    ASSERT_EQ(result.status, 0u) << result.out << result.err;
    auto report = parseChildReport(readWholeFile(root + "/report.txt"));
    ASSERT_EQ(report["argc"], std::to_string(arguments.size() + 1));
    EXPECT_EQ(printable(report["argv[0]"]), printable(launcher));
    for (size_t i = 0; i < arguments.size(); ++i) {
      EXPECT_EQ(printable(report["argv[" + std::to_string(i + 1) + "]"]), printable(arguments[i]))
          << argumentCases[i].what;
    }
    EXPECT_EQ(printable(report["env.ORVIKA_ORIGINAL_ARGV0"]), printable(program));
    EXPECT_EQ(printable(report["env.ORVIKA_ONEFILE_DIRECTORY"]), printable(folder));
    EXPECT_EQ(printable(report["env.ODD_VALUE"]), printable(*options.environment["ODD_VALUE"]));
  }
}

// The cache folders are made below the bytes of XDG_CACHE_HOME, or of HOME without it, and no
// folder with other bytes appears beside them.
TEST_F(LinuxLauncherBytes, CacheIsMadeBelowFoldersThatAreNotUtf8) {
  const struct {
    const char *what;
    std::string xdgCacheHome;  // empty: unset, HOME decides
    std::string cacheFolder;
  } cases[] = {
      {"XDG_CACHE_HOME", root + "/xdg \xfe\xed\xb2\x80", root + "/xdg \xfe\xed\xb2\x80/child-tests"},
      {"HOME", "", root + "/home \xe9\xff/.cache/child-tests"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options = optionsWith({});
    if (c.xdgCacheHome.empty()) {
      options.environment["XDG_CACHE_HOME"] = std::nullopt;
    } else {
      options.environment["XDG_CACHE_HOME"] = c.xdgCacheHome;
    }
    options.environment["HOME"] = root + "/home \xe9\xff";
    fs::create_directories(*options.environment["HOME"]);
    const RunResult result = runProgram(launcher, options);
    ASSERT_TRUE(result.started);
    ASSERT_EQ(result.status, 0u) << result.out << result.err;
    EXPECT_TRUE(fs::is_regular_file(c.cacheFolder + "/test_child")) << printable(c.cacheFolder);
    EXPECT_TRUE(fs::is_regular_file(c.cacheFolder + "/data/readme.txt")) << printable(c.cacheFolder);
  }
  std::vector<std::string> top;
  for (const auto &entry : fs::directory_iterator(root)) top.push_back(printable(entry.path().filename().string()));
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{printable("home \xe9\xff"), printable(oddFolderName), "report.txt",
                                           printable("xdg \xfe\xed\xb2\x80")}));
}

// A file that cannot be written is named in the message by its own bytes.
TEST_F(LinuxLauncherBytes, MessageNamesAPathByItsBytes) {
  RunOptions options = optionsWith({});
  const std::string blocked = *options.environment["XDG_CACHE_HOME"] + "/child-tests/test_child";
  fs::create_directories(blocked);
  const RunResult result = runProgram(launcher, options);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 2u);
  EXPECT_EQ(printable(result.err), printable("Error, failed to open '" + blocked + "' for writing.\n"));
}

// Far beyond the 32,767 units of a Windows command line: each case reaches the child whole.
TEST_F(LinuxLauncherBytes, LongArgumentListsReachTheChildWhole) {
  std::vector<std::string> many;
  for (int i = 0; i < 50000; ++i) many.push_back(i % 7 == 0 ? "a \"" + std::to_string(i) + "\\" : std::to_string(i));
  // Quotes and backslashes before quotes make the command line longer than the argument itself.
  std::string long1;
  while (long1.size() < 120000) long1 += "ab\\\"c d\xe9\"";
  long1.resize(120000);
  const struct {
    const char *what;
    std::vector<std::string> arguments;
  } cases[] = {
      {"50,000 arguments", many},
      {"one argument of 120,000 bytes", {"before", long1, "after"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root + "/report.txt");
    const RunResult result = runProgram(launcher, optionsWith(c.arguments));
    ASSERT_TRUE(result.started);
    ASSERT_EQ(result.status, 0u) << result.out << result.err.substr(0, 2000);
    auto report = parseChildReport(readWholeFile(root + "/report.txt"));
    ASSERT_EQ(report["argc"], std::to_string(c.arguments.size() + 1));
    size_t wrong = 0;
    for (size_t i = 0; i < c.arguments.size(); ++i) {
      if (report["argv[" + std::to_string(i + 1) + "]"] != c.arguments[i] && ++wrong < 5) {
        ADD_FAILURE() << "argument " << i + 1 << " differs";
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// The most the kernel hands a program, made only of quotes, each of which the command line writes
// as two units: with a stack limit of 24 MiB or more the kernel takes 6 MiB of argument and
// environment strings with their pointers, and one argument of at most 128 KiB.
TEST_F(LinuxLauncherBytes, SixMebibytesOfQuotesReachTheChildWhole) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
  rlimit raised = saved;
  const rlim_t wanted = 64u << 20;
  if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < wanted) raised.rlim_cur = wanted;
  if (raised.rlim_max != RLIM_INFINITY && raised.rlim_max < raised.rlim_cur) raised.rlim_max = raised.rlim_cur;
  if (setrlimit(RLIMIT_STACK, &raised) != 0) GTEST_SKIP() << "the stack limit cannot be raised here";
  // The launcher and its child inherit the limit; this process only needs it while it starts them.
  struct RestoreLimit {
    rlimit limit;
    ~RestoreLimit() { setrlimit(RLIMIT_STACK, &limit); }
  } restore{saved};

  // Room for the environment and the paths of the launcher and the child, which take their part
  // of the 6 MiB too.
  const size_t argumentBytes = (6u << 20) - (64u << 10);
  const size_t longest = (128u << 10) - 1;
  std::vector<std::string> quotes;
  for (size_t used = 0; used < argumentBytes;) {
    const size_t left = argumentBytes - used;
    const size_t perArgument = sizeof(char *) + 1;
    if (left <= perArgument) break;
    const size_t length = std::min(longest, left - perArgument);
    quotes.push_back(std::string(length, '"'));
    used += length + perArgument;
  }
  ASSERT_GE(quotes.size(), 40u);

  const RunResult result = runProgram(launcher, optionsWith(quotes));
  ASSERT_TRUE(result.started);
  ASSERT_EQ(result.status, 0u) << result.out << result.err.substr(0, 2000);
  auto report = parseChildReport(readWholeFile(root + "/report.txt"));
  ASSERT_EQ(report["argc"], std::to_string(quotes.size() + 1));
  for (size_t i = 0; i < quotes.size(); ++i) {
    ASSERT_TRUE(report["argv[" + std::to_string(i + 1) + "]"] == quotes[i]) << "argument " << i + 1 << " differs";
  }
}
