// The names a file is written under before it replaces the old one whole, and clearing away those
// that a killed launcher left behind.
#pragma once

#include <cstdint>

#include "common/run_paths.h"

// Room for a file's path with its temporary name in place of its own (a numbered one included).
constexpr uint32_t temporaryPathCapacity = pathCapacity + 32;

// Writes into out (temporaryPathCapacity units) the temporary path beside path under which this
// process writes a new file: "~unpack.<process id>.tmp" in path's folder.
void composeTemporaryPath(const char16_t *path, char16_t *out);

// The same with a number of the caller's choice, for a launcher that writes several files of one
// folder at once: "~unpack.<process id>.<number>.tmp".
void composeNumberedTemporaryPath(const char16_t *path, uint32_t number, char16_t *out);

// Returns true when name (one path component) is a temporary name of any launcher.
bool isTemporaryName(const char16_t *name);

// Deletes every file with a temporary name in directory and the folders below it (links are not
// followed). Only a launcher that holds the folder's lock may call it: unlocked, the name might be
// another launcher's file in progress.
void removeLeftoverTemporaries(const char16_t *directory);
