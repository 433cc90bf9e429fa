// Damaged launchers: one byte changed at a place of every part of a finished launcher's payload
// region (its header, texts, table, block and, on Linux, the trailer), each started with an empty
// cache. A start either runs the exact application or ends with the decode message, leaving no
// file that differs from the application's under any name, nor any file outside its place.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <zlib.h>

#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string decodeError = std::string("Error, couldn't decode attached data.") + lineEnd;

uint64_t valueAt(const std::string &bytes, uint64_t at, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = width; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  return value;
}

void putValueAt(std::string &bytes, uint64_t at, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

struct Place {
  std::string what;
  uint64_t at;  // in the launcher's file
};

// A launcher's file with its region found: the region whose block is the block it was made from.
struct Launcher {
  std::string bytes;
  uint64_t region = 0;
  uint64_t block = 0;
  uint64_t table = 0;

  Launcher(const std::string &path, const std::string &blockBytes) : bytes(readWholeFile(path)) {
    block = bytes.find(blockBytes);
    for (size_t at = bytes.find("ZQVREGON"); at != std::string::npos; at = bytes.find("ZQVREGON", at + 1)) {
      if (at + 88 <= bytes.size() && at + valueAt(bytes, at + 16, 8) == block) region = at;
    }
    table = region + valueAt(bytes, region + 32, 8);
  }

  uint64_t field(uint64_t offset, unsigned width) const { return valueAt(bytes, region + offset, width); }

  // Sets the region's checksum to what its bytes now give, as a packer that wrote them would.
  void resealRegion() {
    putValueAt(bytes, region + 80, 0, 4);
    const uint64_t covered = field(16, 8);
    putValueAt(bytes, region + 80,
               crc32(0, reinterpret_cast<const Bytef *>(bytes.data() + region), static_cast<uInt>(covered)), 4);
  }
};

// One place in each field and part of the region outside the block, read from its header.
std::vector<Place> regionPlaces(const Launcher &launcher) {
  const uint64_t r = launcher.region;
  std::vector<Place> places = {
      {"region signature", r},         {"region version", r + 8},       {"region flags", r + 12},
      {"region block offset", r + 16}, {"region block length", r + 24}, {"region block length, high byte", r + 31},
      {"region table offset", r + 32}, {"region table length", r + 40}, {"region target spec offset", r + 48},
      {"region target spec length", r + 52}, {"region company offset", r + 56}, {"region product length", r + 68},
      {"region version text offset", r + 72}, {"region checksum", r + 80}, {"region reserved field", r + 84},
  };
  const uint64_t spec = r + launcher.field(48, 4);
  const uint64_t specUnits = launcher.field(52, 4);
  places.push_back({"target spec, first unit", spec});
  places.push_back({"target spec, last unit", spec + 2 * (specUnits - 1)});
  places.push_back({"target spec terminator", spec + 2 * specUnits});
  places.push_back({"company text", r + launcher.field(56, 4)});
  places.push_back({"version text", r + launcher.field(72, 4)});
  const uint64_t t = launcher.table;
  const uint64_t count = valueAt(launcher.bytes, t + 12, 4);
  const uint64_t frames = valueAt(launcher.bytes, t + 32, 4);
  const std::vector<Place> table = {
      {"table signature", t},          {"table version", t + 8},        {"table entry count", t + 12},
      {"table block length", t + 16},  {"table first fingerprint", t + 24}, {"table last fingerprint", t + 28},
      {"table frame count", t + 32},   {"table reserved field", t + 36},
      {"table entry 1 size", t + 40 + 24}, {"table entry 1 CRC-32", t + 40 + 24 + 8},
      {"table entry 1 name offset", t + 40 + 24 + 12}, {"table entry 1 name length", t + 40 + 24 + 16},
      {"table entry 2 size", t + 40 + 48}, {"table entry 0 CRC-32, high byte", t + 40 + 11},
  };
  places.insert(places.end(), table.begin(), table.end());
  places.push_back({"table entry 1 name, first unit", t + valueAt(launcher.bytes, t + 40 + 24 + 12, 4)});
  places.push_back({"table entry 0 name, last unit",
                    t + valueAt(launcher.bytes, t + 40 + 12, 4) + 2 * (valueAt(launcher.bytes, t + 40 + 16, 4) - 1)});
  const uint64_t frameList = t + 40 + 24 * count;
  for (uint64_t f = 0; f < frames; ++f) {
    const std::string name = "table frame " + std::to_string(f);
    places.push_back({name + " block offset", frameList + 32 * f});
    places.push_back({name + " block length", frameList + 32 * f + 8});
    places.push_back({name + " stream offset", frameList + 32 * f + 16});
    places.push_back({name + " content size", frameList + 32 * f + 24});
  }
  // The bytes between the table and the block, which nothing reads.
  if (launcher.block > t + launcher.field(40, 8)) places.push_back({"padding before the block", launcher.block - 1});
  return places;
}

// The places in the block that make_raw_block.py listed beside it.
std::vector<Place> blockPlaces(const Launcher &launcher, const std::string &placesFile) {
  std::vector<Place> places;
  std::ifstream in(placesFile);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.rfind('\t');
    places.push_back({"block: " + line.substr(0, tab), launcher.block + std::stoull(line.substr(tab + 1))});
  }
  return places;
}

#ifndef _WIN32
std::vector<Place> trailerPlaces(const Launcher &launcher) {
  const uint64_t trailer = launcher.bytes.size() - 24;
  return {{"trailer region offset", trailer + 1}, {"trailer region length", trailer + 8},
          {"trailer signature", trailer + 16},    {"trailer signature, last byte", trailer + 23}};
}
#endif

class DamagedLauncher : public testing::Test {
 protected:
  // Writes bytes as the launcher and starts it with {TEMP} at a fresh folder; returns how it ended.
  RunResult start(const std::string &bytes, const std::string &original) {
    fs::remove_all(temp);
    fs::create_directories(temp);
    const fs::path copy = fs::path(scratch.path) / fs::path(original).filename();
    // A new file each time: the one before may still be held by a program that is ending.
    fs::remove(copy);
    EXPECT_TRUE(writeWholeFile(copy.string(), bytes));
    fs::permissions(copy, fs::perms::owner_all);
    RunOptions options;
    for (const char *name : {"TMPDIR", "TMP", "TEMP"}) options.environment[name] = nativePath(temp.string());
    RunResult result = runProgram(copy.string(), options);
    EXPECT_TRUE(result.started) << "error " << result.startError;
    return result;
  }

  // Every file below {TEMP} is the application's file of the same place in the cache, byte for
  // byte; with complete, every one of the application's files is there too.
  ::testing::AssertionResult onlyExactFiles(bool complete) {
    const fs::path cache = temp / "damage-cache";
    const fs::path stage = DAMAGE_STAGE;
    for (const fs::path &file : filesBelow(temp)) {
      const fs::path inCache = fs::relative(temp / file, cache);
      if (inCache.empty() || *inCache.begin() == "..") return ::testing::AssertionFailure() << file << " is outside the cache";
      if (!fs::is_regular_file(stage / inCache)) return ::testing::AssertionFailure() << file << " is no file of the application";
      if (readWholeFile((temp / file).string()) != readWholeFile((stage / inCache).string())) {
        return ::testing::AssertionFailure() << file << " differs from the application's";
      }
    }
    if (complete && filesBelow(cache) != filesBelow(stage)) return ::testing::AssertionFailure() << "files are missing";
    return ::testing::AssertionSuccess();
  }

  // Starts the launcher once per place with that byte changed: status 0 with every file exact, or
  // the decode message with no wrong file anywhere. Returns how many ended with the message.
  size_t startDamaged(const std::string &launcherPath, const Launcher &launcher, const std::vector<Place> &places) {
    size_t refused = 0;
    for (const Place &place : places) {
      SCOPED_TRACE(place.what);
      if (place.at >= launcher.bytes.size()) {
        ADD_FAILURE() << "the place lies past the file";
        continue;
      }
      std::string bytes = launcher.bytes;
      bytes[place.at] = static_cast<char>(bytes[place.at] ^ 0x01);
      const RunResult result = start(bytes, launcherPath);
      if (result.status == 0) {
        EXPECT_TRUE(onlyExactFiles(true));
      } else {
        ++refused;
        EXPECT_EQ(result.status, 2u) << result.out << result.err;
        EXPECT_EQ(result.out, decodeError);
        EXPECT_TRUE(onlyExactFiles(false));
      }
    }
    return refused;
  }

  void checkEveryPart(const char *launcherPath, const char *blockPath) {
    const Launcher launcher(launcherPath, readWholeFile(blockPath));
    ASSERT_NE(launcher.region, 0u) << "no region whose block is the block";
    // The launcher as built runs the application.
    const RunResult sound = start(launcher.bytes, launcherPath);
    ASSERT_EQ(sound.status, 0u) << sound.out << sound.err;
    ASSERT_TRUE(onlyExactFiles(true));
    std::vector<Place> places = regionPlaces(launcher);
    const std::vector<Place> inBlock = blockPlaces(launcher, std::string(blockPath) + ".places");
    ASSERT_GT(inBlock.size(), 20u);
    places.insert(places.end(), inBlock.begin(), inBlock.end());
#ifndef _WIN32
    const std::vector<Place> trailer = trailerPlaces(launcher);
    places.insert(places.end(), trailer.begin(), trailer.end());
#endif
    const size_t refused = startDamaged(launcherPath, launcher, places);
    std::printf("%zu places: %zu ended with the decode message, %zu ran the exact application\n", places.size(),
                refused, places.size() - refused);
    // Every byte of the region outside the block is checked: at least those places are refused.
    EXPECT_GE(refused, regionPlaces(launcher).size() - 1);
  }

  // The table alone tells another name or CRC, its region sealed again: the records disagree.
  // Frames are written from the table alone (their records are not read), so there only a CRC
  // the content does not have is seen.
  void checkTableAlone(const char *launcherPath, const char *blockPath, bool changeName) {
    Launcher launcher(launcherPath, readWholeFile(blockPath));
    ASSERT_NE(launcher.region, 0u);
    const uint64_t entry1 = launcher.table + 40 + 24;
    const uint64_t name1 = launcher.table + valueAt(launcher.bytes, entry1 + 12, 4);
    std::vector<Place> places = {{"a CRC-32 in the table", entry1 + 8}};
    if (changeName) places.push_back({"a name in the table", name1 + 2});
    for (const Place &place : places) {
      SCOPED_TRACE(place.what);
      Launcher changed = launcher;
      changed.bytes[place.at] = static_cast<char>(changed.bytes[place.at] ^ 0x01);
      changed.resealRegion();
      const RunResult result = start(changed.bytes, launcherPath);
      EXPECT_EQ(result.status, 2u) << result.out << result.err;
      EXPECT_EQ(result.out, decodeError);
      EXPECT_TRUE(onlyExactFiles(false));
    }
  }

  // A warm folder with one file changed, and a launcher whose stored content of that file is
  // damaged: the start that rewrites it ends with the message and leaves the changed file alone.
  void checkWarmRewrite(const char *launcherPath, const char *blockPath) {
    const Launcher launcher(launcherPath, readWholeFile(blockPath));
    ASSERT_NE(launcher.region, 0u);
    uint64_t middle = 0;
    for (const Place &place : blockPlaces(launcher, std::string(blockPath) + ".places")) {
      if (place.what == "block: record 1 content, middle byte") middle = place.at;
    }
    ASSERT_NE(middle, 0u);
    const RunResult first = start(launcher.bytes, launcherPath);
    ASSERT_EQ(first.status, 0u) << first.out << first.err;
    const fs::path changed = temp / "damage-cache" / "data" / "large.txt";
    ASSERT_TRUE(fs::exists(changed));
    const std::string planted(1000, 'x');
    ASSERT_TRUE(writeWholeFile(changed.string(), planted));
    std::string damaged = launcher.bytes;
    damaged[middle] = static_cast<char>(damaged[middle] ^ 0x01);
    const fs::path copy = fs::path(scratch.path) / fs::path(launcherPath).filename();
    fs::remove(copy);
    ASSERT_TRUE(writeWholeFile(copy.string(), damaged));
    fs::permissions(copy, fs::perms::owner_all);
    RunOptions options;
    for (const char *name : {"TMPDIR", "TMP", "TEMP"}) options.environment[name] = nativePath(temp.string());
    const RunResult result = runProgram(copy.string(), options);
    EXPECT_EQ(result.status, 2u) << result.out << result.err;
    EXPECT_EQ(result.out, decodeError);
    EXPECT_EQ(readWholeFile(changed.string()), planted);
    const std::vector<fs::path> left = filesBelow(temp / "damage-cache");
    EXPECT_EQ(left, filesBelow(DAMAGE_STAGE)) << "a temporary was left";
  }

  ScratchFolder scratch{"damage"};
  const fs::path temp = fs::path(scratch.path) / "temp";
};

TEST_F(DamagedLauncher, OneFrameRunsExactlyOrEndsWithTheDecodeMessageWhateverByteChanged) {
  checkEveryPart(DAMAGE_ONE_FRAME_LAUNCHER, DAMAGE_ONE_FRAME_BLOCK);
}

TEST_F(DamagedLauncher, FramesRunExactlyOrEndWithTheDecodeMessageWhateverByteChanged) {
  checkEveryPart(DAMAGE_FRAMES_LAUNCHER, DAMAGE_FRAMES_BLOCK);
}

TEST_F(DamagedLauncher, ATableThatDisagreesWithTheRecordsEndsTheStart) {
  checkTableAlone(DAMAGE_ONE_FRAME_LAUNCHER, DAMAGE_ONE_FRAME_BLOCK, true);
  checkTableAlone(DAMAGE_FRAMES_LAUNCHER, DAMAGE_FRAMES_BLOCK, false);
}

TEST_F(DamagedLauncher, AStartThatRewritesOneFileNeverPlacesWrongBytes) {
  checkWarmRewrite(DAMAGE_ONE_FRAME_LAUNCHER, DAMAGE_ONE_FRAME_BLOCK);
  checkWarmRewrite(DAMAGE_FRAMES_LAUNCHER, DAMAGE_FRAMES_BLOCK);
}

}  // namespace
