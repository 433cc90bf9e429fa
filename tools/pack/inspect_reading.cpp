// Reading a launcher or block for inspection: the file and its region, the block decoded whole
// (each record checked as a start checks it), and JSON text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "common/crc32.h"
#include "inspect_launcher.h"
#include "pack_system.h"
#include "payload/safe_entry_names.h"
#include "platform/posix_text.h"
#include "record_stream.h"
#include "stub_image.h"

namespace fs = std::filesystem;

namespace {

std::string shownName(const std::u16string &name) {
  std::string shown;
  utf16ToUtf8(name.c_str(), &shown);
  return "'" + shown + "'";
}

// The file an entry name stands for below folder, the name's backslashes made this system's separators.
fs::path entryPathBelow(const fs::path &folder, const std::u16string &name) {
  fs::path path = folder;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find(u'\\', start);
    std::string part;
    utf16ToUtf8(name.substr(start, end - start).c_str(), &part);
    path /= fs::u8path(part);
    if (end == std::u16string::npos) return path;
    start = end + 1;
  }
}

// Gives an unpacked file the execute permission wherever it may be read, as a start's 0755 less
// the umask does.
void allowExecution(const fs::path &path) {
  std::error_code code;
  const fs::perms perms = fs::status(path, code).permissions();
  if (code) return;
  fs::perms added = fs::perms::none;
  if ((perms & fs::perms::owner_read) != fs::perms::none) added |= fs::perms::owner_exec;
  if ((perms & fs::perms::group_read) != fs::perms::none) added |= fs::perms::group_exec;
  if ((perms & fs::perms::others_read) != fs::perms::none) added |= fs::perms::others_exec;
  fs::permissions(path, added, fs::perm_options::add, code);
}

// Reads a link's record content, checks it as the launcher does and, when folder is not empty,
// makes the link below it; false with the reason.
bool takeLinkRecord(RecordStream *stream, const RecordHead &head, const fs::path &folder, std::u16string *text,
                    std::string *error) {
  std::vector<unsigned char> content(static_cast<size_t>(head.size));
  if (!readRecordContent(stream, content.data(), content.size())) {
    *error = "entry " + shownName(head.name) + ": " + stream->error;
    return false;
  }
  if (storedCrc(updateCrc32(0, content.data(), content.size())) != head.storedCrc) {
    *error = "entry " + shownName(head.name) + " is damaged: its link text does not have the CRC-32 the record stores";
    return false;
  }
  if (!linkTextOf(head.name, content, text)) {
    *error = "entry " + shownName(head.name) + " is a link that leads out of the folder";
    return false;
  }
  if (folder.empty()) return true;
  const fs::path path = entryPathBelow(folder, head.name);
  std::string target;
  textToSystemBytes(text->c_str(), &target);
  std::error_code code;
  fs::create_directories(path.parent_path(), code);
  if (!code) fs::create_symlink(fs::u8path(target), path, code);
  if (code) {
    *error = "cannot create the link '" + path.u8string() + "': " + code.message();
    return false;
  }
  return true;
}

// Reads one record's content, into its file below folder when folder is not empty, and checks it
// against the CRC-32 the record stores; false with the reason (a damaged file is removed).
bool takeRecordContent(RecordStream *stream, const RecordHead &head, const fs::path &folder, std::string *error) {
  FILE *file = nullptr;
  fs::path path;
  if (!folder.empty()) {
    path = entryPathBelow(folder, head.name);
    std::error_code code;
    fs::create_directories(path.parent_path(), code);
    file = code ? nullptr : openFile(path, "wb");
    if (file == nullptr) {
      *error = "cannot create '" + path.u8string() + "': " + (code ? code.message() : strerror(errno));
      return false;
    }
  }
  uint32_t crc = 0;
  bool ok = readRecordContentCrc(stream, head.size, file, &crc);
  if (!ok) *error = "entry " + shownName(head.name) + ": " + stream->error;
  if (ok && storedCrc(crc) != head.storedCrc) {
    char text[96];
    snprintf(text, sizeof text, "its content's CRC-32 is %08x, the record stores %08x", static_cast<unsigned>(crc),
             static_cast<unsigned>(head.storedCrc));
    *error = "entry " + shownName(head.name) + " is damaged: " + text;
    ok = false;
  }
  if (file != nullptr) {
    if (fclose(file) != 0 && ok) {
      *error = "cannot write '" + path.u8string() + "': " + strerror(errno);
      ok = false;
    }
    if (!ok) removeFile(path);
    if (ok) allowExecution(path);
  }
  return ok;
}

}  // namespace

bool readInspectedFile(const std::string &path, InspectedFile *file, std::string *error) {
  file->path = path;
  if (!readWholeFile(path, &file->bytes, error)) return false;
  if (!readImageRegion(file->bytes, path, &file->regionBytes, &file->isImage, error)) return false;
  if (!file->isImage) {
    file->block = file->bytes.data();
    file->blockLength = file->bytes.size();
    return true;
  }
  file->windows = isWindowsImage(file->bytes);
  if (!readLauncherRegionLayout(file->regionBytes.data(), file->regionBytes.size(), &file->region)) {
    *error = "the payload region of '" + path + "' does not read";
    return false;
  }
  LauncherRegion checked;
  if (!readLauncherRegion(file->regionBytes.data(), file->regionBytes.size(), &checked)) {
    file->regionDamage = "the payload region of '" + path + "' is damaged: its checksum does not match its settings and table";
  }
  file->block = file->region.block;
  file->blockLength = file->region.blockLength;
  return true;
}

bool decodeBlock(const unsigned char *block, uint64_t length, const fs::path &folder, DecodedBlock *decoded,
                 std::string *error) {
  RecordStream stream;
  bool ok = openRecordStream(block, length, &stream);
  if (!ok) *error = stream.error;
  while (ok) {
    RecordHead head;
    if (!readRecordHead(&stream, &head)) {
      *error = "after " + std::to_string(decoded->entries.size()) + " entries: " + stream.error;
      ok = false;
      break;
    }
    if (head.name.empty()) break;
    if (!isSafeEntryName(head.name.c_str())) {
      *error = "entry " + shownName(head.name) + " has a name that leads out of the folder";
      ok = false;
      break;
    }
    // A name that is not UTF-16 would be written under another one.
    std::string shown;
    if (!utf16ToUtf8(head.name.c_str(), &shown)) {
      *error = "entry " + std::to_string(decoded->entries.size() + 1) + " has a name that is not valid UTF-16";
      ok = false;
      break;
    }
    ListedEntry entry{head.name, head.size, head.storedCrc, head.link, {}};
    if (head.link ? !takeLinkRecord(&stream, head, folder, &entry.linkText, error)
                  : !takeRecordContent(&stream, head, folder, error)) {
      ok = false;
      break;
    }
    decoded->entries.push_back(entry);
    decoded->recordOffsets.push_back(head.streamOffset);
  }
  if (ok && decoded->entries.empty()) {
    *error = "the block holds no entries";
    ok = false;
  }
  if (ok && !finishRecordStream(&stream)) {
    *error = stream.error;
    ok = false;
  }
  decoded->frames = stream.found;
  closeRecordStream(&stream);
  return ok;
}

std::string jsonString(const std::u16string &text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit < 0xDC00;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      appendUtf8(0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00), &out);
      ++i;
    } else if (unit == u'"' || unit == u'\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit < 0x20 || (unit >= 0xD800 && unit < 0xE000)) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      out += escape;
    } else {
      appendUtf8(unit, &out);
    }
  }
  return out + "\"";
}

std::string jsonString(const std::string &text) {
  std::u16string wide;
  if (!utf8ToUtf16(text.c_str(), &wide)) {
    // Not UTF-8: each byte as the character of the same number, so nothing is lost or invalid.
    wide.clear();
    for (const char c : text) wide.push_back(static_cast<unsigned char>(c));
  }
  return jsonString(wide);
}
