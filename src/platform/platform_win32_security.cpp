// Windows: who owns a folder or a named object, and what its DACL lets other principals do.
//
// The trusted accounts are those that can change anything on the machine anyway: this user,
// SYSTEM, the Administrators and TrustedInstaller (which owns the system's own folders). Anyone
// else who may delete, rename, write into or re-permission a folder on the way to the target
// could swap what the launcher runs, so such a folder is refused; one where others may only add
// entries of their own (a drive's root lets every signed-in user make folders) is as safe as a
// sticky /tmp, since what they add is theirs and the next folder down is judged by its owner.
#include <aclapi.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/win32_security.h"

PSID currentUser() {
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

// NT SERVICE\TrustedInstaller, the service SID derived from the service's name.
static bool isTrustedInstaller(PSID sid) {
  static const DWORD parts[] = {SECURITY_SERVICE_ID_BASE_RID, 956008885u, 3418522649u, 1831038044u, 1853292631u,
                                2271478464u};
  const SID_IDENTIFIER_AUTHORITY *authority = GetSidIdentifierAuthority(sid);
  const SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (authority == nullptr || memcmp(authority, &nt, sizeof nt) != 0) return false;
  if (*GetSidSubAuthorityCount(sid) != 6) return false;
  for (DWORD i = 0; i < 6; ++i) {
    if (*GetSidSubAuthority(sid, i) != parts[i]) return false;
  }
  return true;
}

bool isTrustedOwner(PSID owner) {
  if (owner == nullptr || !IsValidSid(owner)) return false;
  const PSID user = currentUser();
  if (user != nullptr && EqualSid(owner, user)) return true;
  return IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
         isTrustedInstaller(owner);
}

// A grant to one of these reaches no one but the trusted accounts: the creator placeholders stand
// for nobody on the object itself, and the owner's own entry for its (already judged) owner.
static bool grantsNoOneElse(PSID sid) {
  return isTrustedOwner(sid) || IsWellKnownSid(sid, WinCreatorOwnerSid) || IsWellKnownSid(sid, WinCreatorGroupSid) ||
         IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

OthersMay judgeDacl(const ACL *dacl) {
  if (dacl == nullptr) return OthersMay::change;
  // Rights that let someone remove, rename or rewrite the folder, or give themselves any right.
  // Writing attributes or extended attributes counts too: it is how a folder becomes a junction.
  constexpr DWORD changing = DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | FILE_WRITE_ATTRIBUTES |
                             FILE_WRITE_EA;
  constexpr DWORD adding = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  OthersMay verdict = OthersMay::nothing;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    ACE_HEADER *header = nullptr;
    if (!GetAce(const_cast<ACL *>(dacl), index, reinterpret_cast<void **>(&header))) return OthersMay::change;
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    DWORD mask = 0;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        // A conditional grant counts as given: the condition may hold for someone.
        const ACCESS_ALLOWED_ACE *ace = reinterpret_cast<const ACCESS_ALLOWED_ACE *>(header);
        if (grantsNoOneElse(const_cast<DWORD *>(&ace->SidStart))) continue;
        mask = ace->Mask;
        break;
      }
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        // Not made for files; whoever it names is counted as someone else.
        mask = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE *>(header)->Mask;
        break;
      default:
        continue;  // deny and audit entries grant nothing
    }
    MapGenericMask(&mask, &mapping);
    if ((mask & changing) != 0) return OthersMay::change;
    if ((mask & adding) != 0) verdict = OthersMay::addEntries;
  }
  return verdict;
}

bool othersMayCreateIn(const wchar_t *folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool shared = judgeDacl(dacl) != OthersMay::nothing;
  LocalFree(descriptor);
  return shared;
}

bool makeOwnerOnlyDescriptor(SECURITY_DESCRIPTOR *descriptor, ACL *acl, DWORD aclCapacity, DWORD rights,
                             DWORD inheritance, bool withOwner) {
  const PSID user = currentUser();
  return user != nullptr && InitializeAcl(acl, aclCapacity, ACL_REVISION) &&
         AddAccessAllowedAceEx(acl, ACL_REVISION, inheritance, rights, user) &&
         InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) &&
         (!withOwner || SetSecurityDescriptorOwner(descriptor, user, FALSE)) &&
         // Protected: the parent's inheritable permissions, which may let others in, stay out.
         SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

bool createOwnerOnlyDirectory(const wchar_t *path) {
  alignas(DWORD) unsigned char aclBuffer[ownerOnlyAclCapacity];
  ACL *acl = reinterpret_cast<ACL *>(aclBuffer);
  SECURITY_DESCRIPTOR descriptor;
  if (!makeOwnerOnlyDescriptor(&descriptor, acl, sizeof aclBuffer, FILE_ALL_ACCESS,
                               OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, false)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  return CreateDirectoryW(path, &attributes) != 0;
}
