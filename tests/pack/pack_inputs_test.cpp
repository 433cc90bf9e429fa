// launcher-pack never writes over what it reads: an output that is one of its inputs (by any
// path: a link, a hard link) or lies in the application folder is refused with one line, and
// every file the run could reach is left as it was.
#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unistd.h>

#include "pack_run.h"
#include "pe_test_image.h"
#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

std::string asText(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

class PackInputs : public testing::Test {
 protected:
  void SetUp() override {
    root = scratch.path;
    app = root + "/app";
    fs::create_directories(app + "/lib");
    ASSERT_TRUE(writeWholeFile(app + "/prog", readWholeFile(TEST_CHILD_PATH)));
    ASSERT_TRUE(writeWholeFile(app + "/lib/libdata.so.1", "a library the application needs"));
    // Copies: a faulty packer may only ever spoil files of the test's own.
    stub = root + "/stub";
    ASSERT_TRUE(writeWholeFile(stub, readWholeFile(STUB_PATH)));
    icon = root + "/app.ico";
    ASSERT_TRUE(writeWholeFile(icon, asText(makeIcon({bitmapImage(1)}))));
    block = root + "/app.block";
    ASSERT_EQ(pack({app, "--main", "prog", "-o", block, "--quiet"}).status, 0u);
    table = root + "/app.toc";
    ASSERT_EQ(pack({"--toc", block, "-o", table}).status, 0u);
    fs::create_hard_link(stub, root + "/stub-link");
    fs::create_hard_link(app + "/lib/libdata.so.1", root + "/library-link");
    fs::create_symlink(icon, root + "/icon-symlink");
    fs::create_symlink(app + "/lib", root + "/lib-symlink");
  }

  // Every file below root with its bytes and time of last change.
  std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot() const {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto &item : fs::recursive_directory_iterator(root)) {
      if (item.is_symlink() || !item.is_regular_file()) continue;
      files[item.path().string()] = {readWholeFile(item.path().string()), fs::last_write_time(item.path())};
    }
    return files;
  }

  ScratchFolder scratch{"pack-inputs-test"};
  std::string root, app, stub, icon, block, table;
};

TEST_F(PackInputs, AnOutputThatIsAnInputIsRefusedAndEveryInputKept) {
  const struct {
    std::vector<std::string> arguments;  // -o and its value come last
    std::string message;
  } cases[] = {
      // The stub, the icon and the block, by their own paths and by links to them.
      {{app, "--main", "prog", "--stub", stub, "-o", stub}, "is the same file as --stub '" + stub + "'"},
      {{app, "--main", "prog", "--stub", stub, "-o", root + "/stub-link"}, "is the same file as --stub '" + stub + "'"},
      {{app, "--main", "prog", "--stub", stub, "--icon", icon, "-o", icon}, "is the same file as --icon '" + icon + "'"},
      {{app, "--main", "prog", "--stub", stub, "--icon", icon, "-o", root + "/icon-symlink"},
       "is the same file as --icon '" + icon + "'"},
      {{"--block", block, "--stub", stub, "-o", block}, "is the same file as --block '" + block + "'"},
      {{"--block", block, "--stub", stub, "-o", root + "/./app.block"}, "is the same file as --block '" + block + "'"},
      {{"--toc", block, "-o", block}, "is the same file as --toc '" + block + "'"},
      // A file of the application folder, or any place inside it, for a launcher and a block.
      {{app, "--main", "prog", "--stub", stub, "-o", app + "/lib/libdata.so.1"}, "lies inside the application folder"},
      {{app, "--main", "prog", "--stub", stub, "-o", app + "/launcher"}, "lies inside the application folder"},
      {{app, "--main", "prog", "-o", app + "/prog"}, "lies inside the application folder"},
      {{app, "--main", "prog", "-o", app + "/lib/new.block"}, "lies inside the application folder"},
      {{app, "--main", "prog", "-o", root + "/lib-symlink/libdata.so.1"}, "lies inside the application folder"},
      {{app, "--main", "prog", "-o", root + "/lib-symlink/new.block"}, "lies inside the application folder"},
      // A hard link outside the folder is the folder's file all the same.
      {{app, "--main", "prog", "--stub", stub, "-o", root + "/library-link"},
       "is the same file as the file 'lib/libdata.so.1' of the application folder"},
      {{app, "--main", "prog", "-o", root + "/library-link"},
       "is the same file as the file 'lib/libdata.so.1' of the application folder"},
  };
  for (const auto &test : cases) {
    const std::string output = test.arguments.back();
    SCOPED_TRACE(output + ": " + test.message);
    const auto before = snapshot();
    const RunResult result = pack(test.arguments);
    EXPECT_EQ(result.status, 1u) << result.err;
    EXPECT_EQ(result.err.rfind("launcher-pack: error: -o '" + output + "': ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(snapshot() == before) << "a file was written, changed or removed";
  }
  // Another file beside them is written as ever.
  const RunResult fine = pack({app, "--main", "prog", "--stub", stub, "--icon", icon, "-o", root + "/launcher", "--quiet"});
  EXPECT_EQ(fine.status, 0u) << fine.err;
  EXPECT_EQ(pack({"--list", root + "/launcher"}).out, pack({"--list", block}).out);
}

}  // namespace

namespace {

// The packer's scratch names beside out that remain in folder.
std::vector<std::string> scratchFilesIn(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name.find(".launcher-pack-") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(PackInputs, ScratchFilesOfEndedPackersAreRemovedByTheNextRun) {
  // A process that has ended, and one that runs (this test).
  const RunResult ended = runProgram("/bin/sh", [] {
    RunOptions options;
    options.arguments = {"-c", "echo $$"};
    return options;
  }());
  const std::string dead = std::to_string(std::stoul(ended.out));
  const std::string alive = std::to_string(getpid());
  const std::string out = root + "/out";
  for (const std::string name : {"out.launcher-pack-" + dead + ".tmp", "out.launcher-pack-" + dead + ".block",
                                 "other.launcher-pack-" + dead + ".tmp", "out.launcher-pack-" + alive + ".tmp",
                                 "out.launcher-pack-" + dead + ".txt", std::string("out.launcher-pack-.tmp"), "notes.tmp" + dead}) {
    ASSERT_TRUE(writeWholeFile(root + "/" + name, "left"));
  }
  ASSERT_EQ(pack({app, "--main", "prog", "-o", out, "--quiet"}).status, 0u);
  std::vector<std::string> kept = {"out.launcher-pack-" + alive + ".tmp", "out.launcher-pack-" + dead + ".txt",
                                   "out.launcher-pack-.tmp"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(scratchFilesIn(root), kept);
  EXPECT_TRUE(fs::exists(root + "/notes.tmp" + dead));
  for (const std::string &name : kept) fs::remove(root + "/" + name);

  // A packer killed while it writes leaves its scratch file; the next one in that folder takes it away.
  const std::string big = root + "/big";
  fs::create_directories(big);
  std::string noise(32 << 20, 0);
  uint32_t state = 12345;
  for (char &c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  ASSERT_TRUE(writeWholeFile(big + "/prog", noise));
  RunOptions slow;
  slow.arguments = {big, "--main", "prog", "-o", out, "--level", "19", "--threads", "1", "--frame-size", "0", "--quiet"};
  slow.killAfterMilliseconds = 1500;
  const RunResult killed = runProgram(PACKER_PATH, slow);
  ASSERT_TRUE(killed.killed) << killed.err;
  ASSERT_EQ(scratchFilesIn(root).size(), 1u);
  EXPECT_EQ(scratchFilesIn(root)[0].rfind("out.launcher-pack-", 0), 0u);
  ASSERT_EQ(pack({app, "--main", "prog", "-o", root + "/again", "--quiet"}).status, 0u);
  EXPECT_TRUE(scratchFilesIn(root).empty());
}

TEST_F(PackInputs, AnOutputThatCannotBeWrittenIsNamedNotItsScratchFile) {
  // Another user, for whom the folder is read-only (permissions do not stop root).
  const std::string folder = root + "/read-only";
  fs::create_directories(folder);
  fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  for (const auto &item : fs::recursive_directory_iterator(app)) {
    fs::permissions(item.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  fs::permissions(stub, fs::perms::others_read, fs::perm_options::add);
  for (const bool launcher : {false, true}) {
    RunOptions options;
    options.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", PACKER_PATH, app, "--main", "prog",
                         "-o", folder + "/out"};
    if (launcher) options.arguments.insert(options.arguments.end(), {"--stub", stub});
    const RunResult result = runProgram("/usr/bin/setpriv", options);
    EXPECT_EQ(result.status, 1u) << result.err;
    EXPECT_EQ(result.err, "launcher-pack: error: cannot write '" + folder + "/out': Permission denied\n");
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

}  // namespace
