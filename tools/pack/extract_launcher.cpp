// --extract and --verify: a launcher's files written out without running anything, and the whole
// region checked, every record against its CRC-32 and the table of contents.
#include <cinttypes>
#include <cstdio>
#include <system_error>

#include "inspect_launcher.h"
#include "payload/table_of_contents.h"
#include "platform/posix_text.h"

namespace fs = std::filesystem;

namespace {

int reportFailure(const std::string &text) {
  fprintf(stderr, "launcher-pack: error: %s\n", text.c_str());
  return 1;
}

std::string shownName(const char16_t *name) {
  std::string shown;
  utf16ToUtf8(name, &shown);
  return "'" + shown + "'";
}

// Compares the table of contents with the block as decoded: every entry and, when it lists
// frames, every frame; false with the first difference in *error.
bool checkTableAgainstBlock(const InspectedFile &file, const DecodedBlock &decoded, std::string *error) {
  const LauncherRegion &region = file.region;
  TableOfContents table;
  if (!openTableOfContents(region.table, region.tableLength, file.block, file.blockLength, &table)) {
    *error = "the table of contents is damaged or was not made from this block";
    return false;
  }
  if (table.count != decoded.entries.size()) {
    *error = "the table of contents lists " + std::to_string(table.count) + " entries, the block holds " +
             std::to_string(decoded.entries.size());
    return false;
  }
  for (uint32_t i = 0; i < table.count; ++i) {
    char16_t name[tableNameUnitsMax + 1];
    uint64_t size = 0;
    uint32_t crc = 0;
    readTableEntry(table, i, name, &size, &crc);
    const ListedEntry &entry = decoded.entries[i];
    if (entry.name != name || entry.size != size || entry.storedCrc != crc) {
      char text[160];
      snprintf(text, sizeof text, " (size %" PRIu64 ", CRC-32 %08x) differs from the block's record (size %" PRIu64
               ", CRC-32 %08x)", size, static_cast<unsigned>(crc), entry.size, static_cast<unsigned>(entry.storedCrc));
      *error = "table of contents entry " + std::to_string(i + 1) + " " + shownName(name) + text;
      if (entry.name != name) *error += ", named " + shownName(entry.name.c_str());
      return false;
    }
  }
  if (table.frameCount == 0) return true;
  if (table.frameCount != decoded.frames.size()) {
    *error = "the table of contents lists " + std::to_string(table.frameCount) + " frames, the block holds " +
             std::to_string(decoded.frames.size());
    return false;
  }
  uint64_t streamOffset = 0;
  for (uint32_t i = 0; i < table.frameCount; ++i) {
    TableFrame frame;
    readTableFrame(table, i, &frame);
    const ListedFrame &found = decoded.frames[i];
    if (frame.blockOffset != found.blockOffset || frame.blockLength != found.blockLength ||
        frame.streamOffset != streamOffset || frame.contentSize != found.decoded) {
      *error = "table of contents frame " + std::to_string(i + 1) + " differs from the block's frame";
      return false;
    }
    streamOffset += found.decoded;
  }
  return true;
}

}  // namespace

int runExtractJob(const std::string &path, const fs::path &folder) {
  InspectedFile file;
  std::string error;
  if (!readInspectedFile(path, &file, &error)) return reportFailure(error);
  if (file.isImage && file.blockLength == 0) return reportFailure("'" + path + "' is a launcher stub: it carries no block");
  std::error_code code;
  const fs::file_status status = fs::symlink_status(folder, code);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) return reportFailure("-o '" + folder.u8string() + "' is there and is no folder");
    if (!fs::is_empty(folder, code) || code) {
      return reportFailure("-o '" + folder.u8string() + "' is a folder that is not empty: give a new or empty one");
    }
  } else if (!fs::create_directories(folder, code) || code) {
    return reportFailure("cannot create the folder '" + folder.u8string() + "': " + code.message());
  }
  DecodedBlock decoded;
  if (!decodeBlock(file.block, file.blockLength, folder, &decoded, &error)) {
    return reportFailure("'" + path + "': " + error + "; the files before it are in '" + folder.u8string() + "'");
  }
  fprintf(stderr, "launcher-pack: extracted %zu files into '%s'\n", decoded.entries.size(), folder.u8string().c_str());
  return 0;
}

int runVerifyJob(const std::string &path) {
  InspectedFile file;
  std::string error;
  if (!readInspectedFile(path, &file, &error)) return reportFailure(error);
  if (file.isImage && file.blockLength == 0) return reportFailure("'" + path + "' is a launcher stub: it carries no block");
  DecodedBlock decoded;
  if (!decodeBlock(file.block, file.blockLength, {}, &decoded, &error)) {
    return reportFailure("'" + path + "': the block is damaged: " + error);
  }
  if (file.isImage && file.region.tableLength > 0 && !checkTableAgainstBlock(file, decoded, &error)) {
    return reportFailure("'" + path + "': " + error);
  }
  printf("'%s' is sound: %zu files, %zu frames, %s\n", path.c_str(), decoded.entries.size(), decoded.frames.size(),
         !file.isImage ? "a block alone"
         : file.region.tableLength > 0 ? "the table of contents agrees with the block"
                                       : "no table of contents");
  return 0;
}
