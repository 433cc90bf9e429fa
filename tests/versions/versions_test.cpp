// Versions of one application side by side in one home folder, as users meet them: the first start
// of a new version takes the old one away unless something runs from it, a version that comes
// back unpacks itself, and nothing that is not this application's unused version is ever touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string markName = "~unpack.mark";

struct Versions : ::testing::Test {
  ScratchFolder scratch{"versions"};
  const fs::path home = fs::path(scratch.path) / "versions-home";

  RunOptions options(const std::map<std::string, std::string> &extra = {}) const {
    RunOptions run;
    run.environment["TMPDIR"] = scratch.path;
    run.environment["TMP"] = nativePath(scratch.path);
    run.environment["TEMP"] = nativePath(scratch.path);
    run.environment["TEST_CHILD_REPORT"] = nativePath(scratch.path + "/report.txt");
    for (const auto &[name, value] : extra) run.environment[name] = value;
    run.killAfterMilliseconds = 120000;
    return run;
  }

  // Starts a launcher to its end and expects its child's success.
  void start(const char *launcher, const std::map<std::string, std::string> &extra = {}) const {
    const RunResult result = runProgram(nativePath(launcher), options(extra));
    ASSERT_TRUE(result.started) << launcher;
    ASSERT_EQ(result.status, 0u) << launcher << ": " << result.out << result.err;
  }

  // Runs a launcher whose child sleeps for milliseconds on a thread of its own; returns once the
  // child has started (its report is written first).
  std::thread startSleeping(const char *launcher, int milliseconds, RunResult *result,
                            std::map<std::string, std::string> extra = {}) const {
    const fs::path report = fs::path(scratch.path) / "sleeping-report.txt";
    extra["TEST_CHILD_SLEEP_MS"] = std::to_string(milliseconds);
    extra["TEST_CHILD_REPORT"] = nativePath(report.string());
    RunOptions run = options(extra);
    std::thread running([launcher, run, result] { *result = runProgram(nativePath(launcher), run); });
    for (int i = 0; i < 6000 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(report)) << "the sleeping child never started";
    return running;
  }

  // The names in the home folder, sorted.
  std::vector<std::string> homeNames() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(home)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A cold start next time: a file of the version is missing.
  void takeAFileFrom(const std::string &version) const { fs::remove(home / version / "data" / "readme.txt"); }
};

// What a file holds, short enough to show: its size and a hash of its bytes.
std::string fingerprint(const fs::path &file) {
  const std::string bytes = readWholeFile(file.string());
  return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
}

// Everything below root (a link as a link) with each regular file's fingerprint, to see that
// nothing changed.
// What a link says it leads to; the runtime's own reading of a link faults under Wine for a Unix
// link, so there the link counts by its being one.
std::string linkText(const fs::path &link) {
#ifdef _WIN32
  if (runningUnderWine()) return "a link";
#endif
  return "link to " + fs::read_symlink(link).string();
}

std::map<std::string, std::string> contentBelow(const fs::path &root) {
  std::map<std::string, std::string> content;
  const fs::file_status top = fs::symlink_status(root);
  if (!fs::is_directory(top)) {
    content[""] = fs::is_symlink(top) ? linkText(root) : fingerprint(root);
    return content;
  }
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const fs::file_status status = fs::symlink_status(entry.path());
    const std::string name = fs::relative(entry.path(), root).generic_string();
    content[name] = fs::is_regular_file(status) ? fingerprint(entry.path())
                    : fs::is_symlink(status)    ? linkText(entry.path())
                                                : std::string("folder");
  }
  return content;
}

// True when path is a link (a reparse point on Windows) rather than what it names.
bool isLink(const fs::path &path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  return fs::is_symlink(path);
#endif
}

#ifdef _WIN32
// The Unix name of a Wine path, as the Unix tools below take it; empty when there is none.
std::string unixNameOf(const fs::path &path) {
  using ToUnix = char *(__cdecl *)(const wchar_t *);
  const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  char *name = toUnix != nullptr ? toUnix(path.wstring().c_str()) : nullptr;
  const std::string text = name != nullptr ? name : "";
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

// Runs a Unix tool under Wine on Unix names; true when it succeeded.
bool runUnixTool(const char *tool, std::vector<std::string> arguments) {
  for (const std::string &argument : arguments) {
    if (argument.empty()) return false;
  }
  RunOptions options;
  options.arguments = arguments;
  return runProgram(tool, options).status == 0;
}
#endif

// The folder links a test made, taken away again however the test ends (Wine can neither make
// nor remove a link to a folder itself: a Unix tool does it there).
struct Links {
  std::vector<fs::path> made;

  // Makes link a symbolic link to the folder target; the system's error when it cannot.
  std::error_code make(const fs::path &target, const fs::path &link) {
    std::error_code error;
#ifdef _WIN32
    if (!CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    }
    if (!isLink(link) && runningUnderWine() &&
        runUnixTool("Z:\\bin\\ln", {"-s", unixNameOf(target), unixNameOf(link)})) {
      error.clear();
    }
#else
    fs::create_directory_symlink(target, link, error);
#endif
    if (!error && !isLink(link)) error = std::make_error_code(std::errc::not_supported);
    if (!error) made.push_back(link);
    return error;
  }

  ~Links() {
    for (const fs::path &link : made) {
      if (!isLink(link)) continue;
#ifdef _WIN32
      if (!RemoveDirectoryW(link.wstring().c_str()) && runningUnderWine()) runUnixTool("Z:\\bin\\rm", {unixNameOf(link)});
#else
      std::error_code ignored;
      fs::remove(link, ignored);
#endif
    }
  }
};

TEST_F(Versions, TheNewVersionsFirstStartRemovesTheOldOneAndAVersionThatComesBackUnpacksItself) {
  start(OLD_LAUNCHER);
  ASSERT_TRUE(fs::is_regular_file(home / "1.0.0.0" / markName));
  // The mark names the company and the product, and nothing of the version.
  const std::string mark = readWholeFile((home / "1.0.0.0" / markName).string());
  EXPECT_NE(mark.find(std::string("V\0e\0r\0s\0i\0o\0n\0s\0 \0A\0p\0p\0\n\0", 26)), std::string::npos);
  EXPECT_EQ(mark.find(std::string("1\0.\0", 4)), std::string::npos);

  start(NEW_LAUNCHER);
  EXPECT_EQ(homeNames(), std::vector<std::string>{"2.0.0.0"});
  // A warm start writes nothing and removes nothing.
  start(NEW_LAUNCHER);
  EXPECT_EQ(homeNames(), std::vector<std::string>{"2.0.0.0"});

  start(OLD_LAUNCHER);
  EXPECT_EQ(homeNames(), std::vector<std::string>{"1.0.0.0"});
  EXPECT_TRUE(fs::is_regular_file(home / "1.0.0.0" / "data" / "readme.txt"));
}

// The old version's child runs while the new one starts first; once it has ended, a later start
// that writes takes the old version away.
TEST_F(Versions, AVersionStaysWhileItsChildRunsAndGoesWithALaterStartAfterIt) {
  start(OLD_LAUNCHER);
  takeAFileFrom("1.0.0.0");
  RunResult sleeping;
  std::thread running = startSleeping(OLD_LAUNCHER, 3000, &sleeping);
  start(NEW_LAUNCHER);
  const std::vector<std::string> bothVersions = {"1.0.0.0", "2.0.0.0"};
  EXPECT_EQ(homeNames(), bothVersions);
  EXPECT_TRUE(fs::is_regular_file(home / "1.0.0.0" / "data" / "readme.txt"));
  running.join();
  EXPECT_EQ(sleeping.status, 0u) << sleeping.out << sleeping.err;

  start(NEW_LAUNCHER);  // warm: nothing written, nothing removed
  EXPECT_EQ(homeNames(), bothVersions);
  takeAFileFrom("2.0.0.0");
  start(NEW_LAUNCHER);
  EXPECT_EQ(homeNames(), std::vector<std::string>{"2.0.0.0"});
}

// True once the process has ended (gone, or a zombie nobody has reaped yet).
bool hasEnded(const std::string &pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid)));
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  const std::string stat = readWholeFile("/proc/" + pid + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
#endif
}

// The old version's launcher is killed while its child, which is not tied to it, runs on: the
// child alone keeps the version in use (on Windows through the hold it inherited).
TEST_F(Versions, AVersionStaysWhileTheChildOfAKilledLauncherRuns) {
  start(UNTIED_OLD_LAUNCHER);
  const fs::path report = fs::path(scratch.path) / "untied-report.txt";
  const fs::path ended = fs::path(scratch.path) / "untied-ended.txt";
  // The launcher's id as the launcher itself publishes it to its child.
  RunOptions run = options({{"TEST_CHILD_SLEEP_MS", "4000"},
                            {"TEST_CHILD_VARS", "ORVIKA_ONEFILE_PARENT"},
                            {"TEST_CHILD_REPORT", nativePath(report.string())},
                            {"TEST_CHILD_MARK", nativePath(ended.string())}});
  run.killAfterMilliseconds = 1;
  run.killOnceExists = report.string();
  RunResult killed;
  std::thread running([&killed, run] { killed = runProgram(nativePath(UNTIED_OLD_LAUNCHER), run); });
  std::string launcher;
  for (int i = 0; i < 6000 && launcher.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::map<std::string, std::string> fields = parseChildReport(readWholeFile(report.string()));
    if (fields.count("env.ORVIKA_ONEFILE_PARENT") != 0) launcher = fields.at("env.ORVIKA_ONEFILE_PARENT");
  }
  for (int i = 0; i < 6000 && !launcher.empty() && !hasEnded(launcher); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool launcherEnded = !launcher.empty() && hasEnded(launcher);
  const bool childRuns = !fs::exists(ended);
  if (launcherEnded && childRuns) start(NEW_LAUNCHER);
  const std::vector<std::string> whileChildRuns = homeNames();
  running.join();  // once the child has closed the launcher's output too
  ASSERT_TRUE(launcherEnded) << "the launcher was never killed";
  ASSERT_TRUE(childRuns) << "the child ended before the new version started";
  EXPECT_TRUE(killed.killed);
  EXPECT_EQ(whileChildRuns, (std::vector<std::string>{"1.0.0.0", "2.0.0.0"}));
  // The child writes its file just before it ends: a later start may still find it running.
  for (int attempt = 0; attempt < 20 && homeNames().size() > 1; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    takeAFileFrom("2.0.0.0");
    start(NEW_LAUNCHER);
  }
  EXPECT_EQ(homeNames(), std::vector<std::string>{"2.0.0.0"});
}

#ifndef _WIN32
// A warm start of the old version becomes its child in place: the program it became keeps the
// version in use.
TEST_F(Versions, AVersionStaysWhileAProgramTheLauncherBecameRuns) {
  start(OLD_LAUNCHER);
  RunResult sleeping;
  std::thread running = startSleeping(OLD_LAUNCHER, 3000, &sleeping, {{"TEST_CHILD_PID", "1"}});
  start(NEW_LAUNCHER);
  EXPECT_EQ(homeNames(), (std::vector<std::string>{"1.0.0.0", "2.0.0.0"}));
  running.join();
  EXPECT_EQ(sleeping.status, 0u) << sleeping.out << sleeping.err;
  // The child's parent is this test: the launcher became it rather than starting it.
  const std::map<std::string, std::string> report =
      parseChildReport(readWholeFile(scratch.path + "/sleeping-report.txt"));
  EXPECT_EQ(report.count("parent") ? report.at("parent") : "", std::to_string(getpid()));
  takeAFileFrom("2.0.0.0");
  start(NEW_LAUNCHER);
  EXPECT_EQ(homeNames(), std::vector<std::string>{"2.0.0.0"});
}
#endif

TEST_F(Versions, WhatIsNotAnUnusedVersionOfThisApplicationIsNeverTouched) {
  start(OLD_LAUNCHER);
  start(OTHER_APP_LAUNCHER);  // its own mark, another product's
  // The old version's folder, mark and all, is the model for the impostors below.
  const fs::path model = home / "1.0.0.0";
  const fs::path outside = fs::path(scratch.path) / "outside";
  fs::copy(model, outside, fs::copy_options::recursive);

  struct Sibling {
    std::string name;
    std::string what;
  };
  std::vector<Sibling> siblings = {{"3.0.0.0", "another application's version"},
                                   {"0.1.0.0", "a folder without the mark"},
                                   {"0.2.0.0", "a plain file"},
                                   {"~unpack.123.0.old", "a removal's name on a folder without the mark"}};
  fs::copy(model, home / "0.1.0.0", fs::copy_options::recursive);
  fs::remove(home / "0.1.0.0" / markName);
  ASSERT_TRUE(writeWholeFile((home / "0.2.0.0").string(), "not a folder"));
  fs::copy(model, home / "~unpack.123.0.old", fs::copy_options::recursive);
  fs::remove(home / "~unpack.123.0.old" / markName);
  // A link in a sibling's place, and one inside the old version: neither is followed. Wine cannot
  // remove a link to a folder, so the old version keeps its own only where the system can.
  Links links;
  const std::error_code linkError = links.make(outside, home / "0.3.0.0");
  if (!linkError) siblings.push_back({"0.3.0.0", "a link to a marked folder"});
  if (!linkError && !runningUnderWine()) links.make(outside, model / "data" / "elsewhere");
  if (linkError) std::cerr << "no folder link here (" << linkError.message() << "): that case is left out\n";
#ifndef _WIN32
  fs::copy(model, home / "0.4.0.0", fs::copy_options::recursive);
  for (const auto &item : fs::recursive_directory_iterator(home / "0.4.0.0")) {
    ASSERT_EQ(lchown(item.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(lchown((home / "0.4.0.0").c_str(), 65534, 65534), 0);
  siblings.push_back({"0.4.0.0", "a marked folder of another user's"});
  fs::copy(model, home / "0.5.0.0", fs::copy_options::recursive);
  fs::permissions(home / "0.5.0.0", fs::perms::all);
  siblings.push_back({"0.5.0.0", "a marked folder that others may write"});
  fs::copy(model, home / "0.6.0.0", fs::copy_options::recursive);
  fs::remove(home / "0.6.0.0" / markName);
  fs::create_symlink(outside / markName, home / "0.6.0.0" / markName);
  siblings.push_back({"0.6.0.0", "a folder whose mark is a link to a real one"});
#endif
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const Sibling &sibling : siblings) before[sibling.name] = contentBelow(home / sibling.name);
  const std::map<std::string, std::string> outsideBefore = contentBelow(outside);

  start(NEW_LAUNCHER);
  std::vector<std::string> left = {"2.0.0.0"};
  for (const Sibling &sibling : siblings) left.push_back(sibling.name);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(homeNames(), left) << "the old version is still there, or a removal was left undone";
  for (const Sibling &sibling : siblings) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(home / sibling.name)) || isLink(home / sibling.name))
        << sibling.what << " was removed";
    EXPECT_EQ(contentBelow(home / sibling.name), before[sibling.name]) << sibling.what << " was changed";
  }
  EXPECT_TRUE(linkError || isLink(home / "0.3.0.0"));
  EXPECT_EQ(contentBelow(outside), outsideBefore) << "the folder a link names was changed";
}

// Siblings that each differ from an unused version of this application in one thing alone, so
// that each of the checks telling them apart is tried on its own.
TEST_F(Versions, ASiblingThatDiffersFromAnUnusedVersionInOneThingIsNeverTouched) {
  start(OLD_LAUNCHER);
  const fs::path model = home / "1.0.0.0";
  const std::string mark = readWholeFile((model / markName).string());
  // "Versions App" as the mark spells it (UTF-16), and a product of the same length.
  const std::string product("V\0e\0r\0s\0i\0o\0n\0s\0 \0A\0p\0p\0", 24);
  ASSERT_NE(mark.find(product), std::string::npos);
  std::string sameLength = mark;
  sameLength.replace(mark.find(product), product.size(), std::string("V\0e\0r\0s\0i\0o\0n\0s\0 \0A\0p\0q\0", 24));
  struct Sibling {
    std::string name;
    std::string what;
  };
  std::vector<Sibling> siblings = {{"0.7.0.0", "another application's version of the same name length"},
                                   {"0.8.0.0", "an empty folder without a mark"},
                                   {"~unpack.9.x.old", "an empty folder with a name like a removal's"}};
  fs::copy(model, home / "0.7.0.0", fs::copy_options::recursive);
  ASSERT_TRUE(writeWholeFile((home / "0.7.0.0" / markName).string(), sameLength));
  fs::create_directory(home / "0.8.0.0");
  fs::create_directory(home / "~unpack.9.x.old");
#ifndef _WIN32
  // Another user's folder holding this user's mark and files, and the other way round.
  fs::copy(model, home / "0.9.0.0", fs::copy_options::recursive);
  ASSERT_EQ(lchown((home / "0.9.0.0").c_str(), 65534, 65534), 0);
  siblings.push_back({"0.9.0.0", "another user's folder holding this user's mark"});
  fs::copy(model, home / "0.10.0.0", fs::copy_options::recursive);
  ASSERT_EQ(lchown((home / "0.10.0.0" / markName).c_str(), 65534, 65534), 0);
  siblings.push_back({"0.10.0.0", "this user's folder holding another user's mark"});
#else
  // Wine shows a folder's Unix mode as its DACL: one everyone may write in is one others may change.
  fs::copy(model, home / "0.9.0.0", fs::copy_options::recursive);
  if (runningUnderWine() && runUnixTool("Z:\\bin\\chmod", {"0777", unixNameOf(home / "0.9.0.0")})) {
    siblings.push_back({"0.9.0.0", "a marked folder that others may change"});
  } else {
    fs::remove_all(home / "0.9.0.0");
    std::cerr << "no folder others may change here: that case is left out\n";
  }
#endif
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const Sibling &sibling : siblings) before[sibling.name] = contentBelow(home / sibling.name);

  start(NEW_LAUNCHER);
  for (const Sibling &sibling : siblings) {
    EXPECT_TRUE(fs::is_directory(home / sibling.name)) << sibling.what << " was removed";
    EXPECT_EQ(contentBelow(home / sibling.name), before[sibling.name]) << sibling.what << " was changed";
  }
  EXPECT_FALSE(fs::exists(home / "1.0.0.0")) << "the unused version itself was left";
}

// A removal cut short leaves the old version under a removal name, its mark last to go; the next
// removal finishes it, and an empty one that already lost its mark too.
TEST_F(Versions, ARemovalCutShortIsFinishedByTheNextOne) {
  start(OLD_LAUNCHER);
  const fs::path halfway = home / "~unpack.4000000.0.old";
  fs::rename(home / "1.0.0.0", halfway);
  fs::remove(halfway / "data" / "readme.txt");
  ASSERT_TRUE(fs::exists(halfway / markName));
  fs::create_directory(home / "~unpack.4000000.1.old");
  start(NEW_LAUNCHER);
  EXPECT_EQ(homeNames(), std::vector<std::string>{"2.0.0.0"});
}

TEST_F(Versions, ALauncherWithoutAVersionInItsSpecOrWithTheSwitchOffRemovesNothing) {
  struct Case {
    const char *launcher;
    std::string folder;
  };
  for (const Case &row : {Case{UNVERSIONED_LAUNCHER, "current"}, Case{KEEPING_LAUNCHER, "4.0.0.0"}}) {
    SCOPED_TRACE(row.folder);
    start(OLD_LAUNCHER);
    start(row.launcher);
    EXPECT_TRUE(fs::is_regular_file(home / "1.0.0.0" / "data" / "readme.txt"));
    EXPECT_TRUE(fs::is_regular_file(home / row.folder / "data" / "readme.txt"));
    // Only a folder named for its version is one of the versions, and carries the mark.
    EXPECT_EQ(fs::exists(home / row.folder / markName), row.folder != "current");
    fs::remove_all(home);
  }
}

}  // namespace
