// Windows: the target folder, and what other users may do around it.
//
// Inside the target folder no junction or symbolic link is followed for writing: every folder on
// the way from the target folder to a file is looked at first, and a link in a file's place is
// deleted before the file is created, so it is replaced, never written through. A
// folder the launcher creates where other users may create files (a shared program folder, the
// root of a drive) gets an ACL that lets this user alone in.
#include <aclapi.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "platform/platform.h"
#include "platform/win32_anchor.h"
#include "platform/win32_text.h"

static wchar_t *anchorPath = nullptr;
static size_t anchorLength = 0;

// Makes every missing folder of path, the way createDirectory makes one.
static void createMissingFolders(const char16_t *directory) {
  const size_t length = wcslen(asWide(directory));
  wchar_t *prefix = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
  if (prefix == nullptr) return;
  wcscpy(prefix, asWide(directory));
  for (size_t at = 3; at <= length; ++at) {
    if (at < length && prefix[at] != L'\\') continue;
    const wchar_t kept = prefix[at];
    prefix[at] = 0;
    if (GetFileAttributesW(prefix) == INVALID_FILE_ATTRIBUTES) createDirectory(reinterpret_cast<char16_t *>(prefix));
    prefix[at] = kept;
  }
  free(prefix);
}

DirectoryTrust anchorDirectory(const char16_t *directory, bool create, char16_t *, uint32_t) {
  DWORD attributes = GetFileAttributesW(asWide(directory));
  if (create && attributes == INVALID_FILE_ATTRIBUTES) {
    createMissingFolders(directory);
    attributes = GetFileAttributesW(asWide(directory));
  }
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return DirectoryTrust::missing;
  }
  size_t length = wcslen(asWide(directory));
  while (length > 3 && (directory[length - 1] == u'\\' || directory[length - 1] == u'/')) --length;
  wchar_t *copy = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
  // Without a copy nothing is anchored, and the run writes as launchers always did.
  if (copy == nullptr) return DirectoryTrust::trusted;
  wmemcpy(copy, asWide(directory), length);
  copy[length] = 0;
  free(anchorPath);
  anchorPath = copy;
  anchorLength = length;
  return DirectoryTrust::trusted;
}

void forgetDirectoryAnchor() {
  free(anchorPath);
  anchorPath = nullptr;
  anchorLength = 0;
}

bool crossesReparsePoint(const wchar_t *path) {
  if (anchorPath == nullptr || _wcsnicmp(path, anchorPath, anchorLength) != 0) return false;
  const bool rootAnchor = anchorPath[anchorLength - 1] == L'\\';
  if (!rootAnchor && path[anchorLength] != L'\\') return false;
  const size_t length = wcslen(path);
  wchar_t *prefix = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
  if (prefix == nullptr) return false;
  wcscpy(prefix, path);
  bool crosses = false;
  for (size_t at = anchorLength + 1; at < length && !crosses; ++at) {
    if (prefix[at] != L'\\') continue;
    prefix[at] = 0;
    const DWORD attributes = GetFileAttributesW(prefix);
    prefix[at] = L'\\';
    // Nothing exists below a missing folder: no link either.
    if (attributes == INVALID_FILE_ATTRIBUTES) break;
    crosses = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  free(prefix);
  if (crosses) SetLastError(ERROR_CANT_ACCESS_FILE);
  return crosses;
}

// This process's user, allocated and never freed; null when it cannot be had.
static PSID currentUser() {
  static PSID user = nullptr;
  if (user != nullptr) return user;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  TOKEN_USER *information = size > 0 ? static_cast<TOKEN_USER *>(malloc(size)) : nullptr;
  if (information != nullptr && GetTokenInformation(token, TokenUser, information, size, &size)) {
    user = information->User.Sid;
  } else {
    free(information);
  }
  CloseHandle(token);
  return user;
}

bool othersMayCreateIn(const wchar_t *folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const PSID user = currentUser();
  // A null DACL lets everyone do everything.
  bool shared = dacl == nullptr;
  constexpr DWORD creating = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC |
                             WRITE_OWNER;
  for (DWORD index = 0; dacl != nullptr && !shared && index < dacl->AceCount; ++index) {
    ACE_HEADER *header = nullptr;
    if (!GetAce(dacl, index, reinterpret_cast<void **>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const ACCESS_ALLOWED_ACE *ace = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
    if ((ace->Mask & creating) == 0) continue;
    const PSID sid = const_cast<DWORD *>(&ace->SidStart);
    if (user != nullptr && EqualSid(sid, user)) continue;
    if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        IsWellKnownSid(sid, WinCreatorOwnerSid)) {
      continue;
    }
    shared = true;
  }
  LocalFree(descriptor);
  return shared;
}

bool createOwnerOnlyDirectory(const wchar_t *path) {
  const PSID user = currentUser();
  if (user == nullptr) return false;
  const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
  ACL *acl = static_cast<ACL *>(malloc(aclSize));
  if (acl == nullptr) return false;
  SECURITY_DESCRIPTOR descriptor;
  bool made = InitializeAcl(acl, aclSize, ACL_REVISION) &&
              AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                    user) &&
              InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
              // Protected: the parent's inheritable permissions, which let the others in, stay out.
              SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  if (made) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    made = CreateDirectoryW(path, &attributes) != 0;
  }
  const DWORD error = GetLastError();
  free(acl);
  SetLastError(error);
  return made;
}

bool isStartRefusedByMount(const char16_t *, uint32_t) { return false; }
