// Checks of the packer's inputs against the system the finished launcher runs on, made before
// anything is packed, so a mistake costs no time and leaves no output.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "pack.h"
#include "pack_system.h"
#include "pe_image.h"

namespace fs = std::filesystem;

namespace {

// Placeholders whose value is an absolute path: a spec must begin with one of them (or with an
// absolute path), or the launcher would unpack below whatever folder it was started from.
const char *const absolutePlaceholders[] = {"TEMP", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR", "HOME", "CACHE_DIR"};

bool startsWithAbsolutePlaceholder(const std::string &spec) {
  if (spec.empty() || spec[0] != '{') return false;
  const size_t close = spec.find('}');
  if (close == std::string::npos) return false;
  std::string name = spec.substr(1, close - 1);
  for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const char *known : absolutePlaceholders) {
    if (name == known) return true;
  }
  return false;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

}  // namespace

bool checkTargetSpecFor(const std::string &spec, StubSystem system, std::string *reason) {
  if (spec.empty()) return fail(reason, "it is empty; a launcher needs a folder to unpack into");
  if (!checkTargetSpec(spec, reason)) return false;
  const bool windows = system == StubSystem::windows;
  if (windows && spec.find('/') != std::string::npos) {
    return fail(reason, "a Windows launcher's folders are separated by '\\', not '/'");
  }
  if (!windows && spec.find('\\') != std::string::npos) {
    return fail(reason, "a Linux launcher's folders are separated by '/'; '\\' would be part of a folder's name");
  }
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

bool checkMainProgram(StubSystem system, const std::string &name, const std::vector<unsigned char> &head,
                      std::string *error) {
  const auto startsWith = [&](const char *text, size_t length) {
    return head.size() >= length && memcmp(head.data(), text, length) == 0;
  };
  if (system == StubSystem::windows) {
    if (!looksLikePeImage(head)) {
      return fail(error, "the main program '" + name + "' is not a Windows program (no PE image), which a Windows "
                         "launcher cannot start");
    }
    return true;
  }
  if (system == StubSystem::linuxElf) {
    if (startsWith("\x7F" "ELF", 4) || startsWith("#!", 2)) return true;
    return fail(error, "the main program '" + name + "' is neither an ELF program nor a script beginning with '#!', "
                       "which a Linux launcher cannot start");
  }
  return true;
}

bool checkOutputPath(const fs::path &output, std::string *error) {
  std::error_code code;
  const std::string shown = "-o '" + output.u8string() + "'";
  if (fs::is_directory(output, code)) return fail(error, shown + ": is a folder; name the file to write");
  const fs::path parent = output.parent_path();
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
