// The whole way to the target folder as another local user would attack it: a folder above the
// target that they own or may write in, a link they left on the way, a folder they make or swap in
// the moment after the check or before the child starts. Each layout is tried on a first start, a
// warm start and a warm start that becomes its child in place. The tests run as root (the victim);
// the other user is nobody, through setpriv.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "other_user.h"
#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
  std::string root = makeTempDirectory("whole-path");
  Scratch() { chmod(root.c_str(), 0755); }  // others may look in, as in any shared place
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// A first start of a block cut into frames takes the unpacking in frames, every other the ordered one.
enum class Start { first, firstFramed, warm, execInPlace };

const char *nameOf(Start start) {
  switch (start) {
    case Start::first: return "first start";
    case Start::firstFramed: return "first start in frames";
    case Start::warm: return "warm start";
    case Start::execInPlace: return "warm start, exec in place";
  }
  return "";
}

const char *launcherFor(Start start) {
  return start == Start::execInPlace ? POINTS_EXEC_LAUNCHER : start == Start::firstFramed ? POINTS_FRAMED_LAUNCHER : POINTS_LAUNCHER;
}

const char *stageFor(Start start) {
  return start == Start::execInPlace ? POINTS_EXEC_STAGE : start == Start::firstFramed ? POINTS_FRAMED_STAGE : POINTS_STAGE;
}

struct Outcome {
  const char *reason;   // null: the launcher runs its own child
  std::string failed;   // the folder the message names, relative to the scratch root
};

// One layout: builds the folders below root and returns the temporary folder the launcher is
// given ({TEMP}); the target is that folder's safe-cache.
struct Layout {
  const char *what;
  std::string (*build)(const fs::path &root);
  Outcome outcome;
  std::string targetChecked = {};   // commands the other user runs at the test points
  std::string childStarting = {};
  bool firstStartOnly = false;
};

std::string inOthersFolder(const fs::path &root, mode_t mode) {
  makeFolder(root / "theirs", mode, otherUser);
  return (root / "theirs").string();
}

const Layout layouts[] = {
    {"an ancestor another user owns, 0755",
     [](const fs::path &root) { return inOthersFolder(root, 0755); },
     {"owned by another user", "theirs"}},
    {"an ancestor another user owns, 1777",
     [](const fs::path &root) { return inOthersFolder(root, 01777); },
     {"owned by another user", "theirs"}},
    {"a root-owned ancestor everyone may write in, not sticky",
     [](const fs::path &root) {
       makeFolder(root / "open", 0777, 0);
       return (root / "open").string();
     },
     {"writable by others", "open"}},
    {"a link in another user's ancestor",
     [](const fs::path &root) {
       makeFolder(root / "mine", 0700, 0);
       makeFolder(root / "theirs", 0755, otherUser);
       fs::create_directory_symlink(root / "mine", root / "theirs" / "app");
       return (root / "theirs" / "app").string();
     },
     {"owned by another user", "theirs"}},
    {"a link another user left in a sticky shared folder",
     [](const fs::path &root) {
       makeFolder(root / "mine", 0700, 0);
       makeFolder(root / "shared", 01777, 0);
       fs::create_directory_symlink(root / "mine", root / "shared" / "app");
       EXPECT_EQ(lchown((root / "shared" / "app").c_str(), otherUser, otherUser), 0);
       return (root / "shared" / "app").string();
     },
     {"owned by another user", "shared/app"}},
    // The folder is missing at the check; the other user makes it, full of the very files the
    // block holds, before the launcher does.
    {"the target folder appears after the check",
     [](const fs::path &root) {
       makeFolder(root / "shared", 01777, 0);
       return (root / "shared").string();
     },
     {"owned by another user", "shared/safe-cache"},
     "mkdir -m 755 SHARED/safe-cache && cp -r STAGE/. SHARED/safe-cache/",
     {},
     true},
    // The way is this user's; the other user tries to put a folder of their own in its place once
    // the check has passed. They cannot, and the launcher's own child runs.
    {"an ancestor swapped between the check and the child's start",
     [](const fs::path &root) {
       makeFolder(root / "shared", 01777, 0);
       makeFolder(root / "shared" / "Me", 0755, 0);
       return (root / "shared" / "Me").string();
     },
     {nullptr, ""},
     {},
     "mv SHARED/Me SHARED/Me.away; mkdir -p SHARED/Me/safe-cache && cp -r STAGE/. SHARED/Me/safe-cache/"},
    // The same swap where the other user owns that folder: the check refuses it first.
    {"an ancestor the swapper owns",
     [](const fs::path &root) {
       makeFolder(root / "shared", 01777, 0);
       makeFolder(root / "shared" / "Me", 0755, otherUser);
       return (root / "shared" / "Me").string();
     },
     {"owned by another user", "shared/Me"},
     {},
     "mv SHARED/Me SHARED/Me.away; mkdir -p SHARED/Me/safe-cache && cp -r STAGE/. SHARED/Me/safe-cache/"},
};

std::string replaced(std::string command, const fs::path &root, const std::string &stage) {
  for (const auto &[name, value] : {std::pair<std::string, std::string>{"SHARED", (root / "shared").string()},
                                    {"STAGE", stage}}) {
    for (size_t at = command.find(name); at != std::string::npos; at = command.find(name, at + value.size())) {
      command.replace(at, name.size(), value);
    }
  }
  return command;
}

TEST(WholePath, NoFolderAnotherUserCouldChangeLetsTheirProgramRun) {
  for (const Layout &layout : layouts) {
    for (const Start start : {Start::first, Start::firstFramed, Start::warm, Start::execInPlace}) {
      if (layout.firstStartOnly && start != Start::first && start != Start::firstFramed) continue;
      SCOPED_TRACE(std::string(layout.what) + ", " + nameOf(start));
      Scratch scratch;
      const fs::path root = scratch.root;
      ASSERT_EQ(whyOthersCannotReach(root.string()), "");
      const std::string temp = layout.build(root);
      const fs::path cache = fs::path(temp) / "safe-cache";
      const std::string launcher = launcherFor(start);
      const std::string stage = stageFor(start);
      // A warm start finds this user's own files in place, wherever the way to them leads.
      if (start == Start::warm || start == Start::execInPlace) {
        fs::create_directories(cache);
        fs::copy(stage, cache, fs::copy_options::recursive);
        ASSERT_EQ(chmod(cache.c_str(), 0700), 0);
      }
      // The other user's copy of the stage: the same files, so only where they lie tells them apart.
      const fs::path planted = root / "planted";
      fs::create_directories(planted);
      fs::copy(stage, planted, fs::copy_options::recursive);
      for (const auto &item : fs::recursive_directory_iterator(planted)) lchown(item.path().c_str(), otherUser, otherUser);
      ASSERT_EQ(chmod(planted.c_str(), 0755), 0);

      RunOptions options;
      options.environment["TMPDIR"] = temp;
      options.environment["TEST_CHILD_REPORT"] = (root / "report.txt").string();
      if (!layout.targetChecked.empty()) {
        options.environment["TEST_POINT_TARGET_CHECKED"] = asOther(replaced(layout.targetChecked, root, planted.string()));
      }
      if (!layout.childStarting.empty()) {
        options.environment["TEST_POINT_CHILD_STARTING"] =
            "touch " + (root / "hook-ran").string() + "; " + asOther(replaced(layout.childStarting, root, planted.string()));
      }
      options.killAfterMilliseconds = 60000;
      const RunResult result = runProgram(launcher, options);
      ASSERT_TRUE(result.started);
      if (layout.outcome.reason == nullptr) {
        EXPECT_EQ(result.status, 0u) << result.out << result.err;
        EXPECT_TRUE(fs::exists(root / "report.txt")) << "the child never ran";
        EXPECT_TRUE(fs::exists(root / "hook-ran")) << "the test point was never reached";
        EXPECT_FALSE(fs::exists(root / "shared" / "Me.away")) << "the other user swapped the folder";
        struct stat status;
        ASSERT_EQ(lstat(cache.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 0u) << "the child's folder is the other user's";
      } else {
        const fs::path failed = root / layout.outcome.failed;
        EXPECT_EQ(result.status, 2u) << result.out << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Error, the target folder '" + cache.string() + "' is not safe to use ('" +
                                  failed.string() + "' is " + layout.outcome.reason + ").\n");
        EXPECT_FALSE(fs::exists(root / "report.txt")) << "a program ran";
        EXPECT_FALSE(fs::exists(root / "hook-ran")) << "the child was about to start";
      }
    }
  }
}

// Root given another user's cache folder (su without -, sudo keeping the environment) refuses it
// for what it is, wherever the variable points.
TEST(WholePath, RootWithAnotherUsersCacheFolderRefusesIt) {
  Scratch scratch;
  const fs::path home = fs::path(scratch.root) / "home" / "other";
  makeFolder(fs::path(scratch.root) / "home", 0755, 0);
  makeFolder(home, 0755, otherUser);
  makeFolder(home / ".cache", 0755, otherUser);
  RunOptions options;
  options.environment["TMPDIR"] = (home / ".cache").string();
  options.environment["TEST_CHILD_REPORT"] = scratch.root + "/report.txt";
  const RunResult result = runProgram(POINTS_LAUNCHER, options);
  EXPECT_EQ(result.status, 2u) << result.out << result.err;
  EXPECT_EQ(result.err, "Error, the target folder '" + (home / ".cache" / "safe-cache").string() +
                            "' is not safe to use ('" + home.string() + "' is owned by another user).\n");
  EXPECT_FALSE(fs::exists(home / ".cache" / "safe-cache"));
  EXPECT_FALSE(fs::exists(scratch.root + "/report.txt"));
}

// A link this user made on the way is followed, and the folders it leads to are checked as well.
TEST(WholePath, ALinkThisUserMadeIsFollowedAndWhereItLeadsIsChecked) {
  struct Case {
    const char *what;
    mode_t realParentMode;
    uid_t realParentOwner;
    const char *reason;
  };
  const Case cases[] = {
      {"leads to a folder of this user's", 0755, 0, nullptr},
      {"leads into another user's folder", 0755, otherUser, "owned by another user"},
      {"leads into a folder everyone may write in", 0777, 0, "writable by others"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const fs::path root = scratch.root;
    makeFolder(root / "real", c.realParentMode, c.realParentOwner);
    fs::create_directory_symlink("real", root / "link");
    RunOptions options;
    options.environment["TMPDIR"] = (root / "link").string();
    options.environment["TEST_CHILD_REPORT"] = (root / "report.txt").string();
    const RunResult result = runProgram(POINTS_LAUNCHER, options);
    if (c.reason == nullptr) {
      EXPECT_EQ(result.status, 0u) << result.out << result.err;
      EXPECT_TRUE(fs::exists(root / "real" / "safe-cache" / "data" / "readme.txt"));
    } else {
      EXPECT_EQ(result.status, 2u) << result.out << result.err;
      EXPECT_EQ(result.err, "Error, the target folder '" + (root / "link" / "safe-cache").string() +
                                "' is not safe to use ('" + (root / "real").string() + "' is " + c.reason + ").\n");
      EXPECT_FALSE(fs::exists(root / "real" / "safe-cache"));
    }
  }
}

// A folder on the way that this user may pass through but not list (0711, as some home folders
// are) is passed: the folder below it is anchored, so a second start finds every file in place and
// writes none of them.
TEST(WholePath, AFolderThisUserMayOnlyPassThroughIsPassed) {
  Scratch scratch;
  const fs::path root = scratch.root;
  ASSERT_EQ(whyOthersCannotReach(root.string()), "");
  makeFolder(root / "passage", 0711, 0);
  makeFolder(root / "passage" / "theirs", 0700, otherUser);
  const fs::path temp = root / "passage" / "theirs";
  const fs::path program = temp / "safe-cache" / "test_child";
  const std::string id = std::to_string(otherUser);
  RunOptions options;
  options.arguments = {"--reuid=" + id, "--regid=" + id, "--clear-groups", POINTS_LAUNCHER};
  options.environment["TMPDIR"] = temp.string();
  options.environment["TEST_CHILD_REPORT"] = (temp / "report.txt").string();
  const RunResult first = runProgram("/usr/bin/setpriv", options);
  ASSERT_EQ(first.status, 0u) << first.out << first.err;
  struct stat before, after;
  ASSERT_EQ(stat(program.c_str(), &before), 0);
  const RunResult second = runProgram("/usr/bin/setpriv", options);
  ASSERT_EQ(second.status, 0u) << second.out << second.err;
  ASSERT_EQ(stat(program.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the program was written again";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Another launcher of this user's finishes the folder between this one's check and its lock: what
// it wrote is measured in place and none of it written again, on either path.
TEST(WholePath, AStartThatFindsTheFolderFinishedMeanwhileWritesNoneOfItsFiles) {
  for (const Start start : {Start::first, Start::firstFramed}) {
    SCOPED_TRACE(nameOf(start));
    Scratch scratch;
    const fs::path root = scratch.root;
    makeFolder(root / "mine", 0700, 0);
    const fs::path cache = root / "mine" / "safe-cache";
    const fs::path written = root / "written.txt";
    // Every file below the folder with its inode: a file written again is a new one.
    const std::string listFiles = "find " + cache.string() + " -type f -printf \"%i %P\\n\" | sort";
    RunOptions options;
    options.environment["TMPDIR"] = (root / "mine").string();
    options.environment["TEST_CHILD_REPORT"] = (root / "report.txt").string();
    options.environment["TEST_POINT_TARGET_CHECKED"] = "mkdir -m 700 " + cache.string() + " && cp -r " +
                                                       stageFor(start) + "/. " + cache.string() + "/ && " +
                                                       listFiles + " > " + written.string();
    options.killAfterMilliseconds = 60000;
    const RunResult result = runProgram(launcherFor(start), options);
    ASSERT_EQ(result.status, 0u) << result.out << result.err;
    EXPECT_TRUE(fs::exists(root / "report.txt")) << "the child never ran";
    const std::string before = readWholeFile(written.string());
    ASSERT_NE(before, "") << "the other launcher's files were never made";
    RunOptions list;
    list.arguments = {"-c", listFiles};
    EXPECT_EQ(runProgram("/bin/sh", list).out, before) << "a file was written again, or one was added";
  }
}

}  // namespace
