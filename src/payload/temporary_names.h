// The names files are written under before they replace the old ones: "~unpack.<process id>.tmp",
// or "~unpack.<process id>.<number>.tmp" where one launcher writes several files of a folder at once.
// Shared with the packer, which keeps an application's own files from carrying such a name.
#pragma once

#include <cstdint>

constexpr char16_t temporaryPrefix[] = u"~unpack.";
constexpr char16_t temporarySuffix[] = u".tmp";

// The file in a version folder that names the application it belongs to (payload/version_folders.h);
// in the launcher's own "~unpack." names, which the packer keeps from an application's top folder.
constexpr char16_t versionMarkName[] = u"~unpack.mark";

// Returns true when name (one path component) is a temporary name of any launcher.
bool isTemporaryName(const char16_t *name);

// Returns true when name is a temporary name, with the id of the process that wrote it in *processId.
bool readTemporaryName(const char16_t *name, uint64_t *processId);
