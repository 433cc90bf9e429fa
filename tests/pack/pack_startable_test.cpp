// launcher-pack refuses, before any output, a launcher its system could never start: names
// Windows cannot give a file, a main program that is a library or no program of a subsystem the
// launcher starts, and a ready block that does not read whole and clean. A ready block passes
// with a note only when --unchecked-block asks for it.
#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>

#include "pack_run.h"
#include "payload_blocks.h"
#include "pe_test_image.h"
#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

std::string asText(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// A 64-bit little-endian ELF file of the given type: a PT_INTERP segment when interpreter is set,
// and a dynamic segment at dynamicAt whose DT_FLAGS_1 carries DF_1_PIE when pie is set.
std::string elfFile(uint16_t type, bool interpreter, bool pie, size_t dynamicAt = 0x200) {
  Bytes file(64, 0);
  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), file.begin());
  storeU16(&file, 16, type);
  storeU16(&file, 18, 62);  // x86-64
  storeU32(&file, 20, 1);
  storeU32(&file, 32, 64);  // program headers right after this header
  storeU16(&file, 52, 64);
  storeU16(&file, 54, 56);
  storeU16(&file, 56, 2);
  const auto segment = [&](uint32_t kind, uint64_t offset, uint64_t size) {
    Bytes header(56, 0);
    storeU32(&header, 0, kind);
    storeU32(&header, 8, static_cast<uint32_t>(offset));
    storeU32(&header, 32, static_cast<uint32_t>(size));
    file.insert(file.end(), header.begin(), header.end());
  };
  segment(interpreter ? 3 : 1, 0x180, 28);  // PT_INTERP, or a PT_LOAD in its place
  segment(2, dynamicAt, 32);                 // PT_DYNAMIC: DT_FLAGS_1, DT_NULL
  file.resize(dynamicAt + 32, 0);
  storeU32(&file, dynamicAt, 0x6ffffffb);
  storeU32(&file, dynamicAt + 8, pie ? 0x08000001 : 0x00000001);
  return asText(file);
}

class PackStartable : public testing::Test {
 protected:
  void SetUp() override {
    root = scratch.path;
    windowsStub = root + "/stub.exe";
    ASSERT_TRUE(writeWholeFile(windowsStub, asText(windowsTestStub())));
    linuxStub = root + "/stub";
    ASSERT_TRUE(writeWholeFile(linuxStub, readWholeFile(STUB_PATH)));
    const uint16_t version[4] = {1, 2, 3, 4};
    program = asText(windowsTestProgram(u"Acme", u"Rocket", version, {}));
  }

  // A fresh application folder holding files (path, content); returns its path.
  std::string makeApp(const std::vector<std::pair<std::string, std::string>> &files) {
    const std::string folder = root + "/app" + std::to_string(++apps);
    for (const auto &file : files) {
      fs::create_directories((fs::path(folder) / file.first).parent_path());
      EXPECT_TRUE(writeWholeFile(folder + "/" + file.first, file.second));
    }
    return folder;
  }

  // Every file below root with its bytes and time of last change.
  std::vector<std::pair<std::string, std::pair<std::string, fs::file_time_type>>> snapshot() const {
    std::vector<std::pair<std::string, std::pair<std::string, fs::file_time_type>>> files;
    for (const auto &item : fs::recursive_directory_iterator(root)) {
      if (!item.is_regular_file()) continue;
      files.push_back({item.path().string(), {readWholeFile(item.path().string()), fs::last_write_time(item.path())}});
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Runs the packer and expects a refusal: status 1, one line holding message, nothing written
  // and nothing changed.
  void expectRefused(const std::vector<std::string> &arguments, const std::string &message) {
    const auto before = snapshot();
    const RunResult result = pack(arguments);
    EXPECT_EQ(result.status, 1u) << result.err;
    EXPECT_EQ(result.err.rfind("launcher-pack: error: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(snapshot() == before) << "a file was written, changed or removed";
  }

  // Packs folder into a block with no stub (a block alone takes any names); returns its path.
  std::string blockOf(const std::string &folder, const std::string &main) {
    const std::string block = folder + ".block";
    const RunResult result = pack({folder, "--main", main, "-o", block, "--quiet"});
    EXPECT_EQ(result.status, 0u) << result.err;
    return block;
  }

  ScratchFolder scratch{"pack-startable-test"};
  std::string root, windowsStub, linuxStub, program;
  int apps = 0;
};

TEST_F(PackStartable, NamesWindowsCannotGiveAFileAreRefusedForAWindowsStub) {
  const struct {
    std::string name;
    const char *refusal;  // nullptr: taken
  } cases[] = {
      {"aux.txt", "is the device AUX on Windows"},
      {"CON", "is the device CON on Windows"},
      {"nul.log", "is the device NUL on Windows"},
      {"Prn.tar.gz", "is the device PRN on Windows"},
      {"COM1.txt", "is the device COM1 on Windows"},
      {"lib/lpt9", "is the device LPT9 on Windows"},
      {"aux .txt", "is the device AUX on Windows"},
      {"deep/con/file.txt", "is the device CON on Windows"},
      {"q?.txt", "holds '?'"},
      {"star*.txt", "holds '*'"},
      {"lt<gt>.txt", "holds '<'"},
      {"pipe|x", "holds '|'"},
      {"quote\".txt", "holds '\"'"},
      {"a:b.txt", "holds ':'"},
      {"tab\tname", "holds a control character"},
      {"dot.", "ends with a dot or a space"},
      {"space ", "ends with a dot or a space"},
      {"folder./x.txt", "ends with a dot or a space"},
      {"COM0.txt", nullptr},
      {"COM10", nullptr},
      {"LPT", nullptr},
      {"console.txt", nullptr},
      {"auxiliary", nullptr},
      {"nul_", nullptr},
      {".hidden", nullptr},
      {"a b.txt", nullptr},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.name);
    const std::string app = makeApp({{"main.exe", program}, {test.name, "x"}});
    const std::string block = blockOf(app, "main.exe");
    const std::string out = root + "/out.exe";
    const std::vector<std::vector<std::string>> routes = {
        {app, "--stub", windowsStub, "-o", out, "--quiet"},
        {"--block", block, "--stub", windowsStub, "-o", out, "--quiet"}};
    for (const auto &route : routes) {
      if (test.refusal != nullptr) {
        expectRefused(route, std::string("' ") + test.refusal);
        continue;
      }
      const RunResult result = pack(route);
      EXPECT_EQ(result.status, 0u) << result.err;
      fs::remove(out);
    }
    // A Linux launcher writes every one of them.
    const RunResult onLinux = pack({app, "--main", "main.exe", "--stub", linuxStub, "-o", root + "/out", "--quiet"});
    EXPECT_NE(onLinux.err.find("neither an ELF program"), std::string::npos) << onLinux.err;
    const std::string linuxApp = makeApp({{"run.sh", "#!/bin/sh\n"}, {test.name, "x"}});
    EXPECT_EQ(pack({linuxApp, "--main", "run.sh", "--stub", linuxStub, "-o", root + "/out", "--quiet"}).status, 0u);
    fs::remove(root + "/out");
    // Asked for, the ready block is carried with a note.
    if (test.refusal != nullptr) {
      const RunResult unchecked = pack({"--block", block, "--stub", windowsStub, "-o", out, "--unchecked-block"});
      EXPECT_EQ(unchecked.status, 0u) << unchecked.err;
      EXPECT_NE(unchecked.err.find("launcher-pack: note: --block '" + block + "': "), std::string::npos) << unchecked.err;
      fs::remove(out);
    }
  }
}

TEST_F(PackStartable, AMainProgramTheSystemCannotStartIsRefused) {
  const auto patched = [&](size_t at, uint16_t value, bool orIn) {
    Bytes bytes(program.begin(), program.end());
    storeU16(&bytes, at, static_cast<uint16_t>(orIn ? readU16(bytes, at) | value : value));
    return asText(bytes);
  };
  const size_t characteristics = 0x40 + 4 + 18, subsystem = optionalOffset + 68;
  std::string cut = program.substr(0, 0x90);
  const struct {
    bool windows;
    std::string content;
    const char *refusal;  // nullptr: taken
  } cases[] = {
      {true, program, nullptr},                                            // a console program
      {true, patched(subsystem, 2, false), nullptr},                       // a GUI program
      {true, patched(characteristics, 0x2000, true), "is a DLL, not a program"},
      {true, patched(subsystem, 1, false), "is neither a GUI nor a console program (subsystem 1)"},
      {true, patched(subsystem, 10, false), "is neither a GUI nor a console program (subsystem 10)"},
      {true, cut, "is not a Windows program (its headers end early)"},
      {false, readWholeFile(TEST_CHILD_PATH), nullptr},                    // a PIE program
      {false, elfFile(2, false, false), nullptr},                          // a fixed-address program
      {false, elfFile(3, true, false), nullptr},                           // PIE: an interpreter
      {false, elfFile(3, false, true), nullptr},                           // static-pie: the PIE flag
      {false, elfFile(3, false, true, 200000), nullptr},                   // its flag far into the file
      {false, "#!/bin/sh\nexit 0\n", nullptr},
      {false, elfFile(3, false, false), "is a shared library, not a program"},
      {false, elfFile(3, false, false, 200000), "is a shared library, not a program"},
      {false, elfFile(1, false, false), "is an ELF file of type 1, not a program"},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(std::string(test.windows ? "windows: " : "linux: ") + (test.refusal ? test.refusal : "taken"));
    const std::string app = makeApp({{"main", test.content}});
    const std::string block = blockOf(app, "main");
    const std::string stub = test.windows ? windowsStub : linuxStub;
    const std::string out = root + "/out";
    const std::vector<std::vector<std::string>> routes = {
        {app, "--main", "main", "--stub", stub, "-o", out, "--quiet"},
        {"--block", block, "--stub", stub, "-o", out, "--quiet"}};
    for (const auto &route : routes) {
      if (test.refusal != nullptr) {
        expectRefused(route, std::string("the main program 'main' ") + test.refusal);
        continue;
      }
      const RunResult result = pack(route);
      EXPECT_EQ(result.status, 0u) << result.err;
      EXPECT_EQ(result.out, "");
      fs::remove(out);
    }
  }
}

TEST_F(PackStartable, AReadyBlockThatDoesNotReadWholeAndCleanIsRefused) {
  const std::string app = makeApp({{"run.sh", "#!/bin/sh\nexit 0\n"}, {"data.txt", std::string(5000, 'd')}});
  const std::string good = readWholeFile(blockOf(app, "run.sh"));
  const std::string stream = makeEntryStream({{u"run.sh", "#!/bin/sh\n"}, {u"data.txt", "data"}});
  const struct {
    const char *what;
    std::string bytes;
    const char *refusal;
  } cases[] = {
      {"last byte cut", good.substr(0, good.size() - 1), "it does not read whole and clean"},
      {"byte appended", good + "x", "it does not read whole and clean"},
      {"frame cut in half", good.substr(0, good.size() / 2), "it does not read whole and clean"},
      {"wrong magic", "ZQX" + good.substr(3), "does not begin with the magic ZQV"},
      {"a stored CRC that is not the content's",
       makeBlock(compressFrame(makeEntryStream({{u"run.sh", "#!/bin/sh\n"}, {u"data.txt", "data", 0x12345678u}}))),
       "the CRC-32 of 'data.txt' does not match its content"},
      {"a size beyond the stream", makeBlock(compressFrame(stream.substr(0, stream.size() - 4))),
       "it does not read whole and clean"},
      {"no files", makeBlock(compressFrame(makeEntryStream({}))), "it holds no files"},
  };
  const std::string block = root + "/damaged.block";
  for (const auto &test : cases) {
    SCOPED_TRACE(test.what);
    ASSERT_TRUE(writeWholeFile(block, test.bytes));
    expectRefused({"--block", block, "--stub", linuxStub, "-o", root + "/out"}, test.refusal);
    // A launcher of it is still made when asked for, for tests of the launcher's own checks.
    const RunResult unchecked = pack({"--block", block, "--stub", linuxStub, "-o", root + "/out", "--unchecked-block"});
    EXPECT_EQ(unchecked.status, 0u) << unchecked.err;
    EXPECT_NE(unchecked.err.find("launcher-pack: note: --block '" + block + "': "), std::string::npos) << unchecked.err;
    fs::remove(root + "/out");
  }
  ASSERT_TRUE(writeWholeFile(block, good));
  const RunResult sound = pack({"--block", block, "--stub", linuxStub, "-o", root + "/out", "--quiet"});
  EXPECT_EQ(sound.status, 0u) << sound.err;
  EXPECT_EQ(sound.err, "");
}

}  // namespace
