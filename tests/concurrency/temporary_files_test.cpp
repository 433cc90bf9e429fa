// The temporary names files are written under, clearing leftovers, and the folder lock in-process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/run_paths.h"
#include "payload/temporary_files.h"
#include "platform/platform.h"
#include "test_files.h"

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

TEST(TemporaryFiles, LeftoversAreRemovedInEveryFolderBelowButNotThroughLinks) {
  const std::string root = makeTempDirectory("leftover-sweep");
  const fs::path cache = fs::path(root) / "cache";
  const fs::path outside = fs::path(root) / "outside";
  fs::create_directories(cache / "a" / "b" / "c");
  fs::create_directories(outside);
  const fs::path removed[] = {cache / "~unpack.1.tmp", cache / "a" / "b" / "c" / "~unpack.22.tmp"};
  const fs::path kept[] = {cache / "a" / "app.bin", cache / "a" / "~unpack.tmp", outside / "~unpack.3.tmp"};
  for (const fs::path &file : removed) ASSERT_TRUE(writeWholeFile(file.string(), "x"));
  for (const fs::path &file : kept) ASSERT_TRUE(writeWholeFile(file.string(), "x"));
  std::error_code linkError;
  fs::create_directory_symlink(outside, cache / "link", linkError);  // may be refused on Windows

  removeLeftoverTemporaries(widen(nativePath(cache.string())).c_str());
  for (const fs::path &file : removed) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path &file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  fs::remove_all(root);
}

TEST(DirectoryLock, IsTakenAgainAfterItsRelease) {
  const std::string root = makeTempDirectory("lock-again");
  const std::u16string folder = widen(nativePath(root));
  for (int i = 0; i < 3; ++i) {
    DirectoryLock lock = lockDirectory(folder.c_str());
    ASSERT_NE(lock, nullptr);
    unlockDirectory(lock);
  }
  unlockDirectory(nullptr);
  fs::remove_all(root);
}

}  // namespace
