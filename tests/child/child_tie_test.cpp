// A child that ends with its launcher, and the console image's standard streams.
//
// The kill tests start a launcher whose child starts a grandchild and sleeps, kill the launcher the
// hard way (SIGKILL; TerminateProcess), and watch the two by process id: a tied child ends within a
// second and its own child lives on; an untied child lives on too. Wine honours kill-on-close jobs,
// so the Windows build checks the same under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "process_runner.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using LauncherProcess = HANDLE;

// Starts program with the given variables added to this process's environment and without any
// standard handles, so no pipe of the test waits for a process that outlives the launcher.
static LauncherProcess startLauncher(const std::string &program, const std::map<std::string, std::string> &variables) {
  for (const auto &variable : variables) SetEnvironmentVariableA(variable.first.c_str(), variable.second.c_str());
  std::string line = "\"" + program + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL created =
      CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  for (const auto &variable : variables) SetEnvironmentVariableA(variable.first.c_str(), nullptr);
  if (!created) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

static void killLauncher(LauncherProcess launcher) {
  TerminateProcess(launcher, 1);
  WaitForSingleObject(launcher, INFINITE);
  CloseHandle(launcher);
}

// A process held from the moment it is known to run: its id may pass to another process once it
// ends (Wine hands ids out again after a few hundred others), so waits and kills go through the
// handle, never through the id again.
using WatchedProcess = HANDLE;
static const WatchedProcess notWatched = nullptr;

static WatchedProcess watchProcess(unsigned long id) {
  return OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
}

// True when the watched process has ended (or could not be watched) within milliseconds.
static bool processEndsWithin(WatchedProcess process, uint32_t milliseconds) {
  return process == notWatched || WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
}

// Kills the watched process if it still runs, and lets it go.
static void endWatchedProcess(WatchedProcess process) {
  if (process == notWatched) return;
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 5000);
  CloseHandle(process);
}
#else
using LauncherProcess = pid_t;

static LauncherProcess startLauncher(const std::string &program, const std::map<std::string, std::string> &variables) {
  for (const auto &variable : variables) setenv(variable.first.c_str(), variable.second.c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::string path = program;
  char *arguments[] = {&path[0], nullptr};
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  for (const auto &variable : variables) unsetenv(variable.first.c_str());
  return failed == 0 ? pid : 0;
}

static void killLauncher(LauncherProcess launcher) {
  kill(launcher, SIGKILL);
  waitpid(launcher, nullptr, 0);
}

// A process held by a descriptor of its own from the moment it is known to run, so a later kill
// can never reach another process that was given its id.
using WatchedProcess = int;
static const WatchedProcess notWatched = -1;

static WatchedProcess watchProcess(unsigned long id) {
  return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
}

// True when the watched process has ended (a zombie has) or could not be watched within milliseconds.
static bool processEndsWithin(WatchedProcess process, uint32_t milliseconds) {
  if (process == notWatched) return true;
  pollfd ended{process, POLLIN, 0};
  return poll(&ended, 1, static_cast<int>(milliseconds)) > 0;
}

// Kills the watched process if it still runs, and lets it go.
static void endWatchedProcess(WatchedProcess process) {
  if (process == notWatched) return;
  syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
  close(process);
}
#endif

struct KilledRun {
  bool started = false;
  unsigned long child = 0, grandchild = 0;
  bool childEndedWithinASecond = false;
  bool grandchildRunsOn = false;
};

// Runs launcher until its child has started a grandchild and sleeps, kills the launcher, and sees
// what becomes of the two.
static KilledRun killLauncherWhileChildSleeps(const std::string &launcher, const std::string &directory,
                                              bool childInOwnJob = false) {
  KilledRun run;
  const std::string report = directory + "/report.txt";
  std::map<std::string, std::string> variables = {{"XDG_CACHE_HOME", directory},
                                                  {"TEST_CHILD_REPORT", nativePath(report)},
                                                  {"TEST_CHILD_SLEEP_MS", "60000"},
                                                  {"TEST_CHILD_GRANDCHILD", "60000"}};
  if (childInOwnJob) variables["TEST_CHILD_OWN_JOB"] = "1";
  LauncherProcess process = startLauncher(nativePath(launcher), variables);
  if (!process) return run;
  std::map<std::string, std::string> fields;
  const auto giveUp = Clock::now() + std::chrono::seconds(60);
  while (fields.count("grandchild") == 0 && Clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string text = readWholeFile(report);
    // The report is complete once its last line has its line end.
    if (!text.empty() && text.back() == '\n') fields = parseChildReport(text);
  }
  run.started = fields.count("grandchild") != 0;
  if (!run.started) {
    killLauncher(process);
    return run;
  }
  run.child = std::stoul(fields["pid"]);
  run.grandchild = std::stoul(fields["grandchild"]);
  // Both sleep for a minute: they run now, so the watches hold them and nothing else.
  const WatchedProcess child = watchProcess(run.child);
  const WatchedProcess grandchild = run.grandchild != 0 ? watchProcess(run.grandchild) : notWatched;
  killLauncher(process);
  run.childEndedWithinASecond = processEndsWithin(child, 1000);
  run.grandchildRunsOn = run.grandchild != 0 && !processEndsWithin(grandchild, 300);
  endWatchedProcess(child);
  if (run.grandchild != 0) endWatchedProcess(grandchild);
  return run;
}

TEST(ChildTie, KilledLauncherTakesItsChildButNotTheChildsOwnChild) {
  const ScratchFolder scratch("child-tie");
  const KilledRun run = killLauncherWhileChildSleeps(CHILD_TEST_LAUNCHER, scratch.path);
  ASSERT_TRUE(run.started) << "the child never reported its grandchild";
  ASSERT_NE(run.grandchild, 0u) << "the child could not start its grandchild";
  EXPECT_TRUE(run.childEndedWithinASecond) << "the child outlived its killed launcher";
  EXPECT_TRUE(run.grandchildRunsOn) << "the child's own child was ended with it";
}

// A child in a job of its own (as browsers and updaters make) is still ended with a killed launcher.
TEST(ChildTie, KilledLauncherTakesItsChildEvenInAJobOfTheChildsOwn) {
  const ScratchFolder scratch("child-own-job-killed");
  const KilledRun run = killLauncherWhileChildSleeps(CHILD_TEST_LAUNCHER, scratch.path, true);
  ASSERT_TRUE(run.started) << "the child never reported its grandchild";
  EXPECT_TRUE(run.childEndedWithinASecond) << "the child outlived its killed launcher";
}

// The child puts itself in a job of its own, starts a grandchild there and ends: the launcher ends
// normally, and what the child left running lives on.
TEST(ChildTie, AGrandchildInTheChildsOwnJobOutlivesALauncherThatEndsNormally) {
  const ScratchFolder scratch("child-own-job");
  const std::string &directory = scratch.path;
  const std::string report = directory + "/report.txt";
  RunOptions options;
  options.environment["XDG_CACHE_HOME"] = directory;
  options.environment["TEST_CHILD_REPORT"] = nativePath(report);
  options.environment["TEST_CHILD_GRANDCHILD"] = std::string("60000");
  options.environment["TEST_CHILD_OWN_JOB"] = std::string("1");
  options.environment["TEST_CHILD_EXIT"] = std::string("7");
  options.noStandardHandles = true;
  const RunResult result = runProgram(nativePath(CHILD_TEST_LAUNCHER), options);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 7u);
  std::map<std::string, std::string> fields = parseChildReport(readWholeFile(report));
  ASSERT_NE(fields.count("grandchild"), 0u) << "the child never reported its grandchild";
  const unsigned long grandchild = std::stoul(fields["grandchild"]);
  ASSERT_NE(grandchild, 0u) << "the child could not start its grandchild";
#ifdef _WIN32
  EXPECT_EQ(fields["own_job"], "1") << "the child could not make a job of its own";
#endif
  const WatchedProcess watched = watchProcess(grandchild);
  EXPECT_FALSE(processEndsWithin(watched, 500)) << "the grandchild ended with the launcher";
  endWatchedProcess(watched);
}

TEST(ChildTie, UntiedChildOutlivesItsKilledLauncher) {
  const ScratchFolder scratch("child-untied");
  const KilledRun run = killLauncherWhileChildSleeps(CHILD_UNTIED_LAUNCHER, scratch.path);
  ASSERT_TRUE(run.started) << "the child never reported its grandchild";
  EXPECT_FALSE(run.childEndedWithinASecond) << "an untied child ended with its launcher";
  EXPECT_TRUE(run.grandchildRunsOn);
}

// Every byte value, line ends of both kinds, a lone CR and Ctrl+Z (which ends text-mode input on
// Windows), in a size well below a pipe's buffer so the writer never waits for the reader.
static std::string binarySample() {
  std::string bytes;
  const std::string lineEnds("a\r\nb\nc\rd\x1a" "e\0f\r\r\n", 15);
  for (int round = 0; round < 32; ++round) {
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>((value * 7 + round) & 0xFF);
    bytes += lineEnds;
  }
  return bytes;
}

TEST(ChildTie, PipedStreamsPassBinaryDataBothWaysAndTheExitCodeComesBack) {
  const ScratchFolder scratch("child-console");
  const std::string directory = scratch.path;
  const std::string input = binarySample();
  // The console image is the one command-line callers use; the GUI image must behave the same.
  for (const char *launcher : {CHILD_CONSOLE_LAUNCHER, CHILD_TEST_LAUNCHER}) {
    SCOPED_TRACE(launcher);
    RunOptions options;
    options.environment["XDG_CACHE_HOME"] = directory;
    options.environment["TEST_CHILD_REPORT"] = nativePath(directory + "/report.txt");
    options.environment["TEST_CHILD_ECHO"] = std::string("1");
    options.environment["TEST_CHILD_EXIT"] = std::string("0x87654321");
    options.input = input;
    const RunResult result = runProgram(nativePath(launcher), options);
    ASSERT_TRUE(result.started);
#ifdef _WIN32
    EXPECT_EQ(result.status, 0x87654321u);
#else
    EXPECT_EQ(result.status, 0x21u);
#endif
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(result.out.size(), input.size());
    EXPECT_TRUE(result.out == input) << "the bytes came back changed";
  }
}

#ifdef _WIN32
// A launcher that already runs in a job (a CI runner, a service host) still starts its child, tied
// when the system nests jobs and untied when it refuses; either way the run is a normal one.
TEST(ChildTie, LauncherInsideAnOuterJobStillRunsItsChild) {
  const ScratchFolder scratch("child-outer-job");
  const std::string directory = scratch.path;
  const std::string report = directory + "/report.txt";
  HANDLE outer = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(outer, nullptr);
  // An outer job that allows no breakaway, and ends everything in it when the test lets it go.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ASSERT_TRUE(SetInformationJobObject(outer, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  SetEnvironmentVariableA("TEST_CHILD_REPORT", nativePath(report).c_str());
  SetEnvironmentVariableA("TEST_CHILD_EXIT", "42");
  const std::string program = nativePath(CHILD_TEST_LAUNCHER);
  std::string line = "\"" + program + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL created = CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableA("TEST_CHILD_REPORT", nullptr);
  SetEnvironmentVariableA("TEST_CHILD_EXIT", nullptr);
  ASSERT_TRUE(created);
  EXPECT_TRUE(AssignProcessToJobObject(outer, process.hProcess));
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(outer);
  EXPECT_EQ(status, 42u);
  EXPECT_NE(parseChildReport(readWholeFile(report)).count("argc"), 0u) << "the child did not run";
}
#endif
