// The execution level a Windows program's manifest asks for (requestedExecutionLevel), read from
// a main program and written into a launcher's manifest: a launcher that asks for less than its
// child needs cannot start it (CreateProcess fails with ERROR_ELEVATION_REQUIRED).
#pragma once

#include <string>

#include "le_bytes.h"

// The levels a manifest may ask for.
bool isExecutionLevel(const std::string &level);

// Sets *level and *uiAccess to the attributes of the requestedExecutionLevel element of manifest
// (UTF-8 XML; comments skipped); an attribute that is absent leaves its text empty. False when
// the manifest has no such element.
bool readExecutionLevel(const Bytes &manifest, std::string *level, std::string *uiAccess);

// Sets the level and, when uiAccess is not empty, the uiAccess attribute of the manifest's
// requestedExecutionLevel element, the rest of the manifest kept byte for byte; false with the
// reason in *reason when it has no such element or the element no level attribute.
bool writeExecutionLevel(Bytes *manifest, const std::string &level, const std::string &uiAccess, std::string *reason);
