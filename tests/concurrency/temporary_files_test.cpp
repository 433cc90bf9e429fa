// The temporary names files are written under, clearing leftovers, and the folder lock in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/run_paths.h"
#include "payload/temporary_files.h"
#include "platform/platform.h"
#include "process_runner.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::u16string widen(const std::string &text) { return std::u16string(text.begin(), text.end()); }

std::string narrow(const std::u16string &text) { return std::string(text.begin(), text.end()); }

TEST(TemporaryFiles, TemporaryPathIsInTheFilesOwnFolderAndNamesThisProcess) {
  const std::string separator(1, static_cast<char>(pathSeparator));
  const std::string expectedName = "~unpack." + std::to_string(currentProcessId()) + ".tmp";
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"cache" + separator + "data" + separator + "file.bin", "cache" + separator + "data" + separator + expectedName},
      {"cache" + separator + "x", "cache" + separator + expectedName},
      {"file.bin", expectedName},
  };
  for (const Case &c : cases) {
    char16_t out[temporaryPathCapacity];
    composeTemporaryPath(widen(c.path).c_str(), out);
    EXPECT_EQ(narrow(out), c.expected) << c.path;
    EXPECT_TRUE(isTemporaryName(out + narrow(out).size() - expectedName.size()));
  }
  // A file of a one-unit name in a folder whose path just fits: its temporary still has room,
  // numbered too.
  const std::string folder(pathCapacity - 3, 'a');
  char16_t out[temporaryPathCapacity];
  composeTemporaryPath(widen(folder + separator + "b").c_str(), out);
  EXPECT_EQ(narrow(out), folder + separator + expectedName);
  composeNumberedTemporaryPath(widen(folder + separator + "b").c_str(), 4294967295u, out);
  const std::string numberedName = "~unpack." + std::to_string(currentProcessId()) + ".4294967295.tmp";
  EXPECT_EQ(narrow(out), folder + separator + numberedName);
  EXPECT_TRUE(isTemporaryName(out + folder.size() + 1));
}

TEST(TemporaryFiles, OnlyTheLaunchersNamesCountAsTemporary) {
  struct Case {
    const char16_t *name;
    bool temporary;
  } cases[] = {
      {u"~unpack.1.tmp", true},           {u"~unpack.4294967295.tmp", true}, {u"~unpack..tmp", false},
      {u"~unpack.12345678901.tmp", false}, {u"~unpack.12x.tmp", false},       {u"~unpack.12.tmp.bak", false},
      {u"x~unpack.12.tmp", false},         {u"~UNPACK.12.tmp", false},        {u"~unpack.12.TMP", false},
      {u"unpack.12.tmp", false},           {u"", false},
      // Numbered, for a launcher writing several files of a folder at once.
      {u"~unpack.12.0.tmp", true},         {u"~unpack.12.4294967295.tmp", true}, {u"~unpack.12..tmp", false},
      {u"~unpack.12.3.4.tmp", false},      {u"~unpack.12.12345678901.tmp", false}, {u"~unpack..3.tmp", false},
  };
  for (const Case &c : cases) EXPECT_EQ(isTemporaryName(c.name), c.temporary) << narrow(c.name);
}

// A process that runs until the test ends it: its id stands for a launcher still writing.
struct RunningProcess {
  uint32_t id = 0;
#ifdef _WIN32
  HANDLE handle = nullptr;
  RunningProcess() {
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(self, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                       &process)) {
      CloseHandle(process.hThread);
      handle = process.hProcess;
      id = process.dwProcessId;
    }
  }
  ~RunningProcess() {
    if (handle == nullptr) return;
    TerminateProcess(handle, 1);
    WaitForSingleObject(handle, 5000);
    CloseHandle(handle);
  }
  // Ends the process and returns its id, now free.
  uint32_t end() {
    TerminateProcess(handle, 1);
    WaitForSingleObject(handle, 5000);
    CloseHandle(handle);
    handle = nullptr;
    return id;
  }
#else
  RunningProcess() {
    const pid_t pid = fork();
    if (pid == 0) {
      pause();
      _exit(0);
    }
    id = pid > 0 ? static_cast<uint32_t>(pid) : 0;
  }
  ~RunningProcess() {
    if (id != 0) end();
  }
  uint32_t end() {
    kill(static_cast<pid_t>(id), SIGKILL);
    waitpid(static_cast<pid_t>(id), nullptr, 0);
    const uint32_t ended = id;
    id = 0;
    return ended;
  }
#endif
};

std::string temporaryNameOf(uint64_t id) { return "~unpack." + std::to_string(id) + ".tmp"; }

TEST(TemporaryFiles, OnlyLeftoversOfEndedWritersAreRemovedAndOnlyInTheFilesOwnFolder) {
  const ScratchFolder scratch("leftover-sweep");
  const std::string root = scratch.path;
  const fs::path cache = fs::path(root) / "cache";
  fs::create_directories(cache / "a" / "inner");
  RunningProcess running, ended;
  ASSERT_NE(running.id, 0u);
  ASSERT_NE(ended.id, 0u);
  const uint32_t endedId = ended.end();
  const fs::path removed[] = {
      cache / "a" / temporaryNameOf(endedId),
      // This process writes its own temporary only after the sweep: one of its id is an earlier one's.
      cache / "a" / temporaryNameOf(currentProcessId()),
      cache / "a" / temporaryNameOf(4294967296ull),
  };
  const fs::path kept[] = {
      cache / "a" / temporaryNameOf(running.id),     // a launcher still writing
      cache / "a" / "inner" / temporaryNameOf(endedId),  // another launcher's target, nested below
      cache / temporaryNameOf(endedId),               // a folder no entry of this file lives in
      cache / "a" / "app.bin",
      cache / "a" / "~unpack.tmp",
  };
  for (const fs::path &file : removed) ASSERT_TRUE(writeWholeFile(file.string(), "x"));
  for (const fs::path &file : kept) ASSERT_TRUE(writeWholeFile(file.string(), "x"));

  ASSERT_EQ(anchorDirectory(widen(nativePath(cache.string())).c_str(), false, nullptr, &targetAnchor, nullptr, 0),
            DirectoryTrust::trusted);
  removeLeftoverTemporariesBeside(widen(nativePath((cache / "a" / "app.bin").string())).c_str());
  for (const fs::path &file : removed) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path &file : kept) EXPECT_TRUE(fs::exists(file)) << file;

  // Once per folder and run: a later file of the same folder does not list it again.
  const fs::path later = cache / "a" / temporaryNameOf(endedId);
  ASSERT_TRUE(writeWholeFile(later.string(), "x"));
  removeLeftoverTemporariesBeside(widen(nativePath((cache / "a" / "other.bin").string())).c_str());
  EXPECT_TRUE(fs::exists(later));
  forgetDirectoryAnchor();
  targetAnchor = nullptr;
}

#ifndef _WIN32
// A leftover whose path would not fit the sweep's path buffer is skipped, not cut; one that fits
// to the last unit is removed. Only POSIX lets a folder's path come this close to the capacity.
TEST(TemporaryFiles, LeftoversAreSweptUpToThePathCapacity) {
  const ScratchFolder scratch("leftover-edge");
  RunningProcess ended;
  ASSERT_NE(ended.id, 0u);
  const std::string name = temporaryNameOf(ended.end());
  struct Case {
    size_t totalUnits;  // the leftover's whole path
    bool removed;
  } cases[] = {{pathCapacity - 2, true}, {pathCapacity - 1, true}, {pathCapacity, false}, {pathCapacity + 1, false}};
  // The sweep reaches only what lies below the anchored target folder.
  ASSERT_EQ(anchorDirectory(widen(scratch.path).c_str(), false, nullptr, &targetAnchor, nullptr, 0),
            DirectoryTrust::trusted);
  for (const Case &c : cases) {
    SCOPED_TRACE("leftover path of " + std::to_string(c.totalUnits) + " units");
    std::string folder = scratch.path + "/" + std::to_string(c.totalUnits);
    const size_t folderUnits = c.totalUnits - 1 - name.size();
    while (folder.size() < folderUnits) {
      folder += "/" + std::string(std::min<size_t>(200, folderUnits - folder.size() - 1), 'd');
    }
    ASSERT_EQ(folder.size(), folderUnits);
    fs::create_directories(folder);
    // Made beside its folder's descriptor: the longest of these paths is too long for the system.
    struct Leftover {
      int folder;
      const std::string &name;
      ~Leftover() {
        unlinkat(folder, name.c_str(), 0);
        close(folder);
      }
    } leftover{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), name};
    ASSERT_GE(leftover.folder, 0);
    const int file = openat(leftover.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    close(file);
    removeLeftoverTemporariesBeside(widen(folder + "/app.bin").c_str());
    struct stat status;
    EXPECT_EQ(fstatat(leftover.folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0, c.removed);
  }
  forgetDirectoryAnchor();
  targetAnchor = nullptr;
}
#endif

TEST(TemporaryFiles, TheWriterIdIsReadFromTheName) {
  uint64_t id = 0;
  EXPECT_TRUE(readTemporaryName(u"~unpack.4294967295.tmp", &id));
  EXPECT_EQ(id, 4294967295ull);
  EXPECT_TRUE(readTemporaryName(u"~unpack.0.tmp", &id));
  EXPECT_EQ(id, 0u);
  EXPECT_FALSE(readTemporaryName(u"~unpack.12.tmp.bak", &id));
}

TEST(DirectoryLock, IsTakenAgainAfterItsRelease) {
  const ScratchFolder scratch("lock-again");
  const std::string root = scratch.path;
  const std::u16string folder = widen(nativePath(root));
  AnchoredFolder anchor = nullptr;
  ASSERT_EQ(anchorDirectory(folder.c_str(), false, nullptr, &anchor, nullptr, 0), DirectoryTrust::trusted);
  for (int i = 0; i < 3; ++i) {
    DirectoryLock lock = lockDirectory(anchor);
    ASSERT_NE(lock, nullptr);
    unlockDirectory(lock);
  }
  unlockDirectory(nullptr);
  forgetDirectoryAnchor();
}

// A holder killed while it holds the lock leaves it to the one waiting for it (on Windows as an
// abandoned mutex, which is handed over as held).
TEST(DirectoryLock, IsHandedToTheWaiterWhenItsHolderIsKilled) {
  const ScratchFolder scratch("lock-killed");
  const std::string root = scratch.path;
  const std::string marker = root + "/locked";
  RunOptions holder;
  holder.arguments = {nativePath(root), nativePath(marker)};
  holder.killOnceExists = marker;
  holder.killAfterMilliseconds = 500;
  RunResult held;
  std::thread holding([&] { held = runProgram(nativePath(LOCK_HOLDER), holder); });
  for (int i = 0; i < 6000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool locked = fs::exists(marker);
  AnchoredFolder anchor = nullptr;
  const bool anchored =
      anchorDirectory(widen(nativePath(root)).c_str(), false, nullptr, &anchor, nullptr, 0) == DirectoryTrust::trusted;
  // Waits while the holder holds it, until the holder is killed.
  DirectoryLock lock = locked && anchored ? lockDirectory(anchor) : nullptr;
  holding.join();
  ASSERT_TRUE(anchored);
  ASSERT_TRUE(locked) << "the holder never took the lock: " << held.status;
  EXPECT_TRUE(held.killed) << "the holder ended by itself: " << held.status;
  EXPECT_NE(lock, nullptr) << "the killed holder's lock was never handed over";
  unlockDirectory(lock);
  forgetDirectoryAnchor();
}

}  // namespace
