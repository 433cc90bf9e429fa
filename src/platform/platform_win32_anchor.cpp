// Windows: the target folder and the whole way to it, checked once and held for the run.
//
// Another account that may write where the target folder lies (a shared program folder, a drive's
// root, the system's temporary folder) could make the folder first and leave a program in it, or
// swap a folder above it for one of its own after the check. So every folder from the drive's (or
// share's) root down is opened as itself (never through a junction or link) and judged by the
// security read from that handle: it must belong to a trusted account and let no one else change
// it; above the target others may at most add entries of their own. A junction or link on the way
// counts only when a trusted account made it, and its target is then walked the same way from its
// root. Each folder's handle stays open for the run without delete sharing, so none of them can
// be renamed or removed until the launcher ends: the checked path keeps naming the checked
// folders, which is what every later path below it relies on.
//
// Inside the target folder no junction or symbolic link is followed for writing: every folder on
// the way from the target folder to a file is looked at first, and a link in a file's place is
// deleted before the file is created, so it is replaced, never written through.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/platform.h"
#include "platform/win32_anchor.h"
#include "platform/win32_security.h"
#include "platform/win32_text.h"

// The one anchored folder of the process; its address is the AnchoredFolder handed out.
static FolderAnchor anchor = {nullptr, 0};

// The handles of the anchored way, held until the anchor is forgotten.
static HANDLE *heldFolders = nullptr;
static size_t heldCount = 0;

// The handles of a walk in progress; they become the held ones when the walk passes.
static HANDLE *walkFolders = nullptr;
static size_t walkCount = 0;
static size_t walkCapacity = 0;

static void closeHandles(HANDLE *handles, size_t count) {
  for (size_t i = 0; i < count; ++i) CloseHandle(handles[i]);
}

static bool keepWalkHandle(HANDLE folder) {
  if (walkCount == walkCapacity) {
    const size_t capacity = walkCapacity == 0 ? 32 : walkCapacity * 2;
    HANDLE *grown = static_cast<HANDLE *>(realloc(walkFolders, capacity * sizeof(HANDLE)));
    if (grown == nullptr) return false;
    walkFolders = grown;
    walkCapacity = capacity;
  }
  walkFolders[walkCount++] = folder;
  return true;
}

static void abandonWalk() {
  closeHandles(walkFolders, walkCount);
  walkCount = 0;
}

void forgetDirectoryAnchor() {
  closeHandles(heldFolders, heldCount);
  free(heldFolders);
  heldFolders = nullptr;
  heldCount = 0;
  free(anchor.path);
  anchor.path = nullptr;
  anchor.length = 0;
}

// The length of path's root with its separator: "C:\", "\\server\share\", and after a "\\?\" or
// "\\.\" prefix a drive, "UNC\server\share\" or the first name ("\\?\Volume{...}\"); 0 for a
// path of another form, which is not walked.
static size_t rootLength(const std::wstring &path) {
  const auto separatorAfter = [&](size_t from) {
    const size_t at = path.find(L'\\', from);
    return at == std::wstring::npos || at == from ? std::wstring::npos : at;
  };
  const auto isDrive = [&](size_t at) {
    return path.size() >= at + 3 && iswalpha(path[at]) && path[at + 1] == L':' && path[at + 2] == L'\\';
  };
  if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) {
    if (isDrive(4)) return 7;
    size_t share = std::wstring::npos;
    if (path.compare(4, 4, L"UNC\\") == 0) {
      const size_t server = separatorAfter(8);
      if (server != std::wstring::npos) share = separatorAfter(server + 1);
    } else {
      share = separatorAfter(4);
    }
    return share == std::wstring::npos ? 0 : share + 1;
  }
  if (path.compare(0, 2, L"\\\\") == 0) {
    const size_t server = separatorAfter(2);
    const size_t share = server == std::wstring::npos ? server : separatorAfter(server + 1);
    return share == std::wstring::npos ? 0 : share + 1;
  }
  return isDrive(0) ? 3 : 0;
}

// Opens folder as itself (a junction or link is opened, not followed) for reading its security
// and attributes. Delete is not shared, so the folder cannot be renamed or removed while the
// handle is open; when someone already holds it open that way, it is opened sharing delete.
static HANDLE openWayFolder(const std::wstring &folder) {
  constexpr DWORD access = READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  constexpr DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = CreateFileW(folder.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
    handle = CreateFileW(folder.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  }
  return handle;
}

// What a step that is no folder answers: another account's file in the way is theirs to exchange
// for a folder of theirs at any moment; one of a trusted account is a folder that cannot be made.
static DirectoryTrust judgeNonFolder(HANDLE file) {
  PSID owner = nullptr;
  void *descriptor = readSecurity(file, OWNER_SECURITY_INFORMATION, &owner, nullptr);
  if (descriptor == nullptr) return DirectoryTrust::notAFolder;
  const DirectoryTrust trust = isTrustedOwner(owner) ? DirectoryTrust::missing : DirectoryTrust::notAFolder;
  free(descriptor);
  return trust;
}

bool readAttributeTag(HANDLE file, FILE_ATTRIBUTE_TAG_INFO *tag) {
  return GetFileInformationByHandleEx(file, FileAttributeTagInfo, tag, sizeof *tag) != 0;
}

// What a folder's handle shows: trusted, or why not. isTarget: nobody else may add anything.
static DirectoryTrust judgeWayFolder(HANDLE folder, bool isTarget, bool *isLink) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!readAttributeTag(folder, &tag)) return DirectoryTrust::missing;
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return judgeNonFolder(folder);
  // Only a reparse point that names another place (a junction, a symbolic link) leads away; a
  // folder a file system driver merely keeps data for (a cloud placeholder, deduplication) is the
  // folder itself.
  *isLink = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  void *descriptor = readSecurity(folder, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, &dacl);
  if (descriptor == nullptr) return DirectoryTrust::ownedByAnother;  // its owner could read it
  DirectoryTrust trust = DirectoryTrust::trusted;
  if (!isTrustedOwner(owner)) {
    trust = DirectoryTrust::ownedByAnother;
  } else {
    const OthersMay others = judgeDacl(dacl);
    // A link is judged as the target is: whoever may add to it may also retarget it.
    if (others == OthersMay::change || (others == OthersMay::addEntries && (isTarget || *isLink))) {
      trust = DirectoryTrust::writableByOthers;
    }
  }
  free(descriptor);
  return trust;
}

// Where the link at path leads, as a path this walk takes ("C:\x", "\\server\share\x"); empty
// when it leads nowhere that can be named so.
static std::wstring linkTarget(const std::wstring &path) {
  HANDLE followed = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (followed == INVALID_HANDLE_VALUE) return std::wstring();
  std::wstring target(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(followed, &target[0], static_cast<DWORD>(target.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= target.size()) {
    target.resize(length + 1);
    length = GetFinalPathNameByHandleW(followed, &target[0], static_cast<DWORD>(target.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(followed);
  if (length == 0 || length >= target.size()) return std::wstring();
  target.resize(length);
  if (target.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\" + target.substr(7);
  if (target.compare(0, 4, L"\\\\?\\") == 0 && target.size() >= 7 && target[5] == L':') return target.substr(4);
  return target;
}

static void reportFolder(const std::wstring &folder, char16_t *failedFolder, uint32_t failedCapacity) {
  if (failedFolder == nullptr || failedCapacity == 0) return;
  const size_t count = folder.size() < failedCapacity ? folder.size() : failedCapacity - 1;
  wmemcpy(asWide(failedFolder), folder.c_str(), count);
  failedFolder[count] = 0;
}

// At most this many junctions and links are followed on the way.
static constexpr int linksFollowedMax = 40;

// Walks way once from its root; restarted with the link's target put in place when a trusted link
// is met (*way changed, restart set). Handles of the folders that passed join the walk's.
static DirectoryTrust walkOnce(std::wstring *way, bool create, const std::wstring &unmade, bool *restart,
                               int *linksFollowed, char16_t *failedFolder, uint32_t failedCapacity) {
  *restart = false;
  const size_t root = rootLength(*way);
  if (root == 0) return DirectoryTrust::missing;
  size_t start = root;
  std::wstring folder = way->substr(0, root);
  bool madeHere = false;
  for (;;) {
    const bool isTarget = start >= way->size();
    HANDLE handle = openWayFolder(folder);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      const bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
      if (absent && create && !madeHere && start > root && _wcsicmp(folder.c_str(), unmade.c_str()) != 0) {
        // Made from its checked parent, then opened and judged like any other: a name another
        // account took in a shared folder a moment before is theirs, and refused.
        madeHere = true;
        if (createOwnerOnlyDirectory(folder.c_str()) || GetLastError() == ERROR_ALREADY_EXISTS) continue;
        SetLastError(error);
        return DirectoryTrust::missing;
      }
      // Its owner could always open it to read its security: this account is not the owner.
      if (error == ERROR_ACCESS_DENIED) {
        reportFolder(folder, failedFolder, failedCapacity);
        return DirectoryTrust::ownedByAnother;
      }
      return DirectoryTrust::missing;
    }
    madeHere = false;
    bool isLink = false;
    const DirectoryTrust trust = judgeWayFolder(handle, isTarget, &isLink);
    if (trust != DirectoryTrust::trusted || !keepWalkHandle(handle)) {
      CloseHandle(handle);
      if (trust != DirectoryTrust::missing) reportFolder(folder, failedFolder, failedCapacity);
      return trust == DirectoryTrust::trusted ? DirectoryTrust::missing : trust;
    }
    if (isLink) {
      // The link itself stays held (it cannot be removed while the launcher runs); what it leads
      // to is walked from its own root.
      const std::wstring target = linkTarget(folder);
      if (target.empty() || ++*linksFollowed > linksFollowedMax) return DirectoryTrust::missing;
      *way = target + (isTarget ? std::wstring() : L"\\" + way->substr(start));
      while (way->size() > rootLength(*way) && way->back() == L'\\') way->pop_back();
      *restart = true;
      return DirectoryTrust::trusted;
    }
    if (isTarget) return DirectoryTrust::trusted;
    size_t end = way->find(L'\\', start);
    if (end == std::wstring::npos) end = way->size();
    const std::wstring name = way->substr(start, end - start);
    // "." and ".." are folded by the full path already; left in a "\\?\" path they are refused.
    if (name.empty() || name == L"." || name == L"..") return DirectoryTrust::missing;
    if (folder.back() != L'\\') folder += L'\\';
    folder += name;
    start = end < way->size() ? end + 1 : end;
  }
}

// directory with backslashes for separators and no trailing one (a root keeps its own).
static std::wstring wayPath(const char16_t *directory) {
  std::wstring path(asWide(directory));
  for (wchar_t &unit : path) {
    if (unit == L'/') unit = L'\\';
  }
  while (rootLength(path) != 0 && path.size() > rootLength(path) && path.back() == L'\\') path.pop_back();
  return path;
}

DirectoryTrust anchorDirectory(const char16_t *directory, bool create, const char16_t *unmade, AnchoredFolder *anchored,
                               char16_t *failedFolder, uint32_t failedCapacity) {
  // Whatever this walk answers, no earlier anchor stays usable beside it.
  *anchored = nullptr;
  forgetDirectoryAnchor();
  const std::wstring unmadeWay = create && unmade != nullptr ? wayPath(unmade) : std::wstring();
  std::wstring path(asWide(directory));
  for (wchar_t &unit : path) {
    if (unit == L'/') unit = L'\\';
  }
  // A path of another form (a device, a relative one) has no root to walk from.
  if (rootLength(path) == 0) return DirectoryTrust::missing;
  while (path.size() > rootLength(path) && path.back() == L'\\') path.pop_back();
  // The walk takes doubled separators as one; the anchor keeps the caller's spelling, which the
  // paths below it repeat.
  std::wstring way = path.substr(0, rootLength(path));
  for (size_t at = way.size(); at < path.size(); ++at) {
    if (path[at] != L'\\' || way.back() != L'\\') way += path[at];
  }
  int linksFollowed = 0;
  bool restart = true;
  DirectoryTrust trust = DirectoryTrust::missing;
  while (restart) {
    trust = walkOnce(&way, create, unmadeWay, &restart, &linksFollowed, failedFolder, failedCapacity);
    if (trust != DirectoryTrust::trusted) break;
  }
  wchar_t *copy = trust == DirectoryTrust::trusted ? static_cast<wchar_t *>(malloc((path.size() + 1) * sizeof(wchar_t)))
                                                   : nullptr;
  if (copy == nullptr) {
    const DWORD error = GetLastError();
    abandonWalk();
    SetLastError(error);
    return trust == DirectoryTrust::trusted ? DirectoryTrust::missing : trust;
  }
  wmemcpy(copy, path.c_str(), path.size() + 1);
  heldFolders = walkFolders;
  heldCount = walkCount;
  walkFolders = nullptr;
  walkCount = 0;
  walkCapacity = 0;
  anchor.path = copy;
  anchor.length = path.size();
  *anchored = &anchor;
  return DirectoryTrust::trusted;
}

static bool isSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

// True when path begins with the anchored folder's path, letter case aside and either separator
// standing for the other, as the system takes them.
static bool beginsWithAnchor(AnchoredFolder folder, const wchar_t *path) {
  if (folder == nullptr || folder->path == nullptr) return false;
  for (size_t at = 0; at < folder->length; ++at) {
    const wchar_t unit = path[at];
    if (unit == 0) return false;
    if (isSeparator(unit) && isSeparator(folder->path[at])) continue;
    if (_wcsnicmp(path + at, folder->path + at, 1) != 0) return false;
  }
  return true;
}

bool isAnchorPath(AnchoredFolder folder, const wchar_t *path) {
  if (!beginsWithAnchor(folder, path)) return false;
  for (const wchar_t *rest = path + folder->length; *rest != 0; ++rest) {
    if (*rest != L'\\' && *rest != L'/') return false;
  }
  return true;
}

// The longest path, with its terminator, checked without the heap: a target path or a temporary's.
constexpr size_t reachPathUnits = 4096 + 64;

bool isReachedFromAnchor(AnchoredFolder folder, const wchar_t *path, bool allowSelf) {
  SetLastError(ERROR_ACCESS_DENIED);
  if (!beginsWithAnchor(folder, path)) return false;
  const wchar_t *anchorPath = folder->path;
  const size_t anchorLength = folder->length;
  const bool rootAnchor = anchorPath[anchorLength - 1] == L'\\';
  size_t length = wcslen(path);
  while (length > anchorLength && (path[length - 1] == L'\\' || path[length - 1] == L'/')) --length;
  if (length == anchorLength) return allowSelf;
  // The system takes either separator, so both part the names checked here.
  if (!rootAnchor && !isSeparator(path[anchorLength])) return false;
  // Every file measured on a warm start comes through here: the launcher's paths fit a buffer on
  // the stack, and only a longer one (a caller's own) takes the heap.
  wchar_t onStack[reachPathUnits];
  wchar_t *prefix = length < reachPathUnits ? onStack : static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
  if (prefix == nullptr) return false;
  wmemcpy(prefix, path, length);
  prefix[length] = 0;
  bool crosses = false;
  for (size_t at = anchorLength + 1; at < length && !crosses; ++at) {
    if (!isSeparator(prefix[at])) continue;
    const wchar_t separator = prefix[at];
    prefix[at] = 0;
    const DWORD attributes = GetFileAttributesW(prefix);
    prefix[at] = separator;
    // Nothing exists below a missing folder: no link either.
    if (attributes == INVALID_FILE_ATTRIBUTES) break;
    crosses = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  if (prefix != onStack) free(prefix);
  SetLastError(crosses ? ERROR_CANT_ACCESS_FILE : ERROR_SUCCESS);
  return !crosses;
}

bool isStartRefusedByMount(AnchoredFolder, const char16_t *, uint32_t) { return false; }
