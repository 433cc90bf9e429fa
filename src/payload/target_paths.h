// Where an entry goes: the one rule both ways of unpacking, and the warm check, compose paths by.
#pragma once

// Writes targetDirectory, the system's separator and name (its backslashes made the system's
// separator) into path (pathCapacity units); false when that does not fit, path then undefined.
bool composeTargetPath(char16_t *path, const char16_t *name);
