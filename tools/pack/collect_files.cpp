// Walking the application folder: which files become records, under which names, in which order.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include "pack.h"
#include "pack_system.h"
#include "payload/safe_entry_names.h"
#include "payload/table_of_contents.h"
#include "payload/temporary_names.h"
#include "platform/posix_text.h"

namespace fs = std::filesystem;

namespace {

struct Walk {
  fs::path root;                   // canonical application folder
  std::set<fs::path> skipped;      // canonical paths never packed (the block being written)
  std::vector<fs::path> ancestors; // canonical folders on the way down, to refuse link loops
  std::vector<PackEntry> *entries;
  std::string *error;
  const std::vector<std::string> *excludes;  // --exclude patterns
  bool keepLinks;          // links that stay inside by their text become links' records
  std::u16string mainName; // the --main name as stored: the program started is always a file
  size_t copiedLinks = 0;  // links inside the folder stored as copies of what they lead to
};

// Compares whole components, not text, so /srv/app holds /srv/app/x but not /srv/application. Both
// paths must be canonical, since a ".." would be compared as an ordinary component. The root
// counts as inside itself.
bool isInside(const fs::path &root, const fs::path &path) {
  auto rootPart = root.begin();
  auto pathPart = path.begin();
  for (; rootPart != root.end(); ++rootPart, ++pathPart) {
    if (pathPart == path.end() || *rootPart != *pathPart) return false;
  }
  return true;
}

// Returns false in every case, so that a caller can record the reason and leave in one statement.
bool fail(Walk &walk, const std::string &text) {
  *walk.error = text;
  return false;
}

// Appends one component to a record name; refuses what the launcher would read differently.
bool appendComponent(Walk &walk, const std::u16string &prefix, const std::string &displayPrefix,
                     const fs::path &component, std::u16string *name, std::string *displayName) {
  const std::string narrow = component.u8string();
  *displayName = displayPrefix.empty() ? narrow : displayPrefix + "/" + narrow;
  std::u16string wide;
  if (!utf8ToUtf16(narrow.c_str(), &wide)) return fail(walk, "the name of '" + *displayName + "' is not valid UTF-8");
  // A Linux file name may hold a backslash: a file "a\b" would come out as file b in folder a.
  if (wide.find(u'\\') != std::u16string::npos) {
    return fail(walk, "the name of '" + *displayName + "' contains a backslash, which separates folders on Windows");
  }
  *name = prefix.empty() ? wide : prefix + u'\\' + wide;
  // The limit is for the whole name with its folders, not for one component, and a character
  // beyond U+FFFF counts as two units.
  if (name->size() > maxNameUnits) {
    return fail(walk, "the name of '" + *displayName + "' is " + std::to_string(name->size()) +
                          " UTF-16 units long; at most " + std::to_string(maxNameUnits) + " are allowed");
  }
  return true;
}

// Keeps the link at path (named name) as a link when its text leads inside by the launcher's own
// rule; false when it is to be stored as a copy, as a link read through another one always is
// (its text means something else where the copy lies).
bool keepLink(Walk &walk, const fs::path &path, const std::u16string &name, const std::string &displayName,
              bool throughLink) {
  if (!walk.keepLinks || throughLink || name == walk.mainName) return false;
  std::error_code code;
  const fs::path text = fs::read_symlink(path, code);
  if (code) return false;
  std::u16string wide;
  systemBytesToText(text.u8string().c_str(), &wide);
  if (wide.size() > linkTextUnitsMax || !isSafeLinkText(name.c_str(), wide.c_str())) return false;
  PackEntry entry{path, name, displayName, 2 * wide.size(), 0, true, {}};
  for (char16_t unit : wide) {
    entry.linkText.push_back(static_cast<unsigned char>(unit & 0xFF));
    entry.linkText.push_back(static_cast<unsigned char>(unit >> 8));
  }
  walk.entries->push_back(entry);
  return true;
}

bool walkFolder(Walk &walk, const fs::path &folder, const std::u16string &prefix, const std::string &displayPrefix,
                bool throughLink) {
  std::error_code code;
  const fs::path canonicalFolder = fs::canonical(folder, code);
  if (code) return fail(walk, "cannot read the folder '" + folder.u8string() + "': " + code.message());
  if (std::find(walk.ancestors.begin(), walk.ancestors.end(), canonicalFolder) != walk.ancestors.end()) {
    return fail(walk, "the symbolic link '" + displayPrefix + "' leads back into a folder above it");
  }
  walk.ancestors.push_back(canonicalFolder);

  fs::directory_iterator it(folder, code);
  if (code) return fail(walk, "cannot read the folder '" + folder.u8string() + "': " + code.message());
  for (const fs::directory_iterator end; it != end; it.increment(code)) {
    const fs::path path = it->path();
    std::u16string name;
    std::string displayName;
    if (!appendComponent(walk, prefix, displayPrefix, path.filename(), &name, &displayName)) return false;
    // Left out before it is looked at: an excluded link is neither followed nor refused.
    if (!walk.excludes->empty() && !excludingPattern(name, *walk.excludes).empty()) continue;

    const fs::file_status linkStatus = fs::symlink_status(path, code);
    if (code) return fail(walk, "cannot read '" + displayName + "': " + code.message());
    fs::path target = path;
    if (fs::is_symlink(linkStatus)) {
      target = fs::canonical(path, code);
      if (code) return fail(walk, "the symbolic link '" + displayName + "' leads nowhere");
      if (!isInside(walk.root, target)) {
        return fail(walk, "the symbolic link '" + displayName + "' leads out of the application folder");
      }
      if (keepLink(walk, path, name, displayName, throughLink)) continue;
      ++walk.copiedLinks;
    }
    const fs::file_status status = fs::status(target, code);
    if (code) return fail(walk, "cannot read '" + displayName + "': " + code.message());
    if (fs::is_directory(status)) {
      if (!walkFolder(walk, target, name, displayName, throughLink || target != path)) return false;
    } else if (fs::is_regular_file(status)) {
      if (walk.skipped.count(fs::weakly_canonical(target, code)) != 0) continue;
      const uint64_t size = fs::file_size(target, code);
      if (code) return fail(walk, "cannot read '" + displayName + "': " + code.message());
      // Found now rather than after minutes of compressing the files before it.
      FILE *probe = openFile(target, "rb");
      if (probe == nullptr) return fail(walk, "cannot read '" + displayName + "': " + strerror(errno));
      fclose(probe);
      walk.entries->push_back(PackEntry{target, name, displayName, size, 0, false, {}});
    } else {
      return fail(walk, "'" + displayName + "' is not a regular file or folder");
    }
  }
  if (code) return fail(walk, "cannot read the folder '" + folder.u8string() + "': " + code.message());
  walk.ancestors.pop_back();
  return true;
}

// Folds ASCII letters only, so "App.EXE" matches. A bare ".exe" matches too.
bool endsWithExe(const std::u16string &name) {
  if (name.size() < 4) return false;
  std::u16string tail = name.substr(name.size() - 4);
  for (char16_t &unit : tail) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  return tail == u".exe";
}

// Windows compares names by upper-casing each UTF-16 unit alone.
std::u16string foldCase(const std::u16string &name) {
  std::u16string folded = name;
  for (char16_t &unit : folded) {
    // Each unit is replaced by exactly one unit, so a backslash stands at the same index in the
    // folded name as in the original. Surrogate halves stay as they are.
    if (unit >= u'a' && unit <= u'z') {
      unit = static_cast<char16_t>(unit - u'a' + u'A');
    } else if (unit >= 0x80 && (unit < 0xD800 || unit > 0xDFFF)) {
      unit = upperCaseUnit(unit);
    }
  }
  return folded;
}

// The first count folders of a display name ("a/b/c.txt", 2: "a/b").
std::string leadingFolders(const std::string &displayName, size_t count) {
  // For "a/b/c.txt" and 2, the first search starts at 0 and finds 1, the second starts at 2 and
  // finds 3, and the first three characters are "a/b". The name must hold at least count slashes.
  size_t end = 0;
  for (size_t i = 0; i < count; ++i) end = displayName.find('/', end + (i == 0 ? 0 : 1));
  return displayName.substr(0, end);
}

// The --main path as a block stores names: backslashes, no leading ".\"; false when not UTF-8.
bool mainNameAsStored(const std::string &mainProgram, std::u16string *wanted) {
  if (!utf8ToUtf16(mainProgram.c_str(), wanted)) return false;
  std::replace(wanted->begin(), wanted->end(), u'/', u'\\');
  while (wanted->size() > 2 && wanted->compare(0, 2, u".\\") == 0) wanted->erase(0, 2);
  return true;
}

// The reason Windows cannot give a file the name part, or empty when it can.
std::string windowsRefusal(const std::u16string &part) {
  for (const char16_t unit : part) {
    if (unit < 0x20) return "holds a control character";
    if (std::u16string(u"<>:\"|?*").find(unit) != std::u16string::npos) {
      return std::string("holds '") + static_cast<char>(unit) + "', which Windows does not allow in a name (<>:\"|?*)";
    }
  }
  if (!part.empty() && (part.back() == u'.' || part.back() == u' ')) {
    return "ends with a dot or a space, which Windows drops from a name";
  }
  // Windows takes the part before the first dot, less trailing spaces, for the device of that name.
  std::u16string stem = part.substr(0, part.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  for (char16_t &unit : stem) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  }
  const bool numbered = stem.size() == 4 && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0) &&
                        stem[3] >= u'1' && stem[3] <= u'9';
  if (numbered || stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL") {
    std::string device;
    for (const char16_t unit : stem) device.push_back(static_cast<char>(unit));
    return "is the device " + device + " on Windows (CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9, with any "
           "extension, name devices there)";
  }
  return "";
}

}  // namespace

bool checkNamesWindowsHolds(const std::vector<std::u16string> &names, const std::vector<std::string> &display,
                            StubSystem system, std::string *error) {
  if (system != StubSystem::windows) return true;
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t start = 0; start <= names[i].size();) {
      const size_t end = std::min(names[i].find(u'\\', start), names[i].size());
      const std::string reason = windowsRefusal(names[i].substr(start, end - start));
      if (!reason.empty()) {
        *error = "the name of '" + display[i] + "' " + reason + ", so a Windows launcher could never write the file";
        return false;
      }
      start = end + 1;
    }
  }
  return true;
}

// names and display run in parallel: one index means one file in both. Reserved names are refused
// for every system, clashes of case only for Windows.
bool checkNamesForUnpacking(const std::vector<std::u16string> &names, const std::vector<std::string> &display,
                            StubSystem system, std::string *error) {
  std::map<std::u16string, std::string> files;    // folded name -> display name
  std::map<std::u16string, std::string> folders;  // folded folder -> display name
  for (size_t i = 0; i < names.size(); ++i) {
    const std::u16string &name = names[i];
    const size_t cut = name.rfind(u'\\');
    const std::u16string leaf = cut == std::u16string::npos ? name : name.substr(cut + 1);
    if (isTemporaryName(leaf.c_str())) {
      *error = "the name of '" + display[i] +
               "' has the form of the launcher's own temporary files (~unpack.<digits>.tmp, ~unpack.<digits>.<digits>.tmp), which it deletes";
      return false;
    }
    // The launcher's own mark of a version folder is never an application's file, on any system.
    const std::u16string folded = foldCase(name);
    // The whole record name is compared here, folders included, unlike the test above, which takes
    // the last component alone.
    if (folded == foldCase(versionMarkName)) {
      *error = "the name of '" + display[i] +
               "' is the one the launcher gives the file that marks a folder as a version of the application";
      return false;
    }
    // Only Windows takes two names that differ in case for one file; a Linux launcher (and a
    // block, which may yet go into either) keeps them apart.
    if (system != StubSystem::windows) continue;
    // emplace keeps the entry already there, so on a clash file.first still gives the earlier
    // file's spelling for the message.
    const auto file = files.emplace(folded, display[i]);
    if (!file.second) {
      *error = "'" + file.first->second + "' and '" + display[i] +
               "' would be one file on Windows (their names differ only in case)";
      return false;
    }
    size_t depth = 0;
    // Each backslash ends one folder: BIN\LIB\A.DLL adds BIN with depth 1 and BIN\LIB with depth
    // 2. Folders that differ only in case are no error, as their files simply share one folder.
    for (size_t at = folded.find(u'\\'); at != std::u16string::npos; at = folded.find(u'\\', at + 1)) {
      folders.emplace(folded.substr(0, at), leadingFolders(display[i], ++depth));
    }
  }
  // Runs after all names are in, so that a file "Data" and a folder "data" are found whichever
  // came first.
  for (const auto &file : files) {
    const auto folder = folders.find(file.first);
    if (folder != folders.end()) {
      *error = "the file '" + file.second + "' and the folder '" + folder->second +
               "' would have one name on Windows (their names differ only in case)";
      return false;
    }
  }
  return true;
}

bool collectEntries(const PackOptions &options, std::vector<PackEntry> *entries, std::string *error,
                    std::string *note) {
  std::error_code code;
  const fs::file_status status = fs::status(options.appDir, code);
  if (code || !fs::exists(status)) {
    *error = "the application folder '" + options.appDir.u8string() + "' does not exist";
    return false;
  }
  if (!fs::is_directory(status)) {
    *error = "'" + options.appDir.u8string() + "' is not a folder";
    return false;
  }
  Walk walk{fs::canonical(options.appDir, code), {}, {}, entries, error, &options.excludes,
            options.system != StubSystem::windows, {}};
  if (code) return fail(walk, "cannot read the folder '" + options.appDir.u8string() + "': " + code.message());
  std::u16string wanted;
  if (!options.mainProgram.empty() && !mainNameAsStored(options.mainProgram, &wanted)) {
    return fail(walk, "the --main name is not valid UTF-8");
  }
  if (!options.mainProgram.empty()) {
    const std::string excluding = excludingPattern(wanted, options.excludes);
    if (!excluding.empty()) {
      return fail(walk, "--exclude '" + excluding + "' leaves out the main program '" + options.mainProgram +
                            "', which cannot be excluded");
    }
  }
  // A block written into the folder it packs must not end up inside the next block.
  walk.skipped.insert(fs::weakly_canonical(options.output, code));
  walk.mainName = wanted;
  entries->clear();
  if (!walkFolder(walk, options.appDir, u"", "", false)) return false;
  if (note != nullptr && options.system == StubSystem::windows && walk.copiedLinks > 0) {
    *note = std::to_string(walk.copiedLinks) +
            " symbolic links inside the folder are stored as copies of what they lead to: a Windows launcher makes no links";
  }
  if (entries->empty()) {
    return fail(walk, "the application folder '" + options.appDir.u8string() + "' holds no files (folders alone are not packed)");
  }
  std::vector<std::u16string> names;
  std::vector<std::string> display;
  for (const PackEntry &entry : *entries) {
    names.push_back(entry.name);
    display.push_back(entry.displayName);
  }
  if (!checkNamesWindowsHolds(names, display, options.system, error) ||
      !checkNamesForUnpacking(names, display, options.system, error)) {
    return false;
  }

  std::sort(entries->begin(), entries->end(),
            [](const PackEntry &a, const PackEntry &b) { return a.name < b.name; });

  size_t mainIndex = entries->size();
  if (!options.mainProgram.empty()) {

    // As the launcher's system finds a file: ignoring case on Windows (where no two names differ
    // only in case, as checked above).
    const bool folded = options.system == StubSystem::windows;
    for (size_t i = 0; i < entries->size(); ++i) {
      if ((*entries)[i].name == wanted || (folded && foldCase((*entries)[i].name) == foldCase(wanted))) mainIndex = i;
    }
    if (mainIndex == entries->size()) {
      return fail(walk, "the main program '" + options.mainProgram + "' is not a file in '" +
                            options.appDir.u8string() + "'");
    }
  } else if (options.system == StubSystem::linuxElf) {
    return fail(walk, "no main program: a Linux launcher's main program has no telling name; name it with --main");
  } else {
    size_t found = 0;
    for (size_t i = 0; i < entries->size(); ++i) {
      const std::u16string &name = (*entries)[i].name;
      if (name.find(u'\\') == std::u16string::npos && endsWithExe(name)) {
        mainIndex = i;
        ++found;
      }
    }
    if (found != 1) {
      return fail(walk, "no main program: '" + options.appDir.u8string() + "' has " + std::to_string(found) +
                            " .exe files at its top; name one with --main");
    }
  }
  // The program started is a file, also where it was found as a link of its own.
  PackEntry &main = (*entries)[mainIndex];
  if (main.link) {
    main.link = false;
    main.linkText.clear();
    main.size = fs::file_size(main.source, code);
    if (code) return fail(walk, "cannot read '" + main.displayName + "': " + code.message());
  }
  std::rotate(entries->begin(), entries->begin() + static_cast<std::ptrdiff_t>(mainIndex),
              entries->begin() + static_cast<std::ptrdiff_t>(mainIndex) + 1);
  return true;
}
