// --extract and --verify: a launcher's files written out without running anything, and the whole
// region checked, every record against its CRC-32 and the table of contents.
#include <cstdio>
#include <system_error>

#include "inspect_launcher.h"
#include "pack.h"

namespace fs = std::filesystem;

namespace {

int reportFailure(const std::string &text) {
  fprintf(stderr, "launcher-pack: error: %s\n", text.c_str());
  return 1;
}

}  // namespace

int runExtractJob(const std::string &path, const fs::path &folder) {
  InspectedFile file;
  std::string error;
  if (!readInspectedFile(path, &file, &error)) return reportFailure(error);
  // A launcher that would not start is not unpacked either.
  if (!file.regionDamage.empty()) return reportFailure(file.regionDamage);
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
  if (file.isImage) {
    const std::vector<unsigned char> table(file.region.table, file.region.table + file.region.tableLength);
    const std::vector<unsigned char> block(file.block, file.block + file.blockLength);
    if (!checkTableAgainstBlock(table, block, decoded.entries, decoded.frames, &error)) {
      return reportFailure("'" + path + "': " + error);
    }
  }
  // Named after the table, which says which part of the checked bytes is wrong where it can.
  if (!file.regionDamage.empty()) return reportFailure(file.regionDamage);
  printf("'%s' is sound: %zu files, %zu frames, %s\n", path.c_str(), decoded.entries.size(), decoded.frames.size(),
         !file.isImage ? "a block alone"
         : file.region.tableLength > 0 ? "the table of contents agrees with the block"
                                       : "no table of contents");
  return 0;
}
