// Windows: the versions of one application side by side in one folder, which of them runs, and
// taking away the ones nothing runs from.
//
// A version folder is in use while some process holds its mark open without delete sharing: the
// launcher opens it before it measures anything, inheritable, so its child keeps it open however
// the launcher ends. A remover asks for delete access to the mark, which the system refuses while
// any such handle is open; while the remover holds that access, a launcher cannot open the mark
// and waits. After the folder is renamed the remover looks again, and renames it back when a
// launcher took the mark in between.
//
// Each sibling is opened as itself (a junction or symbolic link is never followed) and held
// without delete sharing, so no other process can rename or remove it while the remover works
// below it; it is judged by the owner and DACL of that handle, and everything in it is removed
// through handles of its own, links as links.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "platform/platform.h"
#include "platform/win32_anchor.h"
#include "platform/win32_security.h"
#include "platform/win32_text.h"

static HANDLE heldMark = INVALID_HANDLE_VALUE;

// Room for the longest path the launcher names, a separator, a name and the \\?\UNC\ prefix.
static constexpr size_t versionPathCapacity = 4096 + 512;

// dir (trailing separators dropped) joined with name; false when it does not fit.
static bool joinPath(wchar_t *out, const wchar_t *dir, const wchar_t *name) {
  size_t length = wcslen(dir);
  while (length > 3 && (dir[length - 1] == L'\\' || dir[length - 1] == L'/')) --length;
  const size_t nameLength = wcslen(name);
  if (length + 1 + nameLength + 1 > versionPathCapacity) return false;
  wmemcpy(out, dir, length);
  out[length] = L'\\';
  wmemcpy(out + length + 1, name, nameLength + 1);
  return true;
}

// The long-path form of a full path (\\?\C:\..., \\?\UNC\server\...), so no length limit applies
// and no name is reinterpreted; false when it does not fit.
static bool longPathOf(const wchar_t *path, wchar_t *out) {
  const wchar_t *prefix = L"\\\\?\\";
  const wchar_t *rest = path;
  if (wcsncmp(path, L"\\\\?\\", 4) == 0) {
    prefix = L"";
  } else if (path[0] == L'\\' && path[1] == L'\\') {
    prefix = L"\\\\?\\UNC\\";
    rest = path + 2;
  }
  if (wcslen(prefix) + wcslen(rest) + 1 > versionPathCapacity) return false;
  wcscpy(out, prefix);
  wcscat(out, rest);
  for (wchar_t *unit = out + wcslen(prefix); *unit != 0; ++unit) {
    if (*unit == L'/') *unit = L'\\';
  }
  return true;
}

static bool isSameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// The file or folder at path as itself (never what a link points to); INVALID_HANDLE_VALUE on failure.
static HANDLE openItself(const wchar_t *path, DWORD access, DWORD sharing) {
  return CreateFileW(path, access, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

static bool isPlainFile(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  return readAttributeTag(file, &tag) && (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

static bool isFolderAt(const wchar_t *path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// True when entry, opened as name in the folder open as parent, is that entry itself: not a link
// the system followed although it was asked not to (Wine does so, and shows the folder a link
// names), nor anything else the name led to.
static bool isNamedEntry(HANDLE parent, const wchar_t *name, HANDLE entry) {
  wchar_t *paths = static_cast<wchar_t *>(malloc(2 * versionPathCapacity * sizeof(wchar_t)));
  if (paths == nullptr) return false;
  wchar_t *expected = paths, *found = paths + versionPathCapacity;
  const DWORD parentUnits = GetFinalPathNameByHandleW(parent, expected, versionPathCapacity, FILE_NAME_NORMALIZED);
  const DWORD entryUnits = GetFinalPathNameByHandleW(entry, found, versionPathCapacity, FILE_NAME_NORMALIZED);
  bool same = parentUnits > 0 && parentUnits < versionPathCapacity && entryUnits > 0 && entryUnits < versionPathCapacity;
  if (same) {
    wchar_t *joined = static_cast<wchar_t *>(malloc(versionPathCapacity * sizeof(wchar_t)));
    same = joined != nullptr && joinPath(joined, expected, name) && _wcsicmp(joined, found) == 0;
    free(joined);
  }
  free(paths);
  return same;
}

// How long a launcher waits for a remover that is looking at its mark: it holds it only to judge
// and rename the folder.
static constexpr int markWaitRounds = 500;
static constexpr DWORD markWaitMilliseconds = 20;

MarkHold holdFolderMark(AnchoredFolder folder, const char16_t *name) {
  if (heldMark != INVALID_HANDLE_VALUE) return MarkHold::held;
  if (folder == nullptr || folder->path == nullptr) return MarkHold::absent;
  const wchar_t *directory = folder->path;
  static wchar_t path[versionPathCapacity];
  if (!joinPath(path, directory, asWide(name))) return MarkHold::absent;
  // Inheritable: the child keeps the version in use after the launcher has ended.
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE mark = INVALID_HANDLE_VALUE;
  for (int round = 0; round < markWaitRounds; ++round) {
    mark = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (mark != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(markWaitMilliseconds);
  }
  if (mark == INVALID_HANDLE_VALUE) return isFolderAt(directory) ? MarkHold::absent : MarkHold::moved;
  if (!isPlainFile(mark)) {
    CloseHandle(mark);
    return MarkHold::absent;
  }
  // The name must still lead to the file held: a remover may have renamed the folder meanwhile.
  HANDLE named = openItself(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  const bool same = named != INVALID_HANDLE_VALUE && isSameFile(named, mark);
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  if (!same) {
    CloseHandle(mark);
    return MarkHold::moved;
  }
  heldMark = mark;
  return MarkHold::held;
}

MarkHold createFolderMark(AnchoredFolder folder, const char16_t *name, const void *content, uint32_t length) {
  static wchar_t path[versionPathCapacity];
  if (folder == nullptr || folder->path == nullptr || !joinPath(path, folder->path, asWide(name))) return MarkHold::absent;
  // Without delete sharing from the moment it exists: no remover takes the folder while it is new.
  HANDLE mark = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (mark != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    if (!WriteFile(mark, content, length, &written, nullptr) || written != length) {
      FILE_DISPOSITION_INFO disposition = {TRUE};
      CloseHandle(mark);
      HANDLE partial = openItself(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
      if (partial != INVALID_HANDLE_VALUE) {
        SetFileInformationByHandle(partial, FileDispositionInfo, &disposition, sizeof disposition);
        CloseHandle(partial);
      }
      mark = INVALID_HANDLE_VALUE;
    }
  }
  const MarkHold hold = holdFolderMark(folder, name);
  if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
  return hold;
}

// ---- removal ----------------------------------------------------------------------------------

// A removal name: "~unpack.<process id>.<number>.old".
static bool isRemovalName(const wchar_t *name) {
  const size_t length = wcslen(name);
  if (length <= 12 || _wcsnicmp(name, L"~unpack.", 8) != 0 || _wcsicmp(name + length - 4, L".old") != 0) return false;
  for (size_t at = 8; at < length - 4; ++at) {
    if ((name[at] < L'0' || name[at] > L'9') && name[at] != L'.') return false;
  }
  return true;
}

// True when this user or the system owns the folder and its DACL lets nobody else change or add
// anything in it: the rule the target folder itself is held to.
static bool isOwnedAndClosed(HANDLE folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  void *descriptor = readSecurity(folder, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, &dacl);
  if (descriptor == nullptr) return false;
  const bool closed = isTrustedOwner(owner) && judgeDacl(dacl) == OthersMay::nothing;
  free(descriptor);
  return closed;
}

static bool markForDeletion(HANDLE item) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (SetFileInformationByHandle(item, FileDispositionInfo, &disposition, sizeof disposition)) return true;
  // A read-only file gives up its name once it is writable again.
  FILE_BASIC_INFO basic = {};
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(item, &information) || (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return false;
  }
  basic.FileAttributes = (information.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(item, FileBasicInfo, &basic, sizeof basic) &&
         SetFileInformationByHandle(item, FileDispositionInfo, &disposition, sizeof disposition);
}

// A folder this deep below a removed version is left in place: each level holds a handle.
static constexpr int removalDepthMax = 200;

// The names in a folder, read through a handle of it (FILE_LIST_DIRECTORY): a listing by path
// would have to open the folder again, and a folder held without delete sharing refuses that.
struct FolderListing {
  HANDLE folder;
  unsigned char *batch;  // listingBatchSize bytes of FILE_FULL_DIR_INFO records
  DWORD at;              // the next record's offset; listingBatchSize: read the next batch
  bool started;
};

static constexpr DWORD listingBatchSize = 64 * 1024;

static bool openListing(FolderListing *listing, HANDLE folder) {
  listing->folder = folder;
  listing->batch = static_cast<unsigned char *>(malloc(listingBatchSize));
  listing->at = listingBatchSize;
  listing->started = false;
  return listing->batch != nullptr;
}

static void closeListing(FolderListing *listing) { free(listing->batch); }

// Writes the next name (never "." or "..") into name (MAX_PATH units) with its attributes; false at
// the end. A name too long for the buffer is skipped.
static bool nextName(FolderListing *listing, wchar_t *name, DWORD *attributes) {
  for (;;) {
    if (listing->at >= listingBatchSize) {
      const FILE_INFO_BY_HANDLE_CLASS kind = listing->started ? FileFullDirectoryInfo : FileFullDirectoryRestartInfo;
      listing->started = true;
      if (!GetFileInformationByHandleEx(listing->folder, kind, listing->batch, listingBatchSize)) return false;
      listing->at = 0;
    }
    const FILE_FULL_DIR_INFO *record = reinterpret_cast<const FILE_FULL_DIR_INFO *>(listing->batch + listing->at);
    listing->at = record->NextEntryOffset == 0 ? listingBatchSize : listing->at + record->NextEntryOffset;
    const DWORD units = record->FileNameLength / sizeof(wchar_t);
    if (units == 0 || units >= MAX_PATH) continue;
    wmemcpy(name, record->FileName, units);
    name[units] = 0;
    if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
    *attributes = record->FileAttributes;
    return true;
  }
}

// Empties the folder at path (long form), open as folder and held without delete sharing; keep is
// left (null: nothing kept). True when nothing but keep is left.
static bool emptyFolder(HANDLE folder, const wchar_t *path, const wchar_t *keep, int depth) {
  FolderListing listing;
  if (!openListing(&listing, folder)) return false;
  wchar_t *item = static_cast<wchar_t *>(malloc(versionPathCapacity * sizeof(wchar_t)));
  wchar_t name[MAX_PATH];
  DWORD attributes = 0;
  bool emptied = item != nullptr;
  while (item != nullptr && nextName(&listing, name, &attributes)) {
    if (keep != nullptr && _wcsicmp(name, keep) == 0) continue;
    HANDLE entry = joinPath(item, path, name) ? openItself(item, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES |
                                                                     FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE)
                                              : INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION information;
    bool removed = entry != INVALID_HANDLE_VALUE && GetFileInformationByHandle(entry, &information);
    // A junction or symbolic link opened as itself is deleted through that handle, as itself: what
    // it points to is never touched.
    const bool isLink = removed && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A link the system followed although asked not to (Wine opens what a Unix link points to,
    // and would delete that, through a handle or by name alike) cannot be removed as itself here:
    // it stays, and so does the version around it.
    const bool followed = removed && !isLink &&
                          ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !isNamedEntry(folder, name, entry));
    if (followed) {
      removed = false;
    } else if (!isLink && removed && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      removed = depth < removalDepthMax && emptyFolder(entry, item, nullptr, depth + 1);
    }
    if (removed && entry != INVALID_HANDLE_VALUE) removed = markForDeletion(entry);
    if (entry != INVALID_HANDLE_VALUE) CloseHandle(entry);
    if (!removed) emptied = false;
  }
  free(item);
  closeListing(&listing);
  return emptied;
}

// The mark of a sibling when it is this application's and no process holds it: a plain file of
// exactly content, open with delete access (so no launcher can open it meanwhile);
// INVALID_HANDLE_VALUE otherwise.
static HANDLE takeMatchingMark(const wchar_t *path, const void *content, uint32_t length) {
  HANDLE mark = openItself(path, GENERIC_READ | DELETE, FILE_SHARE_READ);
  if (mark == INVALID_HANDLE_VALUE) return mark;
  LARGE_INTEGER size;
  bool matches = isPlainFile(mark) && GetFileSizeEx(mark, &size) && size.QuadPart == length;
  static unsigned char read[65536];
  for (uint32_t at = 0; matches && at < length;) {
    const DWORD chunk = length - at < sizeof read ? length - at : static_cast<DWORD>(sizeof read);
    DWORD got = 0;
    matches = ReadFile(mark, read, chunk, &got, nullptr) && got == chunk &&
              memcmp(read, static_cast<const unsigned char *>(content) + at, chunk) == 0;
    at += chunk;
  }
  if (!matches) {
    CloseHandle(mark);
    return INVALID_HANDLE_VALUE;
  }
  return mark;
}

// Renames the folder held as folder to newName in the same parent (home, long form).
static bool renameHeldFolder(HANDLE folder, const wchar_t *home, const wchar_t *newName) {
  static wchar_t target[versionPathCapacity];
  if (!joinPath(target, home, newName)) return false;
  // The system's own form of the long path: \??\ in place of \\?\.
  target[1] = L'?';
  target[2] = L'?';
  const size_t units = wcslen(target);
  const DWORD size = static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + units * sizeof(wchar_t));
  FILE_RENAME_INFO *rename = static_cast<FILE_RENAME_INFO *>(calloc(1, size));
  if (rename == nullptr) return false;
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(units * sizeof(wchar_t));
  wmemcpy(rename->FileName, target, units);
  const bool renamed = SetFileInformationByHandle(folder, FileRenameInfo, rename, size) != 0;
  free(rename);
  return renamed;
}

static unsigned removalsMade = 0;

// Takes one sibling of home away when it is a version of this application that nothing runs from.
static void removeSibling(HANDLE homeHeld, const wchar_t *home, const wchar_t *name, HANDLE current,
                          const wchar_t *markName, const void *content, uint32_t length) {
  static wchar_t path[versionPathCapacity], markPath[versionPathCapacity];
  if (!joinPath(path, home, name)) return;
  const DWORD named = GetFileAttributesW(path);
  if (named == INVALID_FILE_ATTRIBUTES || (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return;
  // Held without delete sharing: nobody else renames or removes it while it is judged and emptied.
  HANDLE folder = openItself(path, DELETE | READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (folder == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(folder, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY ||
      isSameFile(folder, current) || !isNamedEntry(homeHeld, name, folder) || !isOwnedAndClosed(folder) ||
      !joinPath(markPath, path, markName)) {
    CloseHandle(folder);
    return;
  }
  const bool renamed = isRemovalName(name);
  HANDLE mark = takeMatchingMark(markPath, content, length);
  if (mark == INVALID_HANDLE_VALUE) {
    // The mark goes last, so a removal cut short after it leaves an empty folder: only that is
    // finished without one.
    if (renamed && GetLastError() == ERROR_FILE_NOT_FOUND) markForDeletion(folder);
    CloseHandle(folder);
    return;
  }
  wchar_t removalName[64];
  const wchar_t *removing = name;
  if (!renamed) {
    swprintf(removalName, 64, L"~unpack.%lu.%u.old", GetCurrentProcessId(), removalsMade++);
    // The system may refuse to rename a folder with an open file in it, the mark included.
    CloseHandle(mark);
    if (!renameHeldFolder(folder, home, removalName)) {
      CloseHandle(folder);
      return;
    }
    removing = removalName;
    // A launcher that opened the mark before the rename keeps its version: the name comes back.
    if (!joinPath(path, home, removing) || !joinPath(markPath, path, markName) ||
        (mark = takeMatchingMark(markPath, content, length)) == INVALID_HANDLE_VALUE) {
      renameHeldFolder(folder, home, name);
      CloseHandle(folder);
      return;
    }
  }
  if (emptyFolder(folder, path, markName, 0) && markForDeletion(mark)) {
    CloseHandle(mark);
    mark = INVALID_HANDLE_VALUE;
    markForDeletion(folder);
  }
  if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
  CloseHandle(folder);
}

void removeMarkedSiblings(AnchoredFolder folder, const char16_t *name, const void *content, uint32_t length) {
  static wchar_t target[versionPathCapacity], home[versionPathCapacity];
  if (folder == nullptr || folder->path == nullptr || !longPathOf(folder->path, target)) return;
  size_t end = wcslen(target);
  while (end > 0 && target[end - 1] == L'\\') target[--end] = 0;
  wchar_t *leaf = wcsrchr(target, L'\\');
  if (leaf == nullptr || leaf - target < 7) return;
  wmemcpy(home, target, static_cast<size_t>(leaf - target));
  home[leaf - target] = 0;
  // The version folder itself, as itself: one reached through a link has no siblings of its own.
  HANDLE current = openItself(target, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (current == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION information;
  // The home is held without delete sharing, so its name leads to the same folder throughout.
  HANDLE homeHeld = openItself(home, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE);
  const bool sound = GetFileInformationByHandle(current, &information) &&
                     (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                     homeHeld != INVALID_HANDLE_VALUE && isNamedEntry(homeHeld, leaf + 1, current) &&
                     GetFileInformationByHandle(homeHeld, &information) &&
                     (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                         FILE_ATTRIBUTE_DIRECTORY;
  FolderListing listing;
  if (sound && openListing(&listing, homeHeld)) {
    wchar_t sibling[MAX_PATH];
    DWORD attributes = 0;
    while (nextName(&listing, sibling, &attributes)) {
      if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY) continue;
      removeSibling(homeHeld, home, sibling, current, asWide(name), content, length);
    }
    closeListing(&listing);
  }
  if (homeHeld != INVALID_HANDLE_VALUE) CloseHandle(homeHeld);
  CloseHandle(current);
}
