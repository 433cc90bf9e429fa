// The console control handler and the main thread's wait sharing the child's handle.
#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <thread>

#include "child/child_process.h"
#include "platform/platform.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <filesystem>
#endif

#ifdef _WIN32
static const uint32_t terminatedExitCode = 0;
#else
static const uint32_t terminatedExitCode = 128 + SIGKILL;
#endif

static const uint32_t handledEvents[] = {controlEventCtrlC, controlEventBreak, controlEventClose,
                                         controlEventLogoff, controlEventShutdown};

static std::u16string widen(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

static void setVariable(const char *name, const std::string &value) {
  writeEnvironmentVariable(widen(name).c_str(), widen(value).c_str());
}

// Counts the process's open handles (file descriptors on POSIX), to catch a leaked or doubly
// closed child handle.
static unsigned long openHandleCount() {
#ifdef _WIN32
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
#else
  unsigned long count = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
#endif
}

class ChildControl : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(childProcessHandle.load(), nullptr);
    directory = scratch.path;
    setVariable("TEST_CHILD_REPORT", nativePath(directory + "/report.txt"));
    // A child starts only from an anchored folder: the test child's own.
    const std::u16string program = widen(nativePath(TEST_CHILD_PATH));
    const std::u16string folder = program.substr(0, program.find_last_of(u"/\\"));
    ASSERT_EQ(anchorDirectory(folder.c_str(), false, nullptr, &childFolder, nullptr, 0), DirectoryTrust::trusted);
  }

  void TearDown() override {
    forgetDirectoryAnchor();
    ProcessHandle left = childProcessHandle.exchange(nullptr);
    if (left != nullptr) closeProcess(left);
  }

  // Starts the test child, which sleeps and then ends with exitCode.
  static ProcessHandle startTestChild(uint32_t exitCode, uint32_t sleepMilliseconds) {
    setVariable("TEST_CHILD_EXIT", std::to_string(exitCode));
    setVariable("TEST_CHILD_SLEEP_MS", std::to_string(sleepMilliseconds));
    const std::u16string program = widen(nativePath(TEST_CHILD_PATH));
    uint32_t error = 0;
    ProcessHandle child = nullptr;
    // Wine now and then refuses a process creation under load (error 1359); what is tested here
    // is the handle's sharing, so a refused start is tried again a few times.
    for (int attempt = 0; attempt < 5 && child == nullptr; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::u16string line = u"\"" + program + u"\"";
      child = startChild(childFolder, program.c_str(), &line[0], &error);
    }
    EXPECT_NE(child, nullptr) << "system error " << error;
    return child;
  }

  ScratchFolder scratch{"child-control"};
  std::string directory;
  static AnchoredFolder childFolder;
};

AnchoredFolder ChildControl::childFolder = nullptr;

TEST_F(ChildControl, ChildEndingWithinTheGraceKeepsItsExitCode) {
  uint32_t exitCode = 40;
  for (uint32_t event : handledEvents) {
    SCOPED_TRACE(event);
    ProcessHandle child = startTestChild(++exitCode, 300);
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(publishChildHandle(child));
    EXPECT_FALSE(consoleControlHandler(event));
    EXPECT_EQ(childProcessHandle.load(), nullptr) << "the handler takes the child";
    bool handlerTookChild = false;
    EXPECT_EQ(collectChildExitCode(child, true, &handlerTookChild), exitCode);
    EXPECT_TRUE(handlerTookChild);
  }
}

TEST_F(ChildControl, ChildStillRunningAfterTheGraceIsTerminated) {
  ProcessHandle child = startTestChild(5, 120000);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(publishChildHandle(child));
  EXPECT_FALSE(consoleControlHandler(controlEventShutdown));
  EXPECT_EQ(childProcessHandle.load(), nullptr);
  bool handlerTookChild = false;
  EXPECT_EQ(collectChildExitCode(child, true, &handlerTookChild), terminatedExitCode);
}

TEST_F(ChildControl, ChildEndingAfterASecondAndAHalfEndsOnItsOwn) {
  // Well within the grace but longer than a shortened one: the child's own exit code shows it was
  // not terminated.
  ProcessHandle child = startTestChild(51, 1500);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(publishChildHandle(child));
  EXPECT_FALSE(consoleControlHandler(controlEventCtrlC));
  bool handlerTookChild = false;
  EXPECT_EQ(collectChildExitCode(child, true, &handlerTookChild), 51u);
  EXPECT_TRUE(handlerTookChild);
}

TEST_F(ChildControl, ChildStillRunningIsEndedNoEarlierThanFiveSeconds) {
  ProcessHandle child = startTestChild(52, 30000);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(publishChildHandle(child));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(consoleControlHandler(controlEventClose));
  const auto waited = std::chrono::steady_clock::now() - start;
  bool handlerTookChild = false;
  EXPECT_EQ(collectChildExitCode(child, true, &handlerTookChild), terminatedExitCode);
  // The system's timers may end a wait a tick early; nothing near the child's own 30 s is waited.
  const auto waitedMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  EXPECT_GE(waitedMilliseconds, 4900);
  EXPECT_LT(waitedMilliseconds, 25000);
}

TEST_F(ChildControl, OtherEventTypesLeaveTheChildAlone) {
  ProcessHandle child = startTestChild(6, 120000);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(publishChildHandle(child));
  ProcessHandle published = childProcessHandle.load();
  for (uint32_t event : {3u, 4u, 7u, 8u, 100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(event);
    EXPECT_FALSE(consoleControlHandler(event));
    EXPECT_EQ(childProcessHandle.load(), published);
  }
  EXPECT_FALSE(waitForProcess(child, 0)) << "the child still runs";
  terminateProcess(child);
  bool handlerTookChild = true;
  EXPECT_EQ(collectChildExitCode(child, true, &handlerTookChild), terminatedExitCode);
  EXPECT_FALSE(handlerTookChild);
  EXPECT_EQ(childProcessHandle.load(), nullptr);
}

TEST_F(ChildControl, EventBeforeTheChildExistsDoesNothing) {
  for (uint32_t event : handledEvents) {
    SCOPED_TRACE(event);
    EXPECT_FALSE(consoleControlHandler(event));
    EXPECT_EQ(childProcessHandle.load(), nullptr);
  }
  waitChildOrTerminate();
  EXPECT_EQ(childProcessHandle.load(), nullptr);
}

TEST_F(ChildControl, MainThreadAloneClosesBothHandlesAndKeepsTheExitCode) {
  const unsigned long before = openHandleCount();
  ProcessHandle child = startTestChild(77, 0);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(publishChildHandle(child));
  bool handlerTookChild = true;
  EXPECT_EQ(collectChildExitCode(child, true, &handlerTookChild), 77u);
  EXPECT_FALSE(handlerTookChild);
  EXPECT_EQ(childProcessHandle.load(), nullptr);
  waitChildOrTerminate();
  EXPECT_EQ(openHandleCount(), before);
}

// The handler races the child's end and the main thread's collection; whichever takes the
// duplicate closes it, the exit code stands, and no handle is left open or closed twice. The
// handler comes before the child exists, while it runs, or just as it ends (woken by the same end
// that wakes the main thread), so both threads reach the slot in every order.
TEST_F(ChildControl, HandlerRacingTheChildsEndNeverSharesAHandle) {
  const unsigned long before = openHandleCount();
  int handlerTook = 0;
  for (uint32_t iteration = 0; iteration < 200; ++iteration) {
    const uint32_t exitCode = 1 + iteration % 100;
    const uint32_t moment = iteration % 3;
    std::thread handler;
    if (moment == 0) handler = std::thread([] { consoleControlHandler(controlEventCtrlC); });
    ProcessHandle child = startTestChild(exitCode, 0);
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(publishChildHandle(child));
    if (moment == 1) handler = std::thread([] { consoleControlHandler(controlEventCtrlC); });
    if (moment == 2) {
      ProcessHandle watch = duplicateProcessHandle(child);
      ASSERT_NE(watch, nullptr);
      handler = std::thread([watch] {
        waitForProcess(watch, waitForever);
        consoleControlHandler(controlEventCtrlC);
        closeProcess(watch);
      });
    }
    bool handlerTookChild = false;
    const uint32_t collected = collectChildExitCode(child, true, &handlerTookChild);
    handler.join();
    ASSERT_EQ(collected, exitCode) << "iteration " << iteration;
    ASSERT_EQ(childProcessHandle.load(), nullptr);
    handlerTook += handlerTookChild ? 1 : 0;
  }
  EXPECT_EQ(openHandleCount(), before);
  RecordProperty("handlerTookChild", handlerTook);
}
