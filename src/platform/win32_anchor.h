// Windows: the anchored target folder, and paths below it.
#pragma once

#include <windows.h>

#include "platform/platform.h"

// The folder anchorDirectory checked, known by its path as given (separators as backslashes, no
// trailing one but a root's). The folders of its way stay held while it is anchored, so that path
// keeps naming them.
struct FolderAnchor {
  wchar_t *path;
  size_t length;
};

// Reads the attributes (FILE_ATTRIBUTE_...) and reparse tag of an open file or folder; false when
// they cannot be read. Where only those are wanted: GetFileInformationByHandle also asks for the
// volume's serial number, which under Wine costs several times what opening the file does.
bool readAttributeTag(HANDLE file, FILE_ATTRIBUTE_TAG_INFO *tag);

// True when path (trailing separators aside) is the anchored folder's own path.
bool isAnchorPath(AnchoredFolder folder, const wchar_t *path);

// Returns true when path is the anchored folder itself (allowSelf) or lies below it, and no folder
// between the anchored folder and path's last component is a junction or symbolic link (any
// reparse point); false otherwise (also when folder is null), with ERROR_CANT_ACCESS_FILE as the
// last error for a reparse point and ERROR_ACCESS_DENIED for a path outside the anchored folder.
bool isReachedFromAnchor(AnchoredFolder folder, const wchar_t *path, bool allowSelf);
