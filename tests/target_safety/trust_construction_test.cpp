// Nothing in the target folder is reached without the anchor: another user's file where a folder
// of the way should be (also exchanged for a folder of theirs while the start runs), a profile
// folder that does not exist yet and that another user makes, and a child program whose path
// names another file by the time it starts. The tests run as root (the victim); the other user is
// nobody, through setpriv.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "other_user.h"
#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// A scratch root others may look into, as any shared place; shared/ in it is a sticky /tmp.
struct SharedPlace {
  ScratchFolder scratch{"trust-construction"};
  const fs::path root = scratch.path;
  const fs::path shared = root / "shared";
  // The other user's copy of a launcher's files: the same bytes, only their place tells them apart.
  fs::path planted = root / "planted";

  explicit SharedPlace(const std::string &stage) {
    EXPECT_EQ(chmod(root.c_str(), 0755), 0);
    makeFolder(shared, 01777, 0);
    fs::create_directories(planted);
    fs::copy(stage, planted, fs::copy_options::recursive);
    for (const auto &item : fs::recursive_directory_iterator(planted)) lchown(item.path().c_str(), otherUser, otherUser);
    EXPECT_EQ(lchown(planted.c_str(), otherUser, otherUser), 0);
  }

  // command with SHARED, STAGE (the planted copy) and EXCHANGE (the exchanging script) put in place.
  std::string expanded(std::string command) const {
    const std::pair<std::string, std::string> names[] = {
        {"SHARED", shared.string()}, {"STAGE", planted.string()}, {"EXCHANGE", "python3 " EXCHANGE_NAMES}};
    for (const auto &[name, value] : names) {
      for (size_t at = command.find(name); at != std::string::npos; at = command.find(name, at + value.size())) {
        command.replace(at, name.size(), value);
      }
    }
    return command;
  }

  RunOptions options() const {
    RunOptions run;
    run.environment["TEST_CHILD_REPORT"] = (root / "report.txt").string();
    run.killAfterMilliseconds = 60000;
    return run;
  }
};

std::string refusal(const fs::path &target, const fs::path &failed, const std::string &reason) {
  return "Error, the target folder '" + target.string() + "' is not safe to use ('" + failed.string() + "' is " +
         reason + ").\n";
}

struct Launcher {
  const char *what;
  const char *program;
  const char *stage;
};

const Launcher launchers[] = {
    {"a start that waits for its child", POINTS_LAUNCHER, POINTS_STAGE},
    {"a start that becomes its child", POINTS_EXEC_LAUNCHER, POINTS_EXEC_STAGE},
};

// {TEMP} is SHARED/Me, so the target is SHARED/Me/safe-cache. The other user's file takes the
// name Me: from the start, once the check has passed, or exchanged back and forth with a folder of
// theirs full of the launcher's own files while the start makes its folders.
struct FileInTheWay {
  const char *what;
  const char *before;         // run as the other user before the start; empty: nothing
  const char *targetChecked;  // run as the other user at the test point after the first check
  std::set<std::string> reasons;
};

const FileInTheWay filesInTheWay[] = {
    {"their file is there from the start", "echo theirs > SHARED/Me", "", {"not a folder"}},
    {"their file appears after the check", "", "echo theirs > SHARED/Me", {"not a folder"}},
    {"their file is exchanged for their folder once", "",
     "echo theirs > SHARED/Me && mkdir -m 755 -p SHARED/Me.dir/safe-cache && cp -r STAGE/. SHARED/Me.dir/safe-cache/ "
     "&& EXCHANGE SHARED/Me SHARED/Me.dir",
     {"owned by another user"}},
    {"their file and folder are exchanged while the start runs", "",
     "echo theirs > SHARED/Me && mkdir -m 755 -p SHARED/Me.dir/safe-cache && cp -r STAGE/. SHARED/Me.dir/safe-cache/ "
     "&& ((EXCHANGE SHARED/Me SHARED/Me.dir 2; touch SHARED/exchanged) >/dev/null 2>&1 &)",
     {"not a folder", "owned by another user"}},
};

TEST(TrustConstruction, AnotherUsersFileWhereAFolderShouldBeIsRefusedAndNothingRuns) {
  for (const Launcher &launcher : launchers) {
    for (const FileInTheWay &layout : filesInTheWay) {
      SCOPED_TRACE(std::string(launcher.what) + ", " + layout.what);
      SharedPlace place(launcher.stage);
      if (*layout.before != 0) ASSERT_EQ(system(asOther(place.expanded(layout.before)).c_str()), 0);
      RunOptions options = place.options();
      options.environment["TMPDIR"] = (place.shared / "Me").string();
      if (*layout.targetChecked != 0) {
        options.environment["TEST_POINT_TARGET_CHECKED"] = asOther(place.expanded(layout.targetChecked));
      }
      options.environment["TEST_POINT_CHILD_STARTING"] = "touch " + (place.root / "hook-ran").string();
      const RunResult result = runProgram(launcher.program, options);
      // The exchanging loop ends on its own; it is waited out before the scratch goes.
      if (layout.reasons.size() > 1) {
        for (int i = 0; i < 100 && !fs::exists(place.shared / "exchanged"); ++i) usleep(100 * 1000);
        EXPECT_TRUE(fs::exists(place.shared / "exchanged")) << "the exchanging loop did not end";
      }
      ASSERT_TRUE(result.started);
      EXPECT_EQ(result.status, 2u) << result.out << result.err;
      EXPECT_EQ(result.out, "");
      bool named = false;
      for (const std::string &reason : layout.reasons) {
        named = named || result.err == refusal(place.shared / "Me" / "safe-cache", place.shared / "Me", reason);
      }
      EXPECT_TRUE(named) << result.err;
      EXPECT_FALSE(fs::exists(place.root / "report.txt")) << "a program ran";
      EXPECT_FALSE(fs::exists(place.root / "hook-ran")) << "a child was about to start";
    }
  }
}

// Warm starts over this user's own folder in the shared place: the other user's exchange of the
// folder on the way for their file or folder is refused by the system, and the child that runs is
// this user's own.
TEST(TrustConstruction, AnExchangeOfAFolderOnTheWayAtTheChildsStartIsRefusedBySticky) {
  for (const Launcher &launcher : launchers) {
    for (const char *theirs : {"echo theirs > SHARED/Me.theirs",
                               "mkdir -m 755 -p SHARED/Me.theirs/safe-cache && cp -r STAGE/. SHARED/Me.theirs/safe-cache/"}) {
      SCOPED_TRACE(std::string(launcher.what) + ", " + theirs);
      SharedPlace place(launcher.stage);
      makeFolder(place.shared / "Me", 0755, 0);
      const fs::path cache = place.shared / "Me" / "safe-cache";
      fs::create_directories(cache);
      fs::copy(launcher.stage, cache, fs::copy_options::recursive);
      ASSERT_EQ(chmod(cache.c_str(), 0700), 0);
      ASSERT_EQ(system(asOther(place.expanded(theirs)).c_str()), 0);
      RunOptions options = place.options();
      options.environment["TMPDIR"] = (place.shared / "Me").string();
      options.environment["TEST_POINT_CHILD_STARTING"] =
          "touch " + (place.root / "hook-ran").string() + "; " +
          asOther(place.expanded("EXCHANGE SHARED/Me SHARED/Me.theirs && touch SHARED/exchanged"));
      const RunResult result = runProgram(launcher.program, options);
      EXPECT_EQ(result.status, 0u) << result.out << result.err;
      EXPECT_TRUE(fs::exists(place.root / "hook-ran")) << "the test point was never reached";
      EXPECT_FALSE(fs::exists(place.shared / "exchanged")) << "the other user exchanged this user's folder";
      struct stat status;
      ASSERT_EQ(lstat((place.shared / "Me").c_str(), &status), 0);
      EXPECT_TRUE(S_ISDIR(status.st_mode));
      EXPECT_EQ(status.st_uid, 0u);
      EXPECT_TRUE(fs::exists(place.root / "report.txt")) << "the child never ran";
    }
  }
}

// Launchers of one user that start together on an empty cache: another one makes the target
// folder in the moment between this one's look that finds it missing and its look at what is
// there. The folder is taken, as if this launcher had made it, not given up as missing (which
// failed the start at its first file).
TEST(TrustConstruction, AFolderAnotherLauncherMakesWhileTheWalkLooksIsTaken) {
  for (const Launcher &launcher : launchers) {
    SCOPED_TRACE(launcher.what);
    SharedPlace place(launcher.stage);
    const fs::path temp = place.root / "temp";
    const fs::path cache = temp / "safe-cache";
    fs::create_directories(temp);
    RunOptions options = place.options();
    options.environment["TMPDIR"] = temp.string();
    options.environment["TEST_POINT_FOLDER_MISSING"] =
        "mkdir -m 700 " + cache.string() + " 2>/dev/null && touch " + (place.root / "made").string() + "; true";
    const RunResult result = runProgram(launcher.program, options);
    EXPECT_TRUE(fs::exists(place.root / "made")) << "the test point was never reached";
    EXPECT_EQ(result.status, 0u) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::exists(place.root / "report.txt")) << "the child never ran";
    for (const fs::path &file : filesBelow(launcher.stage)) {
      EXPECT_EQ(readWholeFile((cache / file).string()), readWholeFile((fs::path(launcher.stage) / file).string()))
          << file;
    }
  }
}

// The profile folder (HOME, spec {CACHE_DIR}) does not exist yet. The launcher never makes it;
// another user who makes it in the moment after the first check is refused like any other owner.
TEST(TrustConstruction, AMissingProfileFolderIsWalkedLikeAnyOtherAndNeverMade) {
  struct Case {
    const char *what;
    const char *targetChecked;
    const char *reason;  // null: nothing can be written
  };
  const Case cases[] = {
      {"nobody makes it", "", nullptr},
      {"another user makes it, full of the launcher's files",
       "mkdir -m 777 SHARED/home && mkdir -p SHARED/home/.cache/safe-cache && cp -r STAGE/. SHARED/home/.cache/safe-cache/ "
       "&& chmod -R 777 SHARED/home",
       "owned by another user"},
      {"another user puts a file there", "echo theirs > SHARED/home", "not a folder"},
      {"another user's file there is exchanged for their folder",
       "echo theirs > SHARED/home && mkdir -p SHARED/home.dir/.cache/safe-cache && cp -r STAGE/. "
       "SHARED/home.dir/.cache/safe-cache/ && EXCHANGE SHARED/home SHARED/home.dir",
       "owned by another user"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SharedPlace place(POINTS_CACHE_STAGE);
    const fs::path home = place.shared / "home";
    const fs::path cache = home / ".cache" / "safe-cache";
    RunOptions options = place.options();
    options.environment["HOME"] = home.string();
    options.environment["XDG_CACHE_HOME"] = std::nullopt;
    if (*c.targetChecked != 0) options.environment["TEST_POINT_TARGET_CHECKED"] = asOther(place.expanded(c.targetChecked));
    options.environment["TEST_POINT_CHILD_STARTING"] = "touch " + (place.root / "hook-ran").string();
    const RunResult result = runProgram(POINTS_CACHE_LAUNCHER, options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.status, 2u) << result.out << result.err;
    if (c.reason == nullptr) {
      // Nothing can be made below a folder that is not there: the first file cannot be written.
      EXPECT_EQ(result.err.rfind("Error, failed to open '" + cache.string() + "/", 0), 0u) << result.err;
      EXPECT_FALSE(fs::exists(home)) << "the launcher made the profile folder";
    } else {
      EXPECT_EQ(result.err, refusal(cache, home, c.reason));
    }
    EXPECT_FALSE(fs::exists(place.root / "report.txt")) << "a program ran";
    EXPECT_FALSE(fs::exists(place.root / "hook-ran")) << "a child was about to start";
  }
}

// The child is started by its path; right before, that path must still lead to the very file the
// anchored folder holds. Here the folder on the way is moved aside and a copy of the same files
// put in its place at the test point (as only this user or root could): the start is refused
// rather than run what the path names now.
TEST(TrustConstruction, AChildProgramWhosePathLeadsElsewhereIsRefused) {
  for (const Launcher &launcher : launchers) {
    for (const bool warm : {false, true}) {
      SCOPED_TRACE(std::string(launcher.what) + (warm ? ", warm start" : ", first start"));
      SharedPlace place(launcher.stage);
      makeFolder(place.shared / "Me", 0755, 0);
      const fs::path cache = place.shared / "Me" / "safe-cache";
      if (warm) {
        fs::create_directories(cache);
        fs::copy(launcher.stage, cache, fs::copy_options::recursive);
        ASSERT_EQ(chmod(cache.c_str(), 0700), 0);
      }
      RunOptions options = place.options();
      options.environment["TMPDIR"] = (place.shared / "Me").string();
      options.environment["TEST_POINT_CHILD_STARTING"] = place.expanded(
          "mv SHARED/Me SHARED/Me.away && mkdir -p SHARED/Me/safe-cache && cp -r STAGE/. SHARED/Me/safe-cache/");
      const RunResult result = runProgram(launcher.program, options);
      EXPECT_EQ(result.status, 2u) << result.out << result.err;
      EXPECT_EQ(result.err, refusal(cache, cache / "test_child", "not the file that was checked"));
      EXPECT_FALSE(fs::exists(place.root / "report.txt")) << "a program ran";
    }
  }
}

}  // namespace
