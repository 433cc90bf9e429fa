// Signals and the Linux launcher: a signal sent to the launcher alone reaches the child at once,
// and the launcher ends by it right after the child; a signal the terminal gives the whole
// foreground group reaches the child once, not a second time through the launcher.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_files.h"

extern char **environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The launcher's environment: this process's, with the cache and the signal child's settings.
static std::vector<std::string> launcherEnvironment(const std::string &folder, const std::string &mode) {
  std::vector<std::string> texts;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "SIGNAL_CHILD_", 13) != 0 && strncmp(*entry, "XDG_CACHE_HOME=", 15) != 0) {
      texts.push_back(*entry);
    }
  }
  texts.push_back("XDG_CACHE_HOME=" + folder + "/cache");
  texts.push_back("SIGNAL_CHILD_REPORT=" + folder + "/report.txt");
  texts.push_back("SIGNAL_CHILD_MODE=" + mode);
  return texts;
}

static std::vector<char *> pointersTo(std::vector<std::string> &texts) {
  std::vector<char *> pointers;
  for (std::string &text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// Waits until the signal child reports that it watches its signals; false after 30 s.
static bool waitForReadyChild(const std::string &folder) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (readWholeFile(folder + "/report.txt").rfind("ready\n", 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The child's "signal=..." lines.
static std::vector<std::string> signalLines(const std::string &folder) {
  std::vector<std::string> lines;
  const std::string report = readWholeFile(folder + "/report.txt");
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    if (line.rfind("signal=", 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

class LinuxLauncherSignals : public testing::Test {
 protected:
  void SetUp() override {
    folder = scratch.path;
    // A child or launcher ended by SIGQUIT leaves no core file behind.
    rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }

  // Starts the launcher with no signal blocked or ignored, as a shell starts a program.
  pid_t startLauncher(const std::string &mode) {
    std::vector<std::string> environment = launcherEnvironment(folder, mode);
    std::vector<char *> environmentPointers = pointersTo(environment);
    std::string program = SIGNAL_TEST_LAUNCHER;
    char *argv[] = {&program[0], nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t set;
    sigemptyset(&set);
    posix_spawnattr_setsigmask(&attributes, &set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &set);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t launcher = 0;
    const int failed =
        posix_spawn(&launcher, program.c_str(), nullptr, &attributes, argv, environmentPointers.data());
    posix_spawnattr_destroy(&attributes);
    return failed == 0 ? launcher : 0;
  }

  ScratchFolder scratch{"linux-signals"};
  std::string folder;
};

// Each of the four signals, sent by a process to the launcher alone, reaches the child at once
// (sent by the launcher); the child ends on it and the launcher ends by the same signal right
// after, long before its 5-second grace would run out.
TEST_F(LinuxLauncherSignals, SignalSentToTheLauncherReachesTheChildAtOnce) {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signalNumber));
    fs::remove(folder + "/report.txt");
    const pid_t launcher = startLauncher("end");
    ASSERT_NE(launcher, 0);
    ASSERT_TRUE(waitForReadyChild(folder));
    const Clock::time_point sent = Clock::now();
    kill(launcher, signalNumber);
    int status = 0;
    waitpid(launcher, &status, 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "status " << status;
    // The grace is 5000 ms; a child that got nothing would keep the launcher waiting that long.
    EXPECT_LT(took, 3500) << "the launcher waited out its grace";
    const std::vector<std::string> lines = signalLines(folder);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "signal=" + std::to_string(signalNumber) + " code=" + std::to_string(SI_USER) +
                            " sender=" + std::to_string(launcher));
  }
}

// A child that goes on after the signal gets it once, then its grace, and is ended after that.
TEST_F(LinuxLauncherSignals, ChildThatGoesOnGetsTheSignalOnceThenItsGrace) {
  const pid_t launcher = startLauncher("ignore");
  ASSERT_NE(launcher, 0);
  ASSERT_TRUE(waitForReadyChild(folder));
  const Clock::time_point sent = Clock::now();
  kill(launcher, SIGTERM);
  int status = 0;
  waitpid(launcher, &status, 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  // The grace is 5000 ms from the moment the launcher heard of the signal: a little more from the
  // moment it was sent, never a second more.
  EXPECT_GE(took, 4900) << "the launcher did not give the child its grace";
  EXPECT_LE(took, 5700) << "the launcher gave the child more than its grace";
  EXPECT_EQ(signalLines(folder), (std::vector<std::string>{"signal=15 code=0 sender=" + std::to_string(launcher)}));
}

// In a pseudo-terminal the launcher and its child form the foreground group; the terminal's
// Ctrl+C and Ctrl+\ reach each of them from the kernel (SI_KERNEL), and the child gets exactly one.
// A hang-up reaches the launcher alone, as the session's leader, and the launcher passes it on.
TEST_F(LinuxLauncherSignals, TerminalSignalReachesTheChildExactlyOnce) {
  const struct {
    char key;  // 0: the terminal is closed
    int signalNumber;
    bool fromLauncher;
  } cases[] = {{'\x03', SIGINT, false}, {'\x1c', SIGQUIT, false}, {0, SIGHUP, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(strsignal(c.signalNumber));
    fs::remove(folder + "/report.txt");
    std::vector<std::string> environment = launcherEnvironment(folder, "count");
    std::vector<char *> environmentPointers = pointersTo(environment);
    std::string program = SIGNAL_TEST_LAUNCHER;
    char *argv[] = {&program[0], nullptr};
    int terminal = -1;
    const pid_t launcher = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(signalNumber, SIG_DFL);
      execve(program.c_str(), argv, environmentPointers.data());
      _exit(127);
    }
    const bool ready = waitForReadyChild(folder);
    if (!ready) {
      kill(launcher, SIGKILL);
    } else if (c.key != 0) {
      ASSERT_EQ(write(terminal, &c.key, 1), 1);
    } else {
      close(terminal);
      terminal = -1;
    }
    int status = 0;
    waitpid(launcher, &status, 0);
    if (terminal >= 0) close(terminal);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << "status " << status;
    const std::string origin = c.fromLauncher ? "code=" + std::to_string(SI_USER) + " sender=" + std::to_string(launcher)
                                              : "code=" + std::to_string(SI_KERNEL) + " sender=0";
    EXPECT_EQ(signalLines(folder), (std::vector<std::string>{"signal=" + std::to_string(c.signalNumber) + " " + origin}));
  }
}

// Starts launcher with the four signals blocked and at their default action, as a parent may
// start it, in a group of its own; returns its wait status, or -1 when it still ran after 30 s
// (it is then killed with its group), -2 when it could not be started; its id in *started.
static int runWithSignalsBlocked(const std::string &launcher, std::vector<std::string> environment,
                                 pid_t *startedId = nullptr) {
  std::vector<char *> environmentPointers = pointersTo(environment);
  std::string program = launcher;
  char *argv[] = {&program[0], nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signalNumber);
  posix_spawnattr_setsigmask(&attributes, &set);
  posix_spawnattr_setsigdefault(&attributes, &set);
  // A group of its own, so a launcher that lost the signal is ended with its child below.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t started = 0;
  const int failed = posix_spawn(&started, program.c_str(), nullptr, &attributes, argv, environmentPointers.data());
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return -2;
  if (startedId != nullptr) *startedId = started;
  int status = 0;
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (waitpid(started, &status, WNOHANG) == started) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-started, SIGKILL);
  waitpid(started, &status, 0);
  return -1;
}

// A signal sent to the launcher right after its child has started, before the launcher waits (a
// test image sends it in that very moment), still reaches the child once. The launcher is started
// with the signals blocked: the child starts with the same mask, so it receives the signal even
// before it has set itself up, and reports it.
TEST_F(LinuxLauncherSignals, SignalSentWhileTheChildStartsReachesTheChild) {
  pid_t launcher = 0;
  const int status = runWithSignalsBlocked(SIGNAL_AT_START_LAUNCHER, launcherEnvironment(folder, "end"), &launcher);
  ASSERT_NE(status, -2);
  EXPECT_NE(status, -1) << "the launcher still waited after 30 s: the child never got the signal";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_EQ(signalLines(folder), (std::vector<std::string>{"signal=15 code=" + std::to_string(SI_USER) +
                                                           " sender=" + std::to_string(launcher)}));
}

// A signal that comes once the child has ended, before the launcher gives its signals back their
// delivery (a test image sends it in that moment), still ends the launcher by that signal, also
// when the mask the launcher was given holds it back.
TEST_F(LinuxLauncherSignals, SignalSentAfterTheChildEndedStillEndsTheLauncher) {
  const int status = runWithSignalsBlocked(SIGNAL_AT_END_LAUNCHER, launcherEnvironment(folder, "exit"));
  ASSERT_NE(status, -2);
  ASSERT_NE(status, -1) << "the launcher still ran after 30 s";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_EQ(readWholeFile(folder + "/report.txt"), "ready\n") << "the child ran and got nothing";
}
