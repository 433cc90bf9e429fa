// Creating parent directories and the memo of directories known to exist.
#include <filesystem>
#include <gtest/gtest.h>

#include "common/run_paths.h"
#include "payload/directories.h"
#include "platform/platform.h"
#include "test_files.h"
#include "test_home.h"

namespace fs = std::filesystem;

namespace {

class Directories : public testing::Test {
 protected:
  void SetUp() override {
    root = scratch.path;
    resetTestProfile();
    resetDirectoryMemo();
    // Folders are made only below an anchored one: the test folder stands for the target.
    ASSERT_EQ(anchorDirectory(launcherPath(root).c_str(), false, nullptr, &targetAnchor, nullptr, 0),
              DirectoryTrust::trusted);
  }

  void TearDown() override {
    forgetDirectoryAnchor();
    targetAnchor = nullptr;
  }

  // The path of a place below the test folder, with the system's separator, as the launcher holds it.
  std::u16string at(const std::string &relative) const {
    return launcherPath((fs::path(root) / fs::path(relative).make_preferred()).string());
  }
  std::string native(const std::string &relative) const {
    return (fs::path(root) / fs::path(relative).make_preferred()).string();
  }

  std::vector<std::u16string> memo() const {
    return std::vector<std::u16string>(directoryMemo.entries, directoryMemo.entries + directoryMemo.count);
  }

  ScratchFolder scratch = ScratchFolder::adopting(makeTestFolder());
  std::string root;
};

TEST_F(Directories, MissingLevelsAreCreatedParentsFirstAndRemembered) {
  EXPECT_TRUE(createParentDirectories(at("a/b/c/file.txt").c_str()));
  EXPECT_TRUE(fs::is_directory(native("a/b/c")));
  const std::vector<std::u16string> expected = {testProfileFolder, at("a"), at("a/b"), at("a/b/c")};
  EXPECT_EQ(memo(), expected);
}

TEST_F(Directories, RememberedDirectoryIsNotAskedOfTheSystemAgain) {
  fs::create_directories(native("existing"));
  EXPECT_TRUE(createParentDirectories(at("existing/one.txt").c_str()));
  EXPECT_EQ(memo().back(), at("existing"));
  // Gone from disk but remembered: no system call, so it stays gone.
  fs::remove(native("existing"));
  EXPECT_TRUE(createParentDirectories(at("existing/two.txt").c_str()));
  EXPECT_FALSE(fs::exists(native("existing")));
}

TEST_F(Directories, PathsWithoutAParentCreateNothing) {
  const std::u16string separator(1, pathSeparator);
  for (const std::u16string &path : {std::u16string(u"file.txt"), separator + u"file.txt", std::u16string()}) {
    EXPECT_TRUE(createParentDirectories(path.c_str()));
  }
  EXPECT_EQ(directoryMemo.count, 0u);  // not even seeded: no directory was asked for
}

TEST_F(Directories, ProfileFolderSeedsTheMemoAndIsNeverCreated) {
  testProfileFolder = at("profile");
  EXPECT_TRUE(createDirectoryMemoized(at("profile").c_str()));
  EXPECT_TRUE(createParentDirectories(at("profile/file.txt").c_str()));
  EXPECT_FALSE(fs::exists(native("profile")));
  EXPECT_EQ(memo(), std::vector<std::u16string>{at("profile")});
}

TEST_F(Directories, NameHeldByAFileCountsAsExisting) {
  ASSERT_TRUE(writeWholeFile(native("plain"), "a file"));
  EXPECT_TRUE(createDirectoryMemoized(at("plain").c_str()));
  EXPECT_EQ(memo().back(), at("plain"));
}

TEST_F(Directories, FailureIsNotRememberedAndIsTriedAgain) {
  ASSERT_TRUE(writeWholeFile(native("plain"), "a file"));
  EXPECT_FALSE(createDirectoryMemoized(at("plain/sub").c_str()));
  EXPECT_FALSE(createParentDirectories(at("plain/sub/file.txt").c_str()));
  EXPECT_EQ(memo(), std::vector<std::u16string>({testProfileFolder, at("plain")}));
}

TEST_F(Directories, PathDifferingInLetterCaseIsAnotherEntry) {
  EXPECT_TRUE(createDirectoryMemoized(at("Dir").c_str()));
  EXPECT_TRUE(createDirectoryMemoized(at("DIR").c_str()));
  EXPECT_TRUE(createDirectoryMemoized(at("Dir").c_str()));
  EXPECT_EQ(memo(), std::vector<std::u16string>({testProfileFolder, at("Dir"), at("DIR")}));
}

// A large tree has thousands of folders: every one made is remembered, however many, and asking
// for one again never goes to the system.
TEST_F(Directories, MemoRemembersEveryFolderOfALargeTree) {
  const int made = 3000;
  for (int i = 0; i < made; ++i) {
    ASSERT_TRUE(createDirectoryMemoized(at("d" + std::to_string(i)).c_str()));
  }
  EXPECT_EQ(directoryMemo.count, static_cast<uint32_t>(made) + 1);
  EXPECT_EQ(std::u16string(directoryMemo.entries[made]), at("d" + std::to_string(made - 1)));
  for (int i = 0; i < made; ++i) EXPECT_TRUE(fs::is_directory(native("d" + std::to_string(i))));
  for (int i : {0, 1022, 1023, 2047, made - 1}) {
    SCOPED_TRACE(i);
    fs::remove(native("d" + std::to_string(i)));
    EXPECT_TRUE(createDirectoryMemoized(at("d" + std::to_string(i)).c_str()));
    EXPECT_FALSE(fs::exists(native("d" + std::to_string(i))));  // remembered: no system call
  }
  // Paths that differ only in their last unit or their length are not taken for one another.
  EXPECT_TRUE(createDirectoryMemoized(at("d" + std::to_string(made)).c_str()));
  EXPECT_TRUE(fs::is_directory(native("d" + std::to_string(made))));
}

TEST(DriveDesignator, IsALetterAndAColonAloneOnWindowsAndNothingOnPosix) {
#ifdef _WIN32
  const bool designators = true;
#else
  const bool designators = false;
#endif
  const struct {
    const char16_t *path;
    bool designator;
  } cases[] = {
      {u"Q:", designators}, {u"c:", designators}, {u"Q:\\", false}, {u"Q:x", false}, {u"QQ:", false},
      {u"Q", false},        {u":", false},        {u"", false},      {u"\\Q:", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    EXPECT_EQ(isDriveDesignator(c.path), c.designator);
  }
}

TEST_F(Directories, DriveDesignatorIsAcceptedWithoutCreatingOrRemembering) {
#ifdef _WIN32
  // A check that says no must fail here, not turn the test into a skip.
  ASSERT_TRUE(isDriveDesignator(u"Q:"));
#else
  GTEST_SKIP() << "POSIX paths have no drive designators";
#endif
  EXPECT_TRUE(createParentDirectories(u"Q:\\file.txt"));
  EXPECT_EQ(memo(), std::vector<std::u16string>{testProfileFolder});
}

TEST_F(Directories, ProfileExpansionFailureEndsTheRunAtOnce) {
  testProfileAvailable = false;
  EXPECT_EXIT(createParentDirectories(at("x/file.txt").c_str()), testing::ExitedWithCode(3),
              "Error, couldn't runtime expand spec '\\{HOME\\}'\\.");
  EXPECT_FALSE(fs::exists(native("x")));
}

}  // namespace
