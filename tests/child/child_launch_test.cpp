// Whole launchers run as a user would: the child's arguments, environment, standard handles and
// exit code, a child that cannot start, and (POSIX) a termination signal while the child runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"
#include "test_files.h"

#ifdef _WIN32
static const char separator = '\\';
#else
#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
extern char **environ;
static const char separator = '/';
#endif

// The launcher's full path as the system reports its own executable.
static std::string launcherFullPath(const char *launcher = CHILD_TEST_LAUNCHER) {
#ifdef _WIN32
  return nativePath(launcher);
#else
  return std::filesystem::canonical(launcher).string();
#endif
}

static std::string directoryOf(const std::string &path) { return path.substr(0, path.rfind(separator)); }

class ChildLaunch : public testing::Test {
 protected:
  void SetUp() override { cache = scratch.path; }

  // Options that keep the POSIX launcher's target directory inside this test's own folder.
  RunOptions optionsWith(std::vector<std::string> arguments = {}) const {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.environment["XDG_CACHE_HOME"] = cache;
    options.environment["TEST_CHILD_REPORT"] = std::nullopt;
    return options;
  }

  ScratchFolder scratch{"child-launch"};
  std::string cache;
};

TEST_F(ChildLaunch, ChildGetsTheArgumentsWithTheLauncherAsArgumentZero) {
  const std::vector<std::string> arguments = {
      "plain", "with space", "", "tab\there", "trail\\", "space and trail\\", "quote\"in",
      "a\\\"b", "cr\rx", "C:\\dir\\", "\"", "last"};
  const RunResult result = runProgram(nativePath(CHILD_TEST_LAUNCHER), optionsWith(arguments));
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 0u) << result.err;
  auto report = parseChildReport(result.out);
  std::vector<std::string> expected{launcherFullPath()};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  ASSERT_EQ(report["argc"], std::to_string(expected.size())) << result.out;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(report["argv[" + std::to_string(i) + "]"], expected[i]) << "argument " << i;
  }
}

// The launcher's fixed arguments come after argument zero and before the caller's own, each
// {TARGET_DIR} written out as the folder the files are in, each given back as it was packed.
TEST_F(ChildLaunch, FixedArgumentsComeBetweenArgumentZeroAndTheCallersOwn) {
  const std::string sep(1, separator);
  for (const std::vector<std::string> &own : {std::vector<std::string>{},
                                              std::vector<std::string>{"own", "own two", "", "end\\"}}) {
    SCOPED_TRACE(own.size());
    const RunResult result = runProgram(nativePath(CHILD_FIXED_ARGUMENTS_LAUNCHER), optionsWith(own));
    ASSERT_TRUE(result.started);
    ASSERT_EQ(result.status, 0u) << result.err;
    auto report = parseChildReport(result.out);
    const std::string folder = report["argv[1]"];
#ifdef _WIN32
    ASSERT_GT(folder.size(), 3u) << result.out;
    EXPECT_EQ(folder.substr(1, 2), ":\\") << folder;
    EXPECT_EQ(folder.substr(folder.rfind(separator)), "\\child-tests-fixed");
#else
    EXPECT_EQ(folder, cache + "/child-tests-fixed");
#endif
    EXPECT_EQ(readWholeFile(folder + sep + "data" + sep + "readme.txt").substr(0, 13), "Data file of ");
    std::vector<std::string> expected{launcherFullPath(CHILD_FIXED_ARGUMENTS_LAUNCHER), folder, folder + sep + "data" + sep + "readme.txt",
                                      "two words", "say \"hi\"", "a\\\"b c", "a\\b\\c d", "[" + folder + "]"};
    expected.insert(expected.end(), own.begin(), own.end());
    ASSERT_EQ(report["argc"], std::to_string(expected.size())) << result.out;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(report["argv[" + std::to_string(i) + "]"], expected[i]) << "argument " << i;
    }
#ifdef _WIN32
    // Every start here unpacks into the prefix's own cache folder, which nothing else cleans.
    std::error_code code;
    std::filesystem::remove_all(folder, code);
#endif
  }
}

TEST_F(ChildLaunch, ChildLearnsWhereTheLauncherLivesAndHowItWasCalled) {
  const std::string fullPath = launcherFullPath();
  const std::string directory = directoryOf(fullPath);
  RunOptions options = optionsWith();
  const std::string buildPath = CHILD_TEST_LAUNCHER;
  options.workingDirectory = nativePath(buildPath.substr(0, buildPath.rfind('/')));
#ifdef _WIN32
  // Without directory or extension, as a user types it in a shell.
  const std::string calledAs = "child_test_launcher";
  options.rawCommandLine = calledAs + " one";
  const std::string program = nativePath(CHILD_TEST_LAUNCHER);
#else
  const std::string calledAs = "./child_test_launcher";
  options.arguments = {"one"};
  const std::string program = calledAs;
#endif
  for (const char *name : {"ORVIKA_ONEFILE_DIRECTORY", "ORVIKA_ORIGINAL_ARGV0", "ORVIKA_ONEFILE_PARENT"}) {
    options.environment[name] = "stale";
  }
  options.environment["TEST_CHILD_VARS"] = "ORVIKA_ONEFILE_DIRECTORY,ORVIKA_ORIGINAL_ARGV0,ORVIKA_ONEFILE_PARENT";
  const RunResult result = runProgram(program, options);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 0u) << result.err;
  auto report = parseChildReport(result.out);
  EXPECT_EQ(report["env.ORVIKA_ONEFILE_DIRECTORY"], directory);
  EXPECT_EQ(report["env.ORVIKA_ORIGINAL_ARGV0"], calledAs);
  EXPECT_EQ(report["argv[0]"], fullPath);
  EXPECT_EQ(report["argv[1]"], "one");
  EXPECT_EQ(report["cwd"], directory) << "the child starts in the launcher's current directory";
  const std::string parent = report["env.ORVIKA_ONEFILE_PARENT"];
  EXPECT_FALSE(parent.empty());
  EXPECT_EQ(parent.find_first_not_of("0123456789"), std::string::npos) << parent;
}

TEST_F(ChildLaunch, ChildSharesTheLaunchersStandardHandles) {
  RunOptions options = optionsWith();
  options.environment["TEST_CHILD_STDERR"] = "child error text";
  options.environment["TEST_CHILD_STDIN"] = "1";
  options.input = "line for the child" + lineEnd;
  const RunResult result = runProgram(nativePath(CHILD_TEST_LAUNCHER), options);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 0u);
  auto report = parseChildReport(result.out);
  EXPECT_EQ(report["stdin"], "line for the child");
  EXPECT_EQ(report["argc"], "1");
  EXPECT_EQ(result.err, "child error text");
}

TEST_F(ChildLaunch, ChildsExitCodeBecomesTheLaunchersStatus) {
  // A Windows-side caller sees all 32 bits; a POSIX exit status keeps the low byte only.
  for (uint32_t code : {0u, 1u, 42u, 259u, 0x87654321u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    RunOptions options = optionsWith();
    options.environment["TEST_CHILD_EXIT"] = std::to_string(code);
    options.environment["TEST_CHILD_REPORT"] = nativePath(cache + "/report.txt");
    const RunResult result = runProgram(nativePath(CHILD_TEST_LAUNCHER), options);
    ASSERT_TRUE(result.started);
#ifdef _WIN32
    EXPECT_EQ(result.status, code);
#else
    EXPECT_EQ(result.status, code & 0xFFu);
#endif
    EXPECT_EQ(result.out, "");
  }
}

#ifndef _WIN32
TEST_F(ChildLaunch, ExitCodeSurvivesALauncherStartedWithChildSignalsIgnored) {
  // An ignored SIGCHLD, inherited from the caller, would let the system reap the child unseen.
  RunOptions options = optionsWith();
  // perl-base is essential on Debian; a shell's trap would not ignore SIGCHLD for the program it runs.
  options.arguments = {"-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or exit 99", CHILD_TEST_LAUNCHER};
  options.environment["TEST_CHILD_EXIT"] = std::string("42");
  options.environment["TEST_CHILD_REPORT"] = cache + "/report.txt";
  const RunResult result = runProgram("/usr/bin/perl", options);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 42u) << result.err;
}
#endif

TEST_F(ChildLaunch, ChildThatCannotStartIsReportedWithStatusTwo) {
  const RunResult result = runProgram(nativePath(CHILD_UNSTARTABLE_LAUNCHER), optionsWith({"x"}));
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 2u);
  EXPECT_EQ(result.out, "");
  const std::string prefix = "Error, couldn't launch child ([Error ";
  EXPECT_EQ(result.err.substr(0, prefix.size()), prefix) << result.err;
  const std::string suffix = ")" + lineEnd;
  ASSERT_GE(result.err.size(), prefix.size() + suffix.size());
  EXPECT_EQ(result.err.substr(result.err.size() - suffix.size()), suffix);
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line";
}

#ifndef _WIN32
// Returns the id of the first process whose parent is parent, or 0.
static pid_t childOf(pid_t parent) {
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parentId = 0;
    if (sscanf(text.c_str() + close + 1, " %c %ld", &state, &parentId) == 2 && parentId == parent) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return 0;
}

// The value of one "Name:\tvalue" line of /proc/<pid>/status, or "" when there is none.
static std::string statusLine(pid_t pid, const std::string &key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      const size_t start = line.find_first_not_of(" \t", key.size() + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "";
}

// Whether the process still runs (a zombie or a vanished process does not).
static bool stillRuns(pid_t pid) {
  const std::string state = statusLine(pid, "State");
  return !state.empty() && state[0] != 'Z' && state[0] != 'X';
}

// The standard signals (1 to 31) of a /proc signal set. glibc's posix_spawn leaves its own two
// internal real-time signals ignored in any child of a threaded program; they are not ours.
static uint64_t standardSignals(const std::string &set) { return std::stoull(set, nullptr, 16) & 0x7FFFFFFFu; }

struct SignalledRun {
  int status = 0;
  bool childRanAtSignal = false;
  bool childRanWhenLauncherEnded = true;
  bool childRunsAfterLauncherEnded = true;
  std::string childBlocked, childIgnored;
  std::chrono::steady_clock::duration signalToEnd{};
};

// Starts the launcher with the child sleeping sleepMilliseconds, sends SIGTERM to the launcher
// alone once the child runs, and waits for the launcher to end. The launcher passes the signal on
// at once; the child ignores it, so what follows is the grace.
static SignalledRun terminateWhileChildSleeps(const std::string &cache, uint32_t sleepMilliseconds) {
  SignalledRun run;
  const std::string report = cache + "/report.txt";
  std::vector<std::string> texts;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "TEST_CHILD_", 11) != 0 && strncmp(*entry, "XDG_CACHE_HOME=", 15) != 0) {
      texts.push_back(*entry);
    }
  }
  texts.push_back("XDG_CACHE_HOME=" + cache);
  texts.push_back("TEST_CHILD_REPORT=" + report);
  texts.push_back("TEST_CHILD_SLEEP_MS=" + std::to_string(sleepMilliseconds));
  texts.push_back("TEST_CHILD_MARK=" + cache + "/ended.txt");
  texts.push_back("TEST_CHILD_IGNORE_SIGTERM=1");
  std::vector<char *> environment;
  for (std::string &text : texts) environment.push_back(&text[0]);
  environment.push_back(nullptr);
  std::string program = CHILD_TEST_LAUNCHER;
  char *argv[] = {&program[0], nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t launcher = 0;
  const int failed = posix_spawn(&launcher, program.c_str(), nullptr, &attributes, argv, environment.data());
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return run;

  // The child writes its report before it sleeps; once it is there and the child is found, the
  // child is in its sleep.
  pid_t child = 0;
  for (int attempt = 0; attempt < 3000 && child == 0; ++attempt) {
    if (!readWholeFile(report).empty()) child = childOf(launcher);
    if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (child != 0) {
    run.childBlocked = statusLine(child, "SigBlk");
    run.childIgnored = statusLine(child, "SigIgn");
    run.childRanAtSignal = stillRuns(child);
  }
  const auto signalled = std::chrono::steady_clock::now();
  kill(launcher, SIGTERM);
  waitpid(launcher, &run.status, 0);
  run.signalToEnd = std::chrono::steady_clock::now() - signalled;
  run.childRanWhenLauncherEnded = child != 0 && stillRuns(child);
  // A kill is delivered at once but the child takes a moment to die; a child that was not killed
  // is still asleep after this wait.
  for (int attempt = 0; attempt < 200 && child != 0 && stillRuns(child); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.childRunsAfterLauncherEnded = child != 0 && stillRuns(child);
  if (run.childRunsAfterLauncherEnded) kill(child, SIGKILL);
  return run;
}

TEST_F(ChildLaunch, TerminationSignalGivesTheChildItsGraceThenEndsTheLauncher) {
  const SignalledRun run = terminateWhileChildSleeps(cache, 1500);
  ASSERT_TRUE(run.childRanAtSignal);
  EXPECT_EQ(readWholeFile(cache + "/ended.txt"), "ended") << "the child did not end on its own";
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM) << "status " << run.status;
  EXPECT_FALSE(run.childRanWhenLauncherEnded) << "the launcher ended before its child";
  EXPECT_EQ(standardSignals(run.childBlocked), 0u) << "the launcher's signal mask reached the child";
  EXPECT_EQ(standardSignals(run.childIgnored),
            standardSignals(statusLine(getpid(), "SigIgn")) | (uint64_t{1} << (SIGTERM - 1)))
      << "the child ignores what the launcher was started ignoring (and the SIGTERM it chose to), nothing more";
}

TEST_F(ChildLaunch, TerminationSignalEndsAChildStillRunningAfterTheGrace) {
  const SignalledRun run = terminateWhileChildSleeps(cache, 120000);
  ASSERT_TRUE(run.childRanAtSignal);
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM) << "status " << run.status;
  EXPECT_FALSE(run.childRunsAfterLauncherEnded) << "the child outlived the grace";
}

TEST_F(ChildLaunch, TerminationSignalGivesAChildThatSleepsOnTheWholeGrace) {
  const SignalledRun run = terminateWhileChildSleeps(cache, 30000);
  ASSERT_TRUE(run.childRanAtSignal);
  EXPECT_FALSE(run.childRunsAfterLauncherEnded);
  EXPECT_EQ(readWholeFile(cache + "/ended.txt"), "") << "the child was not ended";
  // The system's timers may end a wait a tick early; nothing near the child's own 30 s is waited.
  const auto waitedMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(run.signalToEnd).count();
  EXPECT_GE(waitedMilliseconds, 4900);
  EXPECT_LT(waitedMilliseconds, 25000);
}

// Whether the signal is in a /proc signal set.
static bool inSignalSet(const std::string &set, int signalNumber) {
  return !set.empty() && ((std::stoull(set, nullptr, 16) >> (signalNumber - 1)) & 1) != 0;
}

TEST_F(ChildLaunch, HangUpIgnoredAtStartStaysIgnoredByTheLauncherAndItsChild) {
  // Started as nohup starts a program: SIGHUP ignored across the exec (perl-base is essential on
  // Debian). The child sleeps, so the hang-up reaches the launcher while it waits.
  const std::string report = cache + "/report.txt";
  std::vector<std::string> texts;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "TEST_CHILD_", 11) != 0 && strncmp(*entry, "XDG_CACHE_HOME=", 15) != 0) {
      texts.push_back(*entry);
    }
  }
  for (const std::string &text : {"XDG_CACHE_HOME=" + cache, "TEST_CHILD_REPORT=" + report,
                                  std::string("TEST_CHILD_SLEEP_MS=1500"), std::string("TEST_CHILD_EXIT=42"),
                                  "TEST_CHILD_MARK=" + cache + "/ended.txt"}) {
    texts.push_back(text);
  }
  std::vector<char *> environment;
  for (std::string &text : texts) environment.push_back(&text[0]);
  environment.push_back(nullptr);
  std::string perl = "/usr/bin/perl", flag = "-e", script = "$SIG{HUP} = 'IGNORE'; exec @ARGV or exit 99";
  std::string program = CHILD_TEST_LAUNCHER;
  char *argv[] = {&perl[0], &flag[0], &script[0], &program[0], nullptr};
  pid_t launcher = 0;
  ASSERT_EQ(posix_spawn(&launcher, perl.c_str(), nullptr, nullptr, argv, environment.data()), 0);

  pid_t child = 0;
  for (int attempt = 0; attempt < 3000 && child == 0; ++attempt) {
    if (!readWholeFile(report).empty()) child = childOf(launcher);
    if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string childIgnored;
  if (child != 0) childIgnored = statusLine(child, "SigIgn");
  kill(launcher, SIGHUP);
  int status = 0;
  waitpid(launcher, &status, 0);
  ASSERT_NE(child, 0) << "the child did not start";
  EXPECT_TRUE(inSignalSet(childIgnored, SIGHUP)) << "the child's ignored signals: " << childIgnored;
  EXPECT_FALSE(inSignalSet(childIgnored, SIGTERM)) << "the child's ignored signals: " << childIgnored;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << "the launcher did not survive: status " << status;
  EXPECT_EQ(readWholeFile(cache + "/ended.txt"), "ended");
}
#endif
