// A launcher built to become its child in place (exec): a start that finds every file in place
// runs the program in the launcher's own process, with exactly what a started child gets; a start
// that has to write starts the child and waits for it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "process_runner.h"
#include "test_files.h"

extern char **environ;

namespace fs = std::filesystem;

class LinuxExecInPlace : public testing::Test {
 protected:
  void SetUp() override { folder = makeTempDirectory("linux-exec"); }
  void TearDown() override { fs::remove_all(folder); }

  RunOptions optionsWith(const std::string &cache) const {
    RunOptions options;
    options.arguments = {"plain", "", "two words", "q\"uote\\", "caf\xe9 \xff"};
    options.environment["XDG_CACHE_HOME"] = folder + "/" + cache;
    options.environment["TEST_CHILD_PID"] = "1";
    options.environment["TEST_CHILD_VARS"] =
        "ORVIKA_ONEFILE_PARENT,ORVIKA_ONEFILE_DIRECTORY,ORVIKA_ORIGINAL_ARGV0,ODD_VALUE,ORVIKA_ONEFILE_RANDOM";
    options.environment["ODD_VALUE"] = "\xff caf\xe9 \"\\\n";
    options.environment["ORVIKA_ONEFILE_RANDOM"] = "inherited";
    options.environment["TEST_CHILD_STDIN"] = "1";
    options.environment["TEST_CHILD_STDERR"] = "to standard error";
    options.environment["TEST_CHILD_EXIT"] = "77";
    options.input = "a line on standard input\n";
    return options;
  }

  std::string folder;
};

// The report without the lines that name processes, which differ by design.
static std::map<std::string, std::string> withoutProcesses(std::map<std::string, std::string> report) {
  report.erase("own");
  report.erase("parent");
  report.erase("env.ORVIKA_ONEFILE_PARENT");
  return report;
}

TEST_F(LinuxExecInPlace, WarmStartRunsTheProgramInTheLauncherProcessWithWhatAChildGets) {
  // The first start writes: it starts the child and waits, as a launcher without the setting does.
  const RunResult cold = runProgram(EXEC_TEST_LAUNCHER, optionsWith("cache"));
  ASSERT_TRUE(cold.started);
  const RunResult warm = runProgram(EXEC_TEST_LAUNCHER, optionsWith("cache"));
  ASSERT_TRUE(warm.started);
  // A launcher without the setting, for comparison: what its child gets on a warm start.
  runProgram(CHILD_TEST_LAUNCHER, optionsWith("cache-waiting"));
  const RunResult waiting = runProgram(CHILD_TEST_LAUNCHER, optionsWith("cache-waiting"));

  const std::string testProcess = std::to_string(getpid());
  const auto coldReport = parseChildReport(cold.out);
  const auto warmReport = parseChildReport(warm.out);
  const auto waitingReport = parseChildReport(waiting.out);

  // Cold: a child of the launcher, which is the variable's process and this test's child.
  EXPECT_NE(coldReport.at("parent"), testProcess) << "a start that writes must wait for a child";
  EXPECT_EQ(coldReport.at("env.ORVIKA_ONEFILE_PARENT"), coldReport.at("parent"));
  // Warm: the program is the process this test started, and the variable names it.
  EXPECT_EQ(warmReport.at("parent"), testProcess) << "the warm start did not run the program in place";
  EXPECT_EQ(warmReport.at("env.ORVIKA_ONEFILE_PARENT"), warmReport.at("own"));

  EXPECT_EQ(withoutProcesses(warmReport), withoutProcesses(coldReport));
  auto waitingWithoutDirectory = withoutProcesses(waitingReport);
  auto warmWithoutDirectory = withoutProcesses(warmReport);
  // The two launchers lie side by side under other names; the rest is the same, byte for byte.
  for (auto *report : {&waitingWithoutDirectory, &warmWithoutDirectory}) {
    report->erase("env.ORVIKA_ORIGINAL_ARGV0");
    report->erase("argv[0]");
  }
  EXPECT_EQ(warmWithoutDirectory, waitingWithoutDirectory);
  EXPECT_EQ(warmReport.at("argv[0]"), EXEC_TEST_LAUNCHER);
  EXPECT_EQ(warmReport.at("env.ORVIKA_ORIGINAL_ARGV0"), EXEC_TEST_LAUNCHER);
  EXPECT_EQ(warmReport.at("unset.ORVIKA_ONEFILE_RANDOM"), "1");
  EXPECT_EQ(warmReport.at("stdin"), "a line on standard input");
  EXPECT_EQ(warm.err, "to standard error");
  EXPECT_EQ(warm.status, 77u);
  EXPECT_EQ(cold.err, warm.err);
  EXPECT_EQ(cold.status, warm.status);
}

// The program gets a signal sent to the launcher's process id itself, from the sender, and the
// launcher's status is the program's own death by that signal.
TEST_F(LinuxExecInPlace, SignalReachesTheProgramDirectlyAndItsDeathIsTheStatus) {
  std::vector<std::string> texts;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "SIGNAL_CHILD_", 13) != 0 && strncmp(*entry, "XDG_CACHE_HOME=", 15) != 0) {
      texts.push_back(*entry);
    }
  }
  texts.push_back("XDG_CACHE_HOME=" + folder + "/cache");
  texts.push_back("SIGNAL_CHILD_REPORT=" + folder + "/report.txt");
  texts.push_back("SIGNAL_CHILD_MODE=end");
  std::vector<char *> environment;
  for (std::string &text : texts) environment.push_back(&text[0]);
  environment.push_back(nullptr);
  std::string program = EXEC_SIGNAL_LAUNCHER;
  char *argv[] = {&program[0], nullptr};
  // The first start unpacks and waits for its child; end that one through the launcher.
  for (const bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "warm" : "cold");
    fs::remove(folder + "/report.txt");
    pid_t launcher = 0;
    ASSERT_EQ(posix_spawn(&launcher, program.c_str(), nullptr, nullptr, argv, environment.data()), 0);
    bool ready = false;
    for (int attempt = 0; attempt < 3000 && !ready; ++attempt) {
      ready = readWholeFile(folder + "/report.txt").rfind("ready\n", 0) == 0;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(launcher, SIGTERM);
    int status = 0;
    waitpid(launcher, &status, 0);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    // Cold, the launcher passed it on; warm, it came from this test straight to the program.
    const std::string sender = std::to_string(warm ? getpid() : launcher);
    EXPECT_EQ(readWholeFile(folder + "/report.txt"),
              "ready\nsignal=15 code=" + std::to_string(SI_USER) + " sender=" + sender + "\n");
  }
}
