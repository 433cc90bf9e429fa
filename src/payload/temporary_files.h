// The names a file is written under before it replaces the old one whole, and clearing away those
// that a killed launcher left behind.
#pragma once

#include <cstdint>

#include "common/run_paths.h"
#include "payload/temporary_names.h"

// Room for a file's path with its temporary name in place of its own (a numbered one included).
constexpr uint32_t temporaryPathCapacity = pathCapacity + 32;

// Writes into out (temporaryPathCapacity units) the temporary path beside path under which this
// process writes a new file: "~unpack.<process id>.tmp" in path's folder.
void composeTemporaryPath(const char16_t *path, char16_t *out);

// The same with a number of the caller's choice, for a launcher that writes several files of one
// folder at once: "~unpack.<process id>.<number>.tmp".
void composeNumberedTemporaryPath(const char16_t *path, uint32_t number, char16_t *out);

// Deletes the temporaries that launchers no longer running left in path's folder (not in the
// folders below it), once per folder and run. Called before this launcher writes its own there.
void removeLeftoverTemporariesBeside(const char16_t *path);
