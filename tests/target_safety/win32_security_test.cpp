// Windows: how the launcher judges an owner and a DACL, over descriptors as Windows itself gives
// them (a drive's root, a profile, the system's temporary folder), which Wine's folders, made from
// Unix modes, never show.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <string>

#include "platform/win32_security.h"

namespace {

// The service SID is spelled out because SDDL has no two-letter alias for it. One test uses it as
// a trustee, the other as an owner.
const std::string trustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Gives the current user's SID as text, or "" when there is no user or the conversion fails. The
// DACL test stops on "", since the text is spliced into an SDDL entry as its trustee.
std::string userSid() {
  LPSTR text = nullptr;
  if (currentUser() == nullptr || !ConvertSidToStringSidA(currentUser(), &text)) return "";
  std::string sid = text;
  // The string was allocated by the conversion, so it is freed only after sid holds its own copy.
  LocalFree(text);
  return sid;
}

// The descriptor an SDDL text names; LocalFree releases it.
struct Descriptor {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  explicit Descriptor(const std::string &sddl) {
    // A text that does not parse leaves descriptor null. The constructor reports nothing, so the
    // test has to check the pointer before using it.
    ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
  }
  ~Descriptor() { LocalFree(descriptor); }
};

TEST(Win32Security, ADaclIsJudgedByWhatItLetsOthersDo) {
  const std::string user = userSid();
  ASSERT_FALSE(user.empty());
  struct Case {
    const char *what;
    std::string dacl;
    OthersMay verdict;
  };
  // The rights decide between addEntries and change: 0x100027 holds 0x2 (add a file) and 0x4 (add
  // a folder) but neither 0x40 (delete a child) nor 0x100 (write attributes), so it is addEntries.
  // WD means write the DACL in the rights field, but Everyone in the trustee field.
  const Case cases[] = {
      {"a profile folder", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + ")", OthersMay::nothing},
      {"the system's own folders", "D:(A;;FA;;;" + trustedInstaller + ")(A;;0x1301bf;;;SY)(A;;0x1200a9;;;BU)",
       OthersMay::nothing},
      {"a drive's root", "D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)",
       OthersMay::addEntries},
      {"the Windows folder's Temp", "D:(A;CI;0x100027;;;BU)(A;OICIIO;FA;;;CO)(A;OICI;FA;;;SY)", OthersMay::addEntries},
      {"others may add files", "D:(A;;0x2;;;AU)", OthersMay::addEntries},
      {"only inherited below", "D:(A;OICIIO;FA;;;WD)", OthersMay::nothing},
      {"the creator's placeholder", "D:(A;;FA;;;CO)", OthersMay::nothing},
      {"read and run", "D:(A;;FR;;;WD)(A;;FX;;;BU)(A;;GR;;;AU)", OthersMay::nothing},
      {"a deny entry alone", "D:(D;;FA;;;WD)", OthersMay::nothing},
      {"generic write", "D:(A;;GW;;;WD)", OthersMay::change},
      {"generic all", "D:(A;;GA;;;BU)", OthersMay::change},
      {"full control", "D:(A;;FA;;;S-1-5-21-1-2-3-1001)", OthersMay::change},
      {"delete", "D:(A;;SD;;;WD)", OthersMay::change},
      {"delete a child", "D:(A;;0x40;;;AU)", OthersMay::change},
      {"write the permissions", "D:(A;;WD;;;AU)", OthersMay::change},
      {"take ownership", "D:(A;;WO;;;AU)", OthersMay::change},
      {"write attributes", "D:(A;;0x100;;;AU)", OthersMay::change},
      {"an empty DACL, which lets nobody in", "D:", OthersMay::nothing},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    const Descriptor made(test.dacl);
    ASSERT_NE(made.descriptor, nullptr) << test.dacl;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // dacl points into the descriptor, so it is not freed by itself and is valid only while made
    // lives.
    ASSERT_TRUE(GetSecurityDescriptorDacl(made.descriptor, &present, &dacl, &defaulted));
    // An empty DACL must arrive here as a list without entries, not as null: the two get opposite
    // verdicts.
    ASSERT_TRUE(present && dacl != nullptr);
    EXPECT_EQ(static_cast<int>(judgeDacl(dacl)), static_cast<int>(test.verdict)) << test.dacl;
  }
  // Wine reads "D:NO_ACCESS_CONTROL" as an empty DACL, so the null one is given as such.
  EXPECT_EQ(static_cast<int>(judgeDacl(nullptr)), static_cast<int>(OthersMay::change)) << "a null DACL lets all in";
}

// A DACL of one conditional (callback) entry granting mask to sid: the condition is the
// application's to judge, and may hold for anyone.
struct CallbackDacl {
  alignas(DWORD) unsigned char bytes[512] = {};
  bool made = false;
  CallbackDacl(const std::string &sidText, DWORD mask, BYTE flags) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidA(sidText.c_str(), &sid)) return;
    // The header, the mask, the SID, then the condition's bytes ("artx" and a true constant).
    const unsigned char condition[] = {'a', 'r', 't', 'x', 0x04, 0x01, 0x00, 0x00};
    const DWORD sidLength = GetLengthSid(sid);
    const DWORD aceLength = static_cast<DWORD>(sizeof(ACE_HEADER) + sizeof(DWORD) + sidLength + sizeof condition);
    unsigned char ace[256] = {};
    ACE_HEADER header = {ACCESS_ALLOWED_CALLBACK_ACE_TYPE, flags, static_cast<WORD>(aceLength)};
    memcpy(ace, &header, sizeof header);
    memcpy(ace + sizeof header, &mask, sizeof mask);
    memcpy(ace + sizeof header + sizeof mask, sid, sidLength);
    memcpy(ace + sizeof header + sizeof mask + sidLength, condition, sizeof condition);
    PACL acl = reinterpret_cast<PACL>(bytes);
    made = InitializeAcl(acl, sizeof bytes, ACL_REVISION_DS) && AddAce(acl, ACL_REVISION_DS, MAXDWORD, ace, aceLength);
    LocalFree(sid);
  }
};

TEST(Win32Security, AConditionalGrantCountsAsAGrant) {
  const std::string user = userSid();
  ASSERT_FALSE(user.empty());
  struct Case {
    const char *what;
    std::string sid;
    DWORD mask;
    BYTE flags;
    OthersMay verdict;
  };
  const Case cases[] = {
      {"everyone may write, on a condition", "S-1-1-0", FILE_GENERIC_WRITE, 0, OthersMay::change},
      {"users may delete, on a condition", "S-1-5-32-545", DELETE, 0, OthersMay::change},
      {"users may add files, on a condition", "S-1-5-11", FILE_ADD_FILE, 0, OthersMay::addEntries},
      {"everyone may read, on a condition", "S-1-1-0", FILE_GENERIC_READ, 0, OthersMay::nothing},
      {"this user may do all, on a condition", user, FILE_ALL_ACCESS, 0, OthersMay::nothing},
      {"inherited below only", "S-1-1-0", FILE_ALL_ACCESS, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE, OthersMay::nothing},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    const CallbackDacl dacl(test.sid, test.mask, test.flags);
    ASSERT_TRUE(dacl.made) << "the system would not take a conditional entry";
    EXPECT_EQ(static_cast<int>(judgeDacl(reinterpret_cast<const ACL *>(dacl.bytes))), static_cast<int>(test.verdict));
  }
}

TEST(Win32Security, OnlyThisUserAndTheSystemsAccountsAreTrustedOwners) {
  const std::string user = userSid();
  struct Case {
    std::string sid;
    bool trusted;
  };
  // S-1-5-80-1-2-3-4-5 shares its prefix with trustedInstaller, and S-1-5-32-545 differs from the
  // trusted S-1-5-32-544 in the last number alone, so a match on part of a SID would fail here.
  const Case cases[] = {
      {user, true},        {"S-1-5-18", true},      {"S-1-5-32-544", true},  {trustedInstaller, true},
      {"S-1-5-7", false},  {"S-1-1-0", false},      {"S-1-5-32-545", false}, {"S-1-5-11", false},
      {"S-1-5-21-1-2-3-1001", false}, {"S-1-5-80-1-2-3-4-5", false}, {"S-1-3-0", false},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.sid);
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA(test.sid.c_str(), &sid));
    // EXPECT, unlike ASSERT, carries on after a mismatch, so sid is still freed and the remaining
    // cases run.
    EXPECT_EQ(isTrustedOwner(sid), test.trusted);
    LocalFree(sid);
  }
  EXPECT_FALSE(isTrustedOwner(nullptr)) << "a file system without owners";
}

}  // namespace
