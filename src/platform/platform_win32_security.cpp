// Windows: who owns a folder or a named object, and what its DACL lets other principals do.
//
// The trusted accounts are those that can change anything on the machine anyway: this user,
// SYSTEM, the Administrators and TrustedInstaller (which owns the system's own folders). Anyone
// else who may delete, rename, write into or re-permission a folder on the way to the target
// could swap what the launcher runs, so such a folder is refused; one where others may only add
// entries of their own (a drive's root lets every signed-in user make folders) is as safe as a
// sticky /tmp, since what they add is theirs and the next folder down is judged by its owner.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/win32_native.h"
#include "platform/win32_security.h"

// True for a call that succeeded; otherwise sets the system error the advapi32 wrapper of the
// same call would have set.
static bool succeeded(NTSTATUS status) {
  if (status >= 0) return true;
  SetLastError(RtlNtStatusToDosError(status));
  return false;
}

PSID currentUser() {
  static PSID user = nullptr;
  if (user != nullptr) return user;
  HANDLE token = nullptr;
  if (!succeeded(NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))) return nullptr;
  ULONG size = 0;
  NtQueryInformationToken(token, TokenUser, nullptr, 0, &size);
  TOKEN_USER *information = size > 0 ? static_cast<TOKEN_USER *>(malloc(size)) : nullptr;
  if (information != nullptr && succeeded(NtQueryInformationToken(token, TokenUser, information, size, &size))) {
    user = information->User.Sid;
  } else {
    free(information);
  }
  CloseHandle(token);
  return user;
}

// True when sid is the one of that identifier authority (the last of its six bytes; the others
// are zero for every account named here) and those sub-authorities: what EqualSid says of sid and
// that SID built whole.
static bool isSid(PSID sid, BYTE authority, BYTE count, const DWORD *parts) {
  const SID *given = static_cast<const SID *>(sid);
  static const BYTE zeros[5] = {};
  if (given->Revision != SID_REVISION || given->SubAuthorityCount != count) return false;
  if (memcmp(given->IdentifierAuthority.Value, zeros, 5) != 0 || given->IdentifierAuthority.Value[5] != authority) {
    return false;
  }
  return memcmp(given->SubAuthority, parts, count * sizeof(DWORD)) == 0;
}

bool isTrustedOwner(PSID owner) {
  if (owner == nullptr || !RtlValidSid(owner)) return false;
  const PSID user = currentUser();
  if (user != nullptr && RtlEqualSid(owner, user)) return true;
  static const DWORD system[] = {SECURITY_LOCAL_SYSTEM_RID};
  static const DWORD administrators[] = {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS};
  // NT SERVICE\TrustedInstaller, the service SID derived from the service's name.
  static const DWORD trustedInstaller[] = {SECURITY_SERVICE_ID_BASE_RID, 956008885u, 3418522649u, 1831038044u,
                                           1853292631u, 2271478464u};
  return isSid(owner, 5, 1, system) || isSid(owner, 5, 2, administrators) || isSid(owner, 5, 6, trustedInstaller);
}

// A grant to one of these reaches no one but the trusted accounts: the creator placeholders stand
// for nobody on the object itself, and the owner's own entry for its (already judged) owner.
static bool grantsNoOneElse(PSID sid) {
  static const DWORD creatorOwner[] = {SECURITY_CREATOR_OWNER_RID};
  static const DWORD creatorGroup[] = {SECURITY_CREATOR_GROUP_RID};
  static const DWORD ownerRights[] = {SECURITY_CREATOR_OWNER_RIGHTS_RID};
  return isTrustedOwner(sid) || isSid(sid, 3, 1, creatorOwner) || isSid(sid, 3, 1, creatorGroup) ||
         isSid(sid, 3, 1, ownerRights);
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
    if (!succeeded(RtlGetAce(const_cast<ACL *>(dacl), index, reinterpret_cast<void **>(&header)))) {
      return OthersMay::change;
    }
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
    RtlMapGenericMask(&mask, &mapping);
    if ((mask & changing) != 0) return OthersMay::change;
    if ((mask & adding) != 0) verdict = OthersMay::addEntries;
  }
  return verdict;
}

void *readSecurity(HANDLE object, SECURITY_INFORMATION parts, PSID *owner, PACL *dacl) {
  ULONG size = 0;
  void *descriptor = nullptr;
  NTSTATUS status = NtQuerySecurityObject(object, parts, nullptr, 0, &size);
  // A descriptor that grew between the calls is asked for again.
  while (status == statusBufferTooSmall) {
    free(descriptor);
    descriptor = malloc(size);
    if (descriptor == nullptr) return nullptr;
    status = NtQuerySecurityObject(object, parts, descriptor, size, &size);
  }
  if (!succeeded(status) || descriptor == nullptr) {
    free(descriptor);
    return nullptr;
  }
  // The parts are read from a descriptor the system made; should one not be there, the owner
  // stays null (no trusted owner) and so does the DACL (judged as letting everyone in).
  BOOLEAN defaulted = FALSE;
  if (owner != nullptr) {
    *owner = nullptr;
    RtlGetOwnerSecurityDescriptor(descriptor, owner, &defaulted);
  }
  if (dacl != nullptr) {
    // A descriptor without a DACL gives none, as GetSecurityInfo does.
    BOOLEAN present = FALSE;
    PACL found = nullptr;
    RtlGetDaclSecurityDescriptor(descriptor, &present, &found, &defaulted);
    *dacl = present ? found : nullptr;
  }
  return descriptor;
}

bool othersMayCreateIn(const wchar_t *folder) {
  // Opened as GetNamedSecurityInfoW opens a file's name: for its permissions alone, sharing
  // everything, following links (a folder reached through a link is the folder it names).
  HANDLE opened = CreateFileW(folder, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return false;
  PACL dacl = nullptr;
  void *descriptor = readSecurity(opened, DACL_SECURITY_INFORMATION, nullptr, &dacl);
  CloseHandle(opened);
  if (descriptor == nullptr) return false;
  const bool shared = judgeDacl(dacl) != OthersMay::nothing;
  free(descriptor);
  return shared;
}

bool makeOwnerOnlyDescriptor(SECURITY_DESCRIPTOR *descriptor, ACL *acl, DWORD aclCapacity, DWORD rights,
                             DWORD inheritance, bool withOwner) {
  const PSID user = currentUser();
  return user != nullptr && succeeded(RtlCreateAcl(acl, aclCapacity, ACL_REVISION)) &&
         succeeded(RtlAddAccessAllowedAceEx(acl, ACL_REVISION, inheritance, rights, user)) &&
         succeeded(RtlCreateSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION)) &&
         succeeded(RtlSetDaclSecurityDescriptor(descriptor, TRUE, acl, FALSE)) &&
         (!withOwner || succeeded(RtlSetOwnerSecurityDescriptor(descriptor, user, FALSE))) &&
         // Protected: the parent's inheritable permissions, which may let others in, stay out.
         succeeded(RtlSetControlSecurityDescriptor(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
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
