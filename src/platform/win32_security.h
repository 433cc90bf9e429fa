// Windows: who owns a folder or a named object, and what its DACL lets other principals do.
#pragma once

#include <windows.h>

// This process's user, allocated once and kept for the run; null when the token cannot be read.
PSID currentUser();

// True for this process's user, SYSTEM, the Administrators and TrustedInstaller: the accounts
// that may own what the launcher trusts. False for a null owner (a file system without security).
bool isTrustedOwner(PSID owner);

// What a DACL lets principals other than the trusted accounts do to a folder.
enum class OthersMay { nothing, addEntries, change };

// Judges a DACL: change when another principal may write, delete, rename, change attributes or
// permissions, or take ownership (a null DACL allows everything); addEntries when others may only
// create files or subfolders in it; nothing otherwise. Deny entries are not counted.
OthersMay judgeDacl(const ACL *dacl);

// Reads the parts of object's security descriptor (OWNER_ and DACL_SECURITY_INFORMATION) into a
// descriptor allocated for the caller to free(), with *owner and *dacl (either may be null)
// pointing into it: null where it has none, as GetSecurityInfo gives them. Null on failure, with
// the system error.
void *readSecurity(HANDLE object, SECURITY_INFORMATION parts, PSID *owner, PACL *dacl);

// Returns true when folder's DACL lets a principal other than the trusted accounts create files
// or folders in it, or change it; false when it cannot be read.
bool othersMayCreateIn(const wchar_t *folder);

// Creates the directory with a protected DACL that gives this user alone full access, inherited by
// everything below it; false with the system error when it cannot be made.
bool createOwnerOnlyDirectory(const wchar_t *path);

// Fills the caller's descriptor and ACL buffer (aclCapacity bytes) with a protected DACL that
// gives this user alone rights (with inheritance flags), and this user as owner when withOwner;
// false when it cannot be made.
bool makeOwnerOnlyDescriptor(SECURITY_DESCRIPTOR *descriptor, ACL *acl, DWORD aclCapacity, DWORD rights,
                             DWORD inheritance, bool withOwner);

// The ACL buffer makeOwnerOnlyDescriptor needs, in bytes.
constexpr DWORD ownerOnlyAclCapacity = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE;
