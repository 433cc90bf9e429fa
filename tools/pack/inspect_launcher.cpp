// --info and --list --json: what a launcher holds and where it unpacks, as text or one JSON document.
#include <cinttypes>
#include <cstdio>

#include "common/crc32.h"
#include "inspect_launcher.h"
#include "payload/table_of_contents.h"
#include "platform/posix_text.h"
#include "stub_image.h"

namespace {

int reportFailure(const std::string &text) {
  fprintf(stderr, "launcher-pack: error: %s\n", text.c_str());
  return 1;
}

std::string utf8Of(const std::u16string &text) {
  std::string out;
  utf16ToUtf8(text.c_str(), &out);
  return out;
}

std::string hex32(uint32_t value) {
  char text[9];
  snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

struct Flag {
  const char *name;  // as --info shows it, the option's name
  const char *key;   // in JSON
  bool on;
};

std::vector<Flag> flagsOf(const LauncherRegion &region) {
  return {{"tie-child", "tieChild", (region.flags & regionTiesChild) != 0},
          {"progress-window", "progressWindow", (region.flags & regionShowsProgressWindow) != 0},
          {"exec-child", "execChild", (region.flags & regionExecsChild) != 0},
          {"clean-old-versions", "cleanOldVersions", (region.flags & regionKeepsOldVersions) == 0}};
}

uint64_t unpackedSize(const DecodedBlock &decoded) {
  uint64_t total = 0;
  for (const ListedEntry &entry : decoded.entries) total += entry.size;
  return total;
}

// The table of contents' entry and frame counts, or why there is none.
std::string describeTable(const InspectedFile &file, uint32_t *entries, uint32_t *frames) {
  *entries = 0;
  *frames = 0;
  if (!file.isImage || file.region.tableLength == 0) return "none (every start reads the block)";
  TableOfContents table;
  if (!openTableOfContents(file.region.table, file.region.tableLength, file.block, file.blockLength, &table)) {
    return "damaged, or not made from this block (a start reads the block instead)";
  }
  *entries = table.count;
  *frames = table.frameCount;
  return "";
}

void printInfoText(const InspectedFile &file, const DecodedBlock &decoded, bool reads, const std::string &reason) {
  printf("file: %s\n", file.path.c_str());
  printf("kind: %s\n", !file.isImage ? "a block" : file.windows ? "a Windows launcher" : "a Linux launcher");
  if (file.isImage) {
    const LauncherRegion &region = file.region;
    std::string folder, note;
    expandTargetHere(file, &folder, &note);
    printf("target spec: %s\n", utf8Of(region.targetSpec).c_str());
    if (!folder.empty()) printf("target folder: %s\n", folder.c_str());
    if (!note.empty()) printf("target folder%s: %s\n", folder.empty() ? "" : " note", note.c_str());
    printf("company: %s\nproduct: %s\nversion: %s\n", utf8Of(region.company).c_str(), utf8Of(region.product).c_str(),
           utf8Of(region.version).c_str());
    for (const Flag &flag : flagsOf(region)) printf("%s: %s\n", flag.name, flag.on ? "on" : "off");
    const std::vector<std::u16string> fixed = fixedArgumentsOf(region);
    printf("fixed arguments: %zu\n", fixed.size());
    for (size_t i = 0; i < fixed.size(); ++i) printf("  %zu\t%s\n", i + 1, utf8Of(fixed[i]).c_str());
    uint32_t entries = 0, frames = 0;
    const std::string table = describeTable(file, &entries, &frames);
    if (table.empty()) {
      printf("table of contents: %" PRIu32 " entries, %" PRIu32 " frames, %" PRIu64 " bytes\n", entries, frames,
             region.tableLength);
    } else {
      printf("table of contents: %s\n", table.c_str());
    }
    printf("file size: %zu bytes, region: %zu bytes\n", file.bytes.size(), file.regionBytes.size());
  }
  printf("block: %" PRIu64 " bytes, CRC-32 %s\n", file.blockLength,
         hex32(updateCrc32(0, file.block, static_cast<size_t>(file.blockLength))).c_str());
  if (!reads) {
    printf("block damaged: %s\n", reason.c_str());
    return;
  }
  printf("files: %zu, %" PRIu64 " bytes unpacked\n", decoded.entries.size(), unpackedSize(decoded));
  for (const ListedEntry &entry : decoded.entries) {
    printf("  %s\t%" PRIu64 "\t%s%s\n", utf8Of(entry.name).c_str(), entry.size, hex32(entry.storedCrc).c_str(),
           linkColumn(entry).c_str());
  }
  printf("frames: %zu (offset and length in the block, content size)\n", decoded.frames.size());
  for (const ListedFrame &frame : decoded.frames) {
    printf("  %" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\n", frame.blockOffset, frame.blockLength, frame.decoded);
  }
}

std::string jsonEntries(const std::vector<ListedEntry> &entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    out += std::string(i == 0 ? "" : ",") + "\n    {\"name\": " + jsonString(entries[i].name) +
           ", \"size\": " + std::to_string(entries[i].size) + ", \"crc\": \"" + hex32(entries[i].storedCrc) + "\"" +
           (entries[i].link ? ", \"link\": " + jsonString(entries[i].linkText) : std::string()) + "}";
  }
  return out + (entries.empty() ? "]" : "\n  ]");
}

void printInfoJson(const InspectedFile &file, const DecodedBlock &decoded, bool reads, const std::string &reason) {
  std::string out = "{\n  \"file\": " + jsonString(file.path) + ",\n  \"kind\": \"" +
                    (!file.isImage ? "block" : file.windows ? "windows-launcher" : "linux-launcher") + "\"";
  if (file.isImage) {
    const LauncherRegion &region = file.region;
    std::string folder, note;
    expandTargetHere(file, &folder, &note);
    out += ",\n  \"targetSpec\": " + jsonString(std::u16string(region.targetSpec));
    out += ",\n  \"targetFolder\": " + (folder.empty() ? std::string("null") : jsonString(folder));
    out += ",\n  \"targetFolderNote\": " + (note.empty() ? std::string("null") : jsonString(note));
    out += ",\n  \"company\": " + jsonString(std::u16string(region.company));
    out += ",\n  \"product\": " + jsonString(std::u16string(region.product));
    out += ",\n  \"version\": " + jsonString(std::u16string(region.version));
    out += ",\n  \"flags\": {";
    const std::vector<Flag> flags = flagsOf(region);
    for (size_t i = 0; i < flags.size(); ++i) {
      out += std::string(i == 0 ? "" : ", ") + "\"" + flags[i].key + "\": " + (flags[i].on ? "true" : "false");
    }
    out += "},\n  \"fixedArguments\": [";
    const std::vector<std::u16string> fixed = fixedArgumentsOf(region);
    for (size_t i = 0; i < fixed.size(); ++i) out += (i == 0 ? "" : ", ") + jsonString(fixed[i]);
    uint32_t entries = 0, frames = 0;
    const std::string table = describeTable(file, &entries, &frames);
    out += "],\n  \"tableOfContents\": ";
    out += table.empty() ? "{\"entries\": " + std::to_string(entries) + ", \"frames\": " + std::to_string(frames) +
                               ", \"bytes\": " + std::to_string(region.tableLength) + "}"
                         : "null";
    out += ",\n  \"fileSize\": " + std::to_string(file.bytes.size());
    out += ",\n  \"regionSize\": " + std::to_string(file.regionBytes.size());
  }
  out += ",\n  \"blockSize\": " + std::to_string(file.blockLength);
  out += ",\n  \"blockCrc\": \"" + hex32(updateCrc32(0, file.block, static_cast<size_t>(file.blockLength))) + "\"";
  out += ",\n  \"blockError\": " + (reads ? std::string("null") : jsonString(reason));
  if (reads) {
    out += ",\n  \"unpackedSize\": " + std::to_string(unpackedSize(decoded));
    out += ",\n  \"files\": " + jsonEntries(decoded.entries);
    out += ",\n  \"frames\": [";
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
      const ListedFrame &frame = decoded.frames[i];
      out += std::string(i == 0 ? "" : ",") + "\n    {\"blockOffset\": " + std::to_string(frame.blockOffset) +
             ", \"blockLength\": " + std::to_string(frame.blockLength) +
             ", \"contentSize\": " + std::to_string(frame.decoded) + "}";
    }
    out += decoded.frames.empty() ? "]" : "\n  ]";
  }
  fputs((out + "\n}\n").c_str(), stdout);
}

}  // namespace

int runInfoJob(const std::string &path, bool json) {
  InspectedFile file;
  std::string error;
  if (!readInspectedFile(path, &file, &error)) return reportFailure(error);
  DecodedBlock decoded;
  std::string reason;
  const bool stub = file.isImage && file.blockLength == 0;
  const bool reads = stub ? (reason = "none, a launcher stub carries no block", false)
                          : decodeBlock(file.block, file.blockLength, {}, &decoded, &reason);
  if (json) {
    printInfoJson(file, decoded, reads, reason);
  } else {
    printInfoText(file, decoded, reads, reason);
  }
  fflush(stdout);
  if (!reads && !stub) return reportFailure("'" + path + "': " + reason);
  if (!file.regionDamage.empty()) return reportFailure(file.regionDamage);
  return 0;
}

int runListJob(const std::string &path, bool json) {
  InspectedFile file;
  std::string error;
  if (!readInspectedFile(path, &file, &error)) return reportFailure(error);
  if (file.isImage && file.blockLength == 0) return reportFailure("'" + path + "' is a launcher stub: it carries no block");
  std::vector<ListedEntry> entries;
  std::vector<ListedFrame> frames;
  const std::vector<unsigned char> block(file.block, file.block + file.blockLength);
  // The lines are printed as the block is read; the JSON document only once all of it reads.
  fflush(stdout);
  const bool listed = listBlockBytes(block, path, &error, &entries, &frames, !json);
  fflush(stdout);
  if (!listed) return reportFailure(error);
  // A launcher starts from its table and its checksum: the listing holds only when both are sound.
  if (file.isImage) {
    const std::vector<unsigned char> table(file.region.table, file.region.table + file.region.tableLength);
    if (!checkTableAgainstBlock(table, block, entries, frames, &error)) return reportFailure(error);
    if (!file.regionDamage.empty()) return reportFailure(file.regionDamage);
  }
  if (json) fputs(("{\n  \"file\": " + jsonString(path) + ",\n  \"files\": " + jsonEntries(entries) + "\n}\n").c_str(), stdout);
  return 0;
}
