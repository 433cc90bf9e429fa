// Checks of the packer's inputs against the system the finished launcher runs on, made before
// anything is packed, so a mistake costs no time and leaves no output.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/little_endian.h"
#include "pack.h"
#include "pack_system.h"
#include "pe_image.h"

namespace fs = std::filesystem;

namespace {

// Placeholders whose value is an absolute path: a spec must begin with one of them (or with an
// absolute path), or the launcher would unpack below whatever folder it was started from.
const char *const absolutePlaceholders[] = {"TEMP", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR", "HOME", "CACHE_DIR"};

// Only the text up to the first '}' counts: "{temp}\app" gives the name "temp", which is compared
// as "TEMP", so case does not matter. An unclosed brace, "{}" or a placeholder further on in the
// spec does not match.
bool startsWithAbsolutePlaceholder(const std::string &spec) {
  if (spec.empty() || spec[0] != '{') return false;
  const size_t close = spec.find('}');
  if (close == std::string::npos) return false;
  std::string name = spec.substr(1, close - 1);
  // toupper takes only unsigned char values and EOF, and a byte of UTF-8 text can be negative as a
  // char.
  for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const char *known : absolutePlaceholders) {
    if (name == known) return true;
  }
  return false;
}

// Fields of the PE headers, as offsets from "PE\0\0": the COFF characteristics, and the optional
// header's subsystem (at the same place in PE32 and PE32+).
constexpr size_t peCharacteristicsOffset = 4 + 18;
constexpr size_t peSubsystemOffset = 4 + 20 + 68;
constexpr uint16_t imageFileDll = 0x2000;
constexpr uint16_t subsystemGui = 2, subsystemConsole = 3;

constexpr uint16_t elfExecutable = 2, elfShared = 3;
constexpr uint32_t elfInterpreterSegment = 3, elfDynamicSegment = 2;
constexpr uint64_t elfFlags1 = 0x6ffffffb, elfFlag1Pie = 0x08000000;

// What an ELF file's headers tell of how it starts.
struct ElfLayout {
  bool read = false;  // the headers, program headers and dynamic segment lay in the bytes
  uint16_t type = 0;
  bool interpreter = false, pie = false;
  uint64_t needed = 0;  // the file's first bytes that hold them all
};

uint64_t readLittle(const std::vector<unsigned char> &bytes, uint64_t at, unsigned width) {
  return littleEndianAt(bytes.data() + at, width);
}

// Reads what head (a file's first bytes) holds of a little-endian ELF file's layout; *layout says
// how many bytes it needs when they are more.
void readElfLayout(const std::vector<unsigned char> &head, ElfLayout *layout) {
  *layout = ElfLayout();
  if (head.size() < 64 || head[5] != 1 || (head[4] != 1 && head[4] != 2)) return;
  const bool wide = head[4] == 2;
  const unsigned word = wide ? 8 : 4;
  layout->type = readU16(head, 16);
  const uint64_t table = readLittle(head, wide ? 32 : 28, word);
  const uint16_t entrySize = readU16(head, wide ? 54 : 42);
  const uint16_t count = readU16(head, wide ? 56 : 44);
  if (entrySize < (wide ? 56 : 32) || table > firstContentMax) return;
  layout->needed = table + static_cast<uint64_t>(entrySize) * count;
  if (!fitsIn(head, table, static_cast<uint64_t>(entrySize) * count)) return;
  uint64_t dynamicAt = 0, dynamicSize = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t entry = table + static_cast<uint64_t>(i) * entrySize;
    const uint32_t type = readU32(head, entry);
    if (type == elfInterpreterSegment) layout->interpreter = true;
    if (type == elfDynamicSegment) {
      dynamicAt = readLittle(head, entry + (wide ? 8 : 4), word);
      dynamicSize = readLittle(head, entry + (wide ? 32 : 16), word);
    }
  }
  if (dynamicSize != 0) {
    if (dynamicAt > firstContentMax || dynamicSize > firstContentMax) return;
    layout->needed = std::max(layout->needed, dynamicAt + dynamicSize);
    if (!fitsIn(head, dynamicAt, dynamicSize)) return;
    for (uint64_t at = dynamicAt; at + 2 * word <= dynamicAt + dynamicSize; at += 2 * word) {
      const uint64_t tag = readLittle(head, at, word);
      if (tag == 0) break;
      if (tag == elfFlags1 && (readLittle(head, at + word, word) & elfFlag1Pie)) layout->pie = true;
    }
  }
  layout->read = true;
}

// Compares ranges instead of calling isalpha, whose answer depends on the locale; a drive letter
// is plain ASCII.
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Always returns false, so a check can set its message and leave in one statement.
bool fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

}  // namespace

// StubSystem::none is judged by the same rules as Linux, since only windows is told apart.
bool checkTargetSpecFor(const std::string &spec, StubSystem system, std::string *reason) {
  // Must stay first: it gives the empty spec its own message, and spec[0] below relies on there
  // being a character.
  if (spec.empty()) return fail(reason, "it is empty; a launcher needs a folder to unpack into");
  if (!checkTargetSpec(spec, reason)) return false;
  const bool windows = system == StubSystem::windows;
  if (windows && spec.find('/') != std::string::npos) {
    return fail(reason, "a Windows launcher's folders are separated by '\\', not '/'");
  }
  if (!windows && spec.find('\\') != std::string::npos) {
    return fail(reason, "a Linux launcher's folders are separated by '/'; '\\' would be part of a folder's name");
  }
  // "C:\app" and "\\server\share" count as absolute. "C:app" does not, because Windows resolves it
  // against the current folder of that drive.
  const bool absolute = windows ? (spec.size() >= 3 && isAsciiLetter(spec[0]) && spec[1] == ':' && spec[2] == '\\') ||
                                      spec.compare(0, 2, "\\\\") == 0
                                : spec[0] == '/';
  if (!absolute && !startsWithAbsolutePlaceholder(spec)) {
    return fail(reason, std::string("it is relative, so the launcher would unpack below the folder it is started "
                                    "from; begin it with {CACHE_DIR}, {TEMP}, {HOME}, {PROGRAM_DIR} or ") +
                            (windows ? "a drive such as C:\\" : "'/'"));
  }
  return true;
}

uint64_t mainProgramBytesNeeded(StubSystem system, const std::vector<unsigned char> &head) {
  if (system != StubSystem::linuxElf) return head.size();
  ElfLayout layout;
  readElfLayout(head, &layout);
  return std::max<uint64_t>(layout.needed, head.size());
}

bool checkMainProgram(StubSystem system, const std::string &name, const std::vector<unsigned char> &head,
                      std::string *error) {
  const auto startsWith = [&](const char *text, size_t length) {
    return head.size() >= length && memcmp(head.data(), text, length) == 0;
  };
  const std::string shown = "the main program '" + name + "' ";
  if (system == StubSystem::windows) {
    if (!looksLikePeImage(head)) {
      return fail(error, shown + "is not a Windows program (no PE image), which a Windows launcher cannot start");
    }
    const uint32_t pe = readU32(head, 0x3C);
    if (!fitsIn(head, pe, peSubsystemOffset + 2)) {
      return fail(error, shown + "is not a Windows program (its headers end early), which a Windows launcher cannot "
                         "start");
    }
    if (readU16(head, pe + peCharacteristicsOffset) & imageFileDll) {
      return fail(error, shown + "is a DLL, not a program, which a Windows launcher cannot start");
    }
    const uint16_t subsystem = readU16(head, pe + peSubsystemOffset);
    if (subsystem != subsystemGui && subsystem != subsystemConsole) {
      return fail(error, shown + "is neither a GUI nor a console program (subsystem " + std::to_string(subsystem) +
                         "), which a Windows launcher cannot start");
    }
    return true;
  }
  if (system == StubSystem::linuxElf) {
    if (startsWith("#!", 2)) return true;
    if (!startsWith("\x7F" "ELF", 4)) {
      return fail(error, shown + "is neither an ELF program nor a script beginning with '#!', which a Linux launcher "
                         "cannot start");
    }
    ElfLayout layout;
    readElfLayout(head, &layout);
    // Only a little-endian file whose headers were read is judged; the system judges the rest.
    if (!layout.read) return true;
    if (layout.type != elfExecutable && layout.type != elfShared) {
      return fail(error, shown + "is an ELF file of type " + std::to_string(layout.type) +
                         ", not a program, which a Linux launcher cannot start");
    }
    // A position-independent program has an interpreter, or (static-pie) says so in its flags.
    if (layout.type == elfShared && !layout.interpreter && !layout.pie) {
      return fail(error, shown + "is a shared library, not a program, which a Linux launcher cannot start");
    }
    return true;
  }
  return true;
}

bool checkOutputPath(const fs::path &output, std::string *error) {
  std::error_code code;
  const std::string shown = "-o '" + output.u8string() + "'";
  if (fs::is_directory(output, code)) return fail(error, shown + ": is a folder; name the file to write");
  const fs::path parent = output.parent_path();
  // A bare file name such as "app.exe" has an empty parent, meaning the current folder, so there
  // is nothing to look up.
  if (!parent.empty()) {
    const fs::file_status status = fs::status(parent, code);
    if (!fs::exists(status)) return fail(error, shown + ": the folder '" + parent.u8string() + "' does not exist");
    if (!fs::is_directory(status)) return fail(error, shown + ": '" + parent.u8string() + "' is not a folder");
  }
  return true;
}

bool checkOutputIsNoInput(const fs::path &output, const std::vector<NamedInput> &inputs, const fs::path &appDir,
                          std::string *error) {
  const std::string shown = "-o '" + output.u8string() + "'";
  std::error_code code;
  if (!appDir.empty()) {
    const fs::path folder = fs::canonical(appDir, code);
    const fs::path target = fs::weakly_canonical(fs::absolute(output, code), code);
    if (!folder.empty() && !code) {
      const auto mismatch = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
      if (mismatch.first == folder.end()) {
        return fail(error, shown + ": lies inside the application folder '" + appDir.u8string() +
                               "', whose files are the input; write it elsewhere");
      }
    }
  }
  FileIdentity written;
  // An output that is not there yet is no input's file.
  if (!fileIdentity(output, &written)) return true;
  for (const NamedInput &input : inputs) {
    FileIdentity read;
    if (fileIdentity(input.path, &read) && read.volume == written.volume && read.file == written.file) {
      return fail(error, shown + ": is the same file as " + input.shown + ", which it would replace; name another output");
    }
  }
  return true;
}
