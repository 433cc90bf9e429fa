// The folder a launcher's target spec expands to for the user running the packer, read by the
// launcher's own rules (pathspec/expand.cpp), so --info can say where an application lives.
#include <cctype>
#include <system_error>

#include "inspect_launcher.h"
#include "pack_system.h"
#include "platform/posix_text.h"

namespace fs = std::filesystem;

namespace {

std::string upperAscii(std::string text) {
  for (char &c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string utf8Of(const char16_t *text) {
  std::string out;
  utf16ToUtf8(text, &out);
  return out;
}

void trimSeparators(std::string *text, char separator) {
  while (!text->empty() && text->back() == separator) text->pop_back();
}

// Appends the value of placeholder name (upper case); false with *note saying why it has none here.
bool appendValue(const InspectedFile &file, const std::string &name, char separator, std::string *out,
                 std::string *perStart, std::string *note) {
  const LauncherRegion &region = file.region;
  if (name == "CACHE_DIR" || name == "HOME" || name == "TEMP") {
    const UserFolder folder = name == "CACHE_DIR" ? UserFolder::cache : name == "HOME" ? UserFolder::home : UserFolder::temp;
    std::string value;
    if (!userFolderPath(folder, &value)) {
      *note = "{" + name + "} names no folder for this user here, so the launcher would not start";
      return false;
    }
    trimSeparators(&value, separator);
    *out += value;
    return true;
  }
  if (name == "COMPANY") *out += utf8Of(region.company);
  if (name == "PRODUCT") *out += utf8Of(region.product);
  if (name == "VERSION" || name == "FILE_VERSION" || name == "PRODUCT_VERSION") *out += utf8Of(region.version);
  if (name == "PROGRAM" || name == "PROGRAM_BASE" || name == "PROGRAM_DIR") {
    std::error_code code;
    std::string program = fs::weakly_canonical(fs::u8path(file.path), code).u8string();
    if (code) program = fs::absolute(fs::u8path(file.path), code).u8string();
    if (name == "PROGRAM_BASE" && program.size() > 4 && upperAscii(program.substr(program.size() - 4)) == ".EXE") {
      program.resize(program.size() - 4);
    }
    if (name == "PROGRAM_DIR") program = program.substr(0, program.rfind(separator));
    *out += program;
  }
  if (name == "PID" || name == "RANDOM" || name == "TIME" || name == "TIME_US") {
    *out += "{" + name + "}";
    if (perStart->empty()) *perStart = "{" + name + "}";
  }
  const std::string known = ",COMPANY,PRODUCT,VERSION,FILE_VERSION,PRODUCT_VERSION,PROGRAM,PROGRAM_BASE,PROGRAM_DIR,PID,"
                            "RANDOM,TIME,TIME_US,";
  if (known.find("," + name + ",") == std::string::npos) {
    *note = "the spec names the unknown placeholder {" + name + "}, so the launcher would not start";
    return false;
  }
  return true;
}

}  // namespace

void expandTargetHere(const InspectedFile &file, std::string *folder, std::string *note) {
  folder->clear();
  note->clear();
  if (!file.isImage) {
    *note = "a block alone carries no target spec";
    return;
  }
  if (file.windows != systemIsWindows()) {
    *note = std::string(file.windows ? "a Windows launcher inspected on Linux" : "a Linux launcher inspected on Windows") +
            ": its folder is known only on the system it runs on";
    return;
  }
  const char separator = file.windows ? '\\' : '/';
  const std::string spec = utf8Of(file.region.targetSpec);
  std::string out, name, perStart;
  bool open = false;
  // As the launcher reads a spec: a second '{' starts the name afresh, names ignore letter case,
  // and a placeholder still open at the end is dropped.
  for (const char c : spec) {
    if (c == '{') {
      open = true;
      name.clear();
    } else if (c == '}') {
      if (!open || !appendValue(file, upperAscii(name), separator, &out, &perStart, note)) {
        if (note->empty()) *note = "the spec does not expand";
        return;
      }
      open = false;
    } else if (open) {
      name.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  if (!note->empty()) return;
  *folder = out;
  if (!perStart.empty()) *note = "it changes with every start: " + perStart + " is the start's own";
}
