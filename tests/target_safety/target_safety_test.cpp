// The target folder as another local user would attack it: made or opened up by someone else,
// links planted inside it, its lock held by someone else, names in a block that lead out of it,
// launchers nested in each other's folders. The tests run as root; "another user" is a second uid
// (setpriv), and the launcher under attack runs as root or as nobody.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/win32_anchor.h"
#include "platform/win32_security.h"
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_anchor.h"
#include "platform/posix_text.h"
extern char **environ;
#endif

namespace fs = std::filesystem;

namespace {

// A scratch folder for one test, removed however the test ends.
struct Scratch {
  std::string root = makeTempDirectory("target-safety");
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

RunOptions launcherOptions(const std::string &temp) {
  RunOptions options;
  options.environment["TMPDIR"] = temp;
  options.environment["TMP"] = nativePath(temp);
  options.environment["TEMP"] = nativePath(temp);
  options.environment["TEST_CHILD_REPORT"] = nativePath(temp + "/report.txt");
  options.killAfterMilliseconds = 120000;
  return options;
}

TEST(TargetSafety, ANameThatWouldLeaveTheFolderEndsTheRunAndNothingLandsOutside) {
  Scratch scratch;
  const RunResult result = runProgram(nativePath(ESCAPING_LAUNCHER), launcherOptions(scratch.root));
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 2u);
  EXPECT_EQ(result.out, "Error, couldn't decode attached data." + lineEnd);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::exists(fs::path(scratch.root) / "escape-cache" / "first.txt"));
  EXPECT_FALSE(fs::exists(fs::path(scratch.root) / "escaped.txt"));
  EXPECT_FALSE(fs::exists(fs::path(scratch.root) / "escape-cache" / "after.txt"));
}

#ifdef _WIN32
// A junction or link planted for a subfolder: the launcher stops at it instead of writing through.
TEST(TargetSafety, AReparsePointInASubfoldersPlaceIsNeverWrittenThrough) {
  Scratch scratch;
  const fs::path cache = fs::path(scratch.root) / "safe-cache";
  const fs::path victim = fs::path(scratch.root) / "victim";
  fs::create_directories(victim);
  fs::create_directories(cache);
  ASSERT_TRUE(writeWholeFile((victim / "readme.txt").string(), "the victim's own file"));
  if (!CreateSymbolicLinkW((cache / "data").wstring().c_str(), victim.wstring().c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here: error " << GetLastError();
  }
  const DWORD attributes = GetFileAttributesW((cache / "data").wstring().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system does not show the link as a reparse point";
  }
  const RunResult result = runProgram(nativePath(SAFETY_LAUNCHER), launcherOptions(scratch.root));
  EXPECT_EQ(result.status, 2u) << result.out << result.err;
  EXPECT_NE(result.err.find("Error, failed to open '"), std::string::npos) << result.err;
  EXPECT_EQ(filesBelow(victim), std::vector<fs::path>{"readme.txt"});
  EXPECT_EQ(readWholeFile((victim / "readme.txt").string()), "the victim's own file");
}

// Gives everyone rights on folder: by default all of them, as a shared folder does.
bool shareFolder(const fs::path &folder, DWORD rights = GENERIC_ALL) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return false;
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = rights;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL acl = nullptr;
  bool shared = SetEntriesInAclW(1, &access, nullptr, &acl) == ERROR_SUCCESS &&
                SetNamedSecurityInfoW(const_cast<wchar_t *>(folder.wstring().c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
  LocalFree(acl);
  FreeSid(everyone);
  return shared;
}

// The users folder's DACL lets in (as SID texts), with the DACL as text; false when it cannot be read.
bool readGrantees(const fs::path &folder, std::vector<std::string> *grantees, std::string *text) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  for (DWORD index = 0; dacl != nullptr && index < dacl->AceCount; ++index) {
    ACE_HEADER *header = nullptr;
    if (!GetAce(dacl, index, reinterpret_cast<void **>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    LPSTR sid = nullptr;
    if (ConvertSidToStringSidA(&reinterpret_cast<ACCESS_ALLOWED_ACE *>(header)->SidStart, &sid)) {
      grantees->push_back(sid);
      LocalFree(sid);
    }
  }
  LPSTR sddl = nullptr;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &sddl, nullptr)) {
    *text = sddl;
    LocalFree(sddl);
  }
  LocalFree(descriptor);
  return dacl != nullptr;
}

// This process's user as a SID text.
std::string currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  unsigned char buffer[256];
  DWORD size = 0;
  std::string text;
  LPSTR sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

// The security descriptor this process last handed to CreateDirectoryW, as the system took it
// (self-relative copy); empty when none was given.
std::vector<unsigned char> lastDirectoryDescriptor;
decltype(&CreateDirectoryW) realCreateDirectory = nullptr;

BOOL WINAPI recordingCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  lastDirectoryDescriptor.clear();
  if (attributes != nullptr && attributes->lpSecurityDescriptor != nullptr) {
    DWORD size = 0;
    MakeSelfRelativeSD(attributes->lpSecurityDescriptor, nullptr, &size);
    lastDirectoryDescriptor.resize(size);
    if (size == 0 || !MakeSelfRelativeSD(attributes->lpSecurityDescriptor, lastDirectoryDescriptor.data(), &size)) {
      lastDirectoryDescriptor.clear();
    }
  }
  return realCreateDirectory(path, attributes);
}

// Points this image's import of CreateDirectoryW at replacement (or back at the system's); false
// when the import is not found.
bool redirectCreateDirectory(decltype(&CreateDirectoryW) replacement) {
  unsigned char *base = reinterpret_cast<unsigned char *>(GetModuleHandleW(nullptr));
  const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  for (auto *module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress); module->Name != 0; ++module) {
    auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + module->OriginalFirstThunk);
    auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + module->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto *byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char *>(byName->Name), "CreateDirectoryW") != 0) continue;
      DWORD old = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) return false;
      if (realCreateDirectory == nullptr) realCreateDirectory = reinterpret_cast<decltype(&CreateDirectoryW)>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement != nullptr ? replacement : realCreateDirectory);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

// Checks a descriptor's DACL: protected, and the user's entry inherited by files and folders.
void expectOwnerOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor, const char *where) {
  SCOPED_TRACE(where);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  std::string text;
  LPSTR sddl = nullptr;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &sddl, nullptr)) {
    text = sddl;
    LocalFree(sddl);
  }
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << text;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr) << text;
  const std::string user = currentUserSid();
  bool userFound = false;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    ACE_HEADER *header = nullptr;
    if (!GetAce(dacl, index, reinterpret_cast<void **>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    LPSTR sid = nullptr;
    if (!ConvertSidToStringSidA(&reinterpret_cast<ACCESS_ALLOWED_ACE *>(header)->SidStart, &sid)) continue;
    if (user == sid) {
      userFound = true;
      EXPECT_EQ(header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
          << text;
    }
    LocalFree(sid);
  }
  EXPECT_TRUE(userFound) << text;
}

// Whether others may create in a folder is read from the folder's own DACL, reached by its name:
// a folder everyone may change or only add to says so, one of this user's alone and one that
// cannot be opened do not.
TEST(TargetSafety, OthersMayCreateInAFolderWhoseDaclLetsThemAdd) {
  Scratch scratch;
  const fs::path root = scratch.root;
  ASSERT_TRUE(createOwnerOnlyDirectory((root / "closed").wstring().c_str()));
  struct Case {
    const char *what;
    const char *folder;
    DWORD shared;  // the rights everyone is given there; 0: none given
    bool othersMay;
  };
  const Case cases[] = {
      {"everyone may change it", "open", GENERIC_ALL, true},
      {"everyone may add folders", "adding", FILE_ADD_SUBDIRECTORY, true},
      {"this user's alone", "closed", 0, false},
      {"a folder that is not there", "missing", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = root / c.folder;
    if (c.shared != 0) {
      fs::create_directory(folder);
      ASSERT_TRUE(shareFolder(folder, c.shared)) << folder;
    }
    EXPECT_EQ(othersMayCreateIn(folder.wstring().c_str()), c.othersMay) << folder;
  }
}

// The folder the launcher makes is its user's alone, and stays so: the parent's permissions are
// not inherited (the DACL is protected), and what is made inside inherits the user's entry
// (object and container inherit). Checked in the descriptor handed to the system, and in the
// folder's own where the system keeps it (Wine shows a DACL made from the Unix mode instead).
TEST(TargetSafety, AnOwnerOnlyFolderHasAProtectedDaclWhoseEntryIsInherited) {
  Scratch scratch;
  const fs::path folder = fs::path(scratch.root) / "owner-only";
  ASSERT_TRUE(redirectCreateDirectory(recordingCreateDirectory)) << "no import of CreateDirectoryW";
  const bool made = createOwnerOnlyDirectory(folder.wstring().c_str());
  redirectCreateDirectory(nullptr);
  ASSERT_TRUE(made) << GetLastError();
  ASSERT_FALSE(lastDirectoryDescriptor.empty()) << "the folder was made without a descriptor";
  expectOwnerOnlyDescriptor(lastDirectoryDescriptor.data(), "as handed to the system");
  PSECURITY_DESCRIPTOR kept = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(folder.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, &kept),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!runningUnderWine() || (GetSecurityDescriptorControl(kept, &control, &revision) && (control & SE_DACL_PROTECTED) != 0)) {
    expectOwnerOnlyDescriptor(kept, "as the folder keeps it");
  }
  LocalFree(kept);
}

// Every folder the launcher makes on the way to the target lets its user alone in (what it makes
// below inherits that on Windows). Windows keeps the launcher's DACL (the user alone); Wine keeps
// permissions as the folder's Unix mode and shows the system's account beside the user.
TEST(TargetSafety, FoldersTheLauncherMakesLetItsUserAloneIn) {
  Scratch scratch;
  const fs::path deeper = fs::path(scratch.root) / "deeper";
  const RunOptions options = launcherOptions(deeper.string());
  const RunResult result = runProgram(nativePath(SAFETY_LAUNCHER), options);
  ASSERT_EQ(result.status, 0u) << result.out << result.err;
  const std::string user = currentUserSid();
  for (const fs::path &folder : {deeper, deeper / "safe-cache"}) {
    std::vector<std::string> grantees;
    std::string text;
    ASSERT_TRUE(readGrantees(folder, &grantees, &text)) << folder;
    EXPECT_NE(std::find(grantees.begin(), grantees.end(), user), grantees.end()) << text;
    for (const std::string &grantee : grantees) {
      EXPECT_TRUE(grantee == user || (runningUnderWine() && grantee == "S-1-5-18")) << grantee << " in " << text;
    }
  }
  // The folders pass the launcher's own check: the next start is warm and runs the child.
  fs::remove(deeper / "report.txt");
  const RunResult second = runProgram(nativePath(SAFETY_LAUNCHER), options);
  EXPECT_EQ(second.status, 0u) << second.out << second.err;
  EXPECT_TRUE(fs::exists(deeper / "report.txt"));
}

std::string unsafeMessage(const fs::path &cache, const fs::path &folder, const char *why) {
  return "Error, the target folder '" + fs::path(cache).make_preferred().string() + "' is not safe to use ('" +
         fs::path(folder).make_preferred().string() + "' is " + why + ")." + lineEnd;
}

// A folder everyone may change, the target itself or one above it, filled beforehand or empty: the
// launcher names it and stops before it measures, writes or runs anything.
TEST(TargetSafety, AFolderOnTheWayThatOthersMayChangeIsRefusedBeforeAnythingIsMeasuredOrRun) {
  struct Layout {
    const char *name;
    const char *temp;    // {TEMP}, below the scratch folder
    const char *shared;  // the folder everyone may change, below the scratch folder
    bool filled;         // the application's files lie in the target folder already
    DWORD rights = GENERIC_ALL;  // what everyone may do there
  };
  const Layout layouts[] = {
      {"the target, filled", "", "safe-cache", true},
      {"the target, empty", "", "safe-cache", false},
      {"its parent, target filled", "shared", "shared", true},
      {"its parent, target missing", "shared", "shared", false},
      {"a folder two above", "shared/mine", "shared", true},
      // Only adding, as a drive's root lets everyone do: enough to plant a file in the target.
      {"the target, others may only add files", "", "safe-cache", true, FILE_ADD_FILE},
      {"the target, others may only add folders", "", "safe-cache", false, FILE_ADD_SUBDIRECTORY},
  };
  for (const Layout &layout : layouts) {
    SCOPED_TRACE(layout.name);
    Scratch scratch;
    const fs::path temp = fs::path(scratch.root) / layout.temp;
    const fs::path cache = temp / "safe-cache";
    fs::create_directories(temp);
    if (layout.filled) {
      fs::copy(SAFETY_STAGE, cache, fs::copy_options::recursive);
    } else if (std::string(layout.shared) == "safe-cache") {
      fs::create_directories(cache);
    }
    const fs::path shared = fs::path(scratch.root) / layout.shared;
    ASSERT_TRUE(shareFolder(shared, layout.rights)) << shared;
    const std::vector<fs::path> before = filesBelow(scratch.root);
    const bool cacheExisted = fs::exists(cache);
    RunOptions options = launcherOptions(temp.string());
    options.environment["TEST_CHILD_REPORT"] = nativePath(scratch.root + "/report.txt");
    const RunResult result = runProgram(nativePath(SAFETY_LAUNCHER), options);
    EXPECT_EQ(result.status, 2u) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, unsafeMessage(cache, shared, "writable by others"));
    EXPECT_FALSE(fs::exists(fs::path(scratch.root) / "report.txt")) << "the program ran";
    EXPECT_EQ(filesBelow(scratch.root), before);
    EXPECT_EQ(fs::exists(cache), cacheExisted);
  }
}
// A link on the way counts by what it leads to: the user's own link to a folder everyone may
// change is refused, naming that folder. Wine makes no links a Windows program sees as such.
TEST(TargetSafety, ALinkOnTheWayIsJudgedByTheFolderItLeadsTo) {
  Scratch scratch;
  const fs::path real = fs::path(scratch.root) / "real";
  const fs::path link = fs::path(scratch.root) / "link";
  fs::create_directories(real);
  if (!CreateSymbolicLinkW(link.wstring().c_str(), real.wstring().c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here: error " << GetLastError();
  }
  const DWORD attributes = GetFileAttributesW(link.wstring().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system does not show the link as a reparse point";
  }
  // Through the link, to a folder of the user's own: the link is followed and the start runs.
  RunOptions options = launcherOptions(link.string());
  options.environment["TEST_CHILD_REPORT"] = nativePath(scratch.root + "/report.txt");
  const RunResult through = runProgram(nativePath(SAFETY_LAUNCHER), options);
  EXPECT_EQ(through.status, 0u) << through.out << through.err;
  EXPECT_TRUE(fs::exists(real / "safe-cache" / "data" / "readme.txt"));
  // The folder it leads to opened to everyone: refused by that folder's name, nothing run.
  fs::remove(fs::path(scratch.root) / "report.txt");
  ASSERT_TRUE(shareFolder(real));
  const RunResult refused = runProgram(nativePath(SAFETY_LAUNCHER), options);
  EXPECT_EQ(refused.status, 2u) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("\\real' is writable by others)."), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(fs::path(scratch.root) / "report.txt"));
  fs::remove(link);
}

// Another account made the folder's unpacking mutex first and holds it: owned by an account the
// launcher does not trust (open to everyone, or to nobody but that account), or by the
// Administrators, whom it trusts but waits for 10 seconds at most. Each start that must write goes
// on while the holder still holds the mutex, and runs its child.
TEST(TargetSafety, AnotherAccountsHoldOnTheLockDelaysAStartTenSecondsAtMost) {
  struct Holder {
    const char *name;
    const char *descriptor;  // SDDL: the mutex's owner and DACL
  };
  const Holder holders[] = {
      {"anonymous owner, open to everyone", "O:AND:(A;;GA;;;WD)"},
      {"anonymous owner, open to it alone", "O:AND:(A;;GA;;;AN)"},
      {"the Administrators, open to everyone", "O:BAD:(A;;GA;;;WD)"},
  };
  for (const Holder &holding : holders) {
    SCOPED_TRACE(holding.name);
    Scratch scratch;
    const fs::path cache = fs::path(scratch.root) / "safe-cache";
    const RunOptions options = launcherOptions(scratch.root);
    ASSERT_EQ(runProgram(nativePath(SAFETY_LAUNCHER), options).status, 0u);
    // A file missing: the next start writes, which takes the lock.
    fs::remove(cache / "data" / "readme.txt");
    fs::remove(fs::path(scratch.root) / "report.txt");
    const fs::path marker = fs::path(scratch.root) / "locked";
    const fs::path stop = fs::path(scratch.root) / "stop";
    RunOptions holderOptions;
    holderOptions.arguments = {nativePath(cache.string()), holding.descriptor, nativePath(marker.string()),
                               nativePath(stop.string())};
    holderOptions.killAfterMilliseconds = 180000;
    RunResult holder;
    std::atomic<bool> holderEnded{false};
    std::thread holdingThread([&] {
      holder = runProgram(nativePath(FOREIGN_LOCK_HOLDER), holderOptions);
      holderEnded = true;
    });
    for (int i = 0; i < 600 && !fs::exists(marker) && !holderEnded; ++i) Sleep(100);
    if (!fs::exists(marker)) {
      holdingThread.join();
      // Windows itself lets an account give away ownership only with a privilege; Wine does not ask.
      if (holder.status == 4 && !runningUnderWine()) continue;
      FAIL() << "the holder never took the mutex: " << holder.status;
    }
    RunOptions bounded = options;
    bounded.killAfterMilliseconds = 60000;
    const auto begin = std::chrono::steady_clock::now();
    const RunResult result = runProgram(nativePath(SAFETY_LAUNCHER), bounded);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    writeWholeFile(stop.string(), "stop");
    holdingThread.join();
    EXPECT_EQ(holder.status, 0u) << "the holder let go before the start ended";
    EXPECT_FALSE(result.killed) << "the start waited for the other account's lock";
    EXPECT_EQ(result.status, 0u) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_LT(seconds, 40.0) << "a wait of 10 s at most, with room for a loaded machine";
    EXPECT_TRUE(fs::exists(fs::path(scratch.root) / "report.txt")) << "the child did not run";
    EXPECT_EQ(readWholeFile((cache / "data" / "readme.txt").string()),
              readWholeFile(std::string(SAFETY_STAGE) + "/data/readme.txt"));
  }
}
#else
constexpr uid_t otherUser = 65534;    // nobody
constexpr uid_t thirdUser = 65533;    // a user with no name, as good as any

// Runs program as uid (group the same, no supplementary groups).
RunResult runAs(uid_t uid, const std::string &program, RunOptions options) {
  const std::string id = std::to_string(uid);
  options.arguments.insert(options.arguments.begin(),
                           {"--reuid=" + id, "--regid=" + id, "--clear-groups", program});
  return runProgram("/usr/bin/setpriv", options);
}

void copyStageTo(const fs::path &cache) {
  fs::copy(SAFETY_STAGE, cache, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The refusal names the target folder and the folder on the way that failed (by default the target).
std::string unsafeMessage(const fs::path &cache, const char *why, const fs::path &failed = {}) {
  return "Error, the target folder '" + cache.string() + "' is not safe to use ('" +
         (failed.empty() ? cache : failed).string() + "' is " + why + ").\n";
}

void chownBelow(const fs::path &folder, uid_t uid) {
  ASSERT_EQ(lchown(folder.c_str(), uid, uid), 0);
  if (fs::is_symlink(folder)) return;
  for (const auto &item : fs::recursive_directory_iterator(folder)) ASSERT_EQ(lchown(item.path().c_str(), uid, uid), 0);
}

// Another user made the folder first and filled it with the very files the block holds (a forged
// program measures the same): the warm start must not trust them, and nothing runs.
TEST(TargetSafety, AFolderAnotherUserMadeIsRefusedBeforeAnythingIsMeasuredOrRun) {
  Scratch scratch;
  const fs::path cache = fs::path(scratch.root) / "safe-cache";
  copyStageTo(cache);
  fs::permissions(cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  chownBelow(cache, otherUser);
  const std::vector<fs::path> planted = filesBelow(cache);
  const RunResult result = runProgram(SAFETY_LAUNCHER, launcherOptions(scratch.root));
  EXPECT_EQ(result.status, 2u) << result.out << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, unsafeMessage(cache, "owned by another user"));
  EXPECT_FALSE(fs::exists(fs::path(scratch.root) / "report.txt")) << "the planted program ran";
  EXPECT_EQ(filesBelow(cache), planted);
}

// A link in the folder's place, made by another user, is as good as the folder it names.
TEST(TargetSafety, ALinkAnotherUserPutInTheFoldersPlaceIsRefused) {
  Scratch scratch;
  const fs::path elsewhere = fs::path(scratch.root) / "elsewhere";
  const fs::path cache = fs::path(scratch.root) / "safe-cache";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  fs::create_directory_symlink(elsewhere, cache);
  ASSERT_EQ(lchown(cache.c_str(), otherUser, otherUser), 0);
  const RunResult result = runProgram(SAFETY_LAUNCHER, launcherOptions(scratch.root));
  EXPECT_EQ(result.status, 2u) << result.out << result.err;
  EXPECT_EQ(result.err, unsafeMessage(cache, "owned by another user"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(TargetSafety, AFolderOthersMayWriteInIsRefusedWhoeverOwnsIt) {
  const fs::perms modes[] = {
      fs::perms::owner_all | fs::perms::group_all,
      fs::perms::owner_all | fs::perms::others_all,
      fs::perms::all | fs::perms::sticky_bit,
      fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec,
  };
  for (const fs::perms mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    Scratch scratch;
    const fs::path cache = fs::path(scratch.root) / "safe-cache";
    copyStageTo(cache);
    fs::permissions(cache, mode);
    const std::vector<fs::path> planted = filesBelow(cache);
    const RunResult result = runProgram(SAFETY_LAUNCHER, launcherOptions(scratch.root));
    EXPECT_EQ(result.status, 2u) << result.out << result.err;
    EXPECT_EQ(result.err, unsafeMessage(cache, "writable by others"));
    EXPECT_FALSE(fs::exists(fs::path(scratch.root) / "report.txt"));
    EXPECT_EQ(filesBelow(cache), planted);
  }
}

// Whatever the umask lets through, no one but the owner may change what the launcher made.
TEST(TargetSafety, FoldersTheLauncherMakesAreOwnerOnlyAndItsFilesWritableByTheOwnerAlone) {
  for (const char *mask : {"022", "000"}) {
    SCOPED_TRACE(std::string("umask ") + mask);
    Scratch scratch;
    const fs::path cache = fs::path(scratch.root) / "deeper" / "safe-cache";
    RunOptions options = launcherOptions(scratch.root + "/deeper");
    options.environment["LAUNCHER"] = SAFETY_LAUNCHER;
    options.arguments = {"-c", std::string("umask ") + mask + " && exec \"$LAUNCHER\""};
    const RunResult result = runProgram("/bin/sh", options);
    ASSERT_EQ(result.status, 0u) << result.out << result.err;
    for (const fs::path &folder : {fs::path(scratch.root) / "deeper", cache, cache / "data"}) {
      EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
    const std::vector<fs::path> files = filesBelow(cache);
    ASSERT_GE(files.size(), 2u);
    for (const fs::path &file : files) {
      const fs::perms perms = fs::status(cache / file).permissions();
      EXPECT_EQ(perms & (fs::perms::group_write | fs::perms::others_write), fs::perms::none) << file;
    }
    // The folder is its user's own: the next start is warm.
    const RunResult second = runProgram("/bin/sh", options);
    EXPECT_EQ(second.status, 0u) << second.out << second.err;
  }
}

// The link leads to a folder of the victim's own; nothing of the application may land there.
TEST(TargetSafety, ALinkInASubfoldersPlaceNeverReceivesAByte) {
  Scratch scratch;
  const fs::path cache = fs::path(scratch.root) / "safe-cache";
  const fs::path victim = fs::path(scratch.root) / "victim";
  fs::create_directories(victim);
  ASSERT_TRUE(writeWholeFile((victim / "readme.txt").string(), "the victim's own file"));
  fs::create_directory(cache);
  fs::permissions(cache, fs::perms::owner_all);
  fs::create_directory_symlink(victim, cache / "data");
  const RunResult result = runProgram(SAFETY_LAUNCHER, launcherOptions(scratch.root));
  EXPECT_EQ(result.status, 2u) << result.out << result.err;
  EXPECT_EQ(result.err, "Error, failed to open '" + (cache / "data" / "readme.txt").string() + "' for writing.\n");
  EXPECT_EQ(filesBelow(victim), std::vector<fs::path>{"readme.txt"});
  EXPECT_EQ(readWholeFile((victim / "readme.txt").string()), "the victim's own file");
  EXPECT_FALSE(fs::exists(fs::path(scratch.root) / "report.txt"));
}

TEST(TargetSafety, ALinkInAFilesPlaceIsReplacedAndWhatItNamesIsUntouched) {
  Scratch scratch;
  const fs::path cache = fs::path(scratch.root) / "safe-cache";
  const fs::path victim = fs::path(scratch.root) / "victim.txt";
  ASSERT_TRUE(writeWholeFile(victim.string(), "the victim's own file"));
  fs::create_directories(cache / "data");
  fs::permissions(cache, fs::perms::owner_all);
  fs::create_symlink(victim, cache / "data" / "readme.txt");
  const RunResult result = runProgram(SAFETY_LAUNCHER, launcherOptions(scratch.root));
  EXPECT_EQ(result.status, 0u) << result.out << result.err;
  EXPECT_EQ(readWholeFile(victim.string()), "the victim's own file");
  EXPECT_FALSE(fs::is_symlink(cache / "data" / "readme.txt"));
  EXPECT_EQ(readWholeFile((cache / "data" / "readme.txt").string()),
            readWholeFile(std::string(SAFETY_STAGE) + "/data/readme.txt"));
}

// Starts program with the environment given added, standard streams on /dev/null; 0 on failure.
pid_t startInBackground(const std::vector<std::string> &arguments, const std::vector<std::string> &variables) {
  std::vector<std::string> environment(variables);
  for (char **entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char *> environmentPointers, argumentPointers;
  for (std::string &entry : environment) environmentPointers.push_back(&entry[0]);
  environmentPointers.push_back(nullptr);
  std::vector<std::string> argumentCopies(arguments);
  for (std::string &argument : argumentCopies) argumentPointers.push_back(&argument[0]);
  argumentPointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argumentPointers[0], &actions, nullptr, argumentPointers.data(),
                                 environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : 0;
}

// A background process that is killed and reaped however the test ends.
struct Background {
  pid_t pid;
  ~Background() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// The lock tests' setting: a folder everyone may write in (sticky) below a root all may pass, and
// the other user's launcher unpacked once into its cache folder there.
struct SharedCache {
  fs::path shared;
  fs::path cache;
  RunOptions options;
};

void unpackIntoSharedFolder(const Scratch &scratch, SharedCache *setting) {
  setting->shared = fs::path(scratch.root) / "shared";
  fs::create_directory(setting->shared);
  fs::permissions(setting->shared, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(scratch.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  setting->cache = setting->shared / "safe-cache";
  setting->options = launcherOptions(setting->shared.string());
  ASSERT_EQ(whyOthersCannotReach(setting->shared.string()), "");
  const RunResult first = runAs(otherUser, SAFETY_LAUNCHER, setting->options);
  ASSERT_EQ(first.status, 0u) << first.out << first.err;
}

// Starts the lock holder on folder as uid with group gid; it makes marker once it holds the lock,
// which this waits for (up to 30 s).
pid_t startLockHolderAs(uid_t uid, uid_t gid, const fs::path &folder, const fs::path &marker) {
  // The folder itself may be for its group alone; the way to it must be open to everyone.
  const std::string unreachable = whyOthersCannotReach(folder.parent_path().string());
  if (!unreachable.empty()) {
    ADD_FAILURE() << unreachable;
    return -1;
  }
  const pid_t pid = startInBackground({"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                       "--regid=" + std::to_string(gid), "--clear-groups", LOCK_HOLDER,
                                       folder.string(), marker.string()},
                                      {});
  for (int i = 0; pid > 0 && i < 3000 && !fs::exists(marker); ++i) usleep(10000);
  return pid;
}

// The victim's folder is owner-only, so another user cannot even open it to lock it; a folder an
// older launcher left readable can be locked by anyone, and then the victim waits a while at most.
TEST(TargetSafety, AnotherUsersLockHolderCannotStallTheLauncher) {
  Scratch scratch;
  SharedCache setting;
  ASSERT_NO_FATAL_FAILURE(unpackIntoSharedFolder(scratch, &setting));
  const fs::path &shared = setting.shared;
  const fs::path &cache = setting.cache;
  RunOptions &options = setting.options;
  const fs::path marker = shared / "locked";
  const RunResult holder = runAs(thirdUser, LOCK_HOLDER, [&] {
    RunOptions holding;
    holding.arguments = {cache.string(), marker.string()};
    holding.killAfterMilliseconds = 5000;
    return holding;
  }());
  EXPECT_EQ(holder.status, 3u) << "another user could lock an owner-only folder";
  EXPECT_FALSE(fs::exists(marker));

  // An old, readable folder: the holder gets its lock, and the victim goes on without it.
  fs::permissions(cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  Background held{startLockHolderAs(thirdUser, thirdUser, cache, marker)};
  ASSERT_GT(held.pid, 0);
  ASSERT_TRUE(fs::exists(marker)) << "the holder never took the lock";
  fs::remove(cache / "data" / "readme.txt");  // a cold start, which takes the lock
  const RunResult stalled = runAs(otherUser, SAFETY_LAUNCHER, options);
  EXPECT_FALSE(stalled.killed) << "the launcher waited for another user's lock";
  EXPECT_EQ(stalled.status, 0u) << stalled.out << stalled.err;
  EXPECT_TRUE(fs::exists(cache / "data" / "readme.txt"));
}

// A folder its group may open can be locked by a member of the group: the owner's launcher waits
// for that lock a bounded time only, as for a folder everyone may open.
TEST(TargetSafety, AGroupMembersLockOnAGroupReadableFolderIsWaitedForABoundedTime) {
  Scratch scratch;
  SharedCache setting;
  ASSERT_NO_FATAL_FAILURE(unpackIntoSharedFolder(scratch, &setting));
  const fs::path &shared = setting.shared;
  const fs::path &cache = setting.cache;
  RunOptions &options = setting.options;
  options.killAfterMilliseconds = 40000;
  // 0750, the group the owner's own: the member shares the group but is another user.
  fs::permissions(cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path marker = shared / "locked";
  Background held{startLockHolderAs(thirdUser, otherUser, cache, marker)};
  ASSERT_GT(held.pid, 0);
  ASSERT_TRUE(fs::exists(marker)) << "the group member never took the lock";
  fs::remove(cache / "data" / "readme.txt");  // a cold start, which takes the lock
  const RunResult waited = runAs(otherUser, SAFETY_LAUNCHER, options);
  EXPECT_FALSE(waited.killed) << "the launcher waited without end for a group member's lock";
  EXPECT_EQ(waited.status, 0u) << waited.out << waited.err;
  EXPECT_TRUE(fs::exists(cache / "data" / "readme.txt"));
}

// The inner launcher is stopped while its temporary exists; the outer launcher's cold start then
// sweeps its own folders only.
// True once every thread of the process has stopped (state T in its stat; an ended thread counts):
// kill(SIGSTOP) returns before they have, and a rename under way meanwhile would still finish.
bool hasStopped(pid_t pid) {
  bool any = false;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
       it.increment(error)) {
    const std::string stat = readWholeFile((it->path() / "stat").string());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;  // the thread has ended
    const char state = stat[close + 2];
    if (state != 'T' && state != 't' && state != 'Z' && state != 'X') return false;
    any = true;
  }
  return any;
}

TEST(TargetSafety, NestedLaunchersLeaveEachOthersTemporariesAlone) {
  Scratch scratch;
  const fs::path outer = fs::path(scratch.root) / "nested";
  const fs::path inner = outer / "inner";
  Background innerRun{startInBackground({INNER_LAUNCHER}, {"TMPDIR=" + scratch.root})};
  ASSERT_GT(innerRun.pid, 0);
  // The inner launcher's temporary: "~unpack.<pid>.tmp", or numbered after the pid where it writes
  // several files of a folder at once.
  const std::string prefix = "~unpack." + std::to_string(innerRun.pid) + ".";
  const auto findTemporary = [&]() {
    std::error_code error;
    for (fs::directory_iterator it(inner, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp") {
        return it->path();
      }
    }
    return fs::path();
  };
  fs::path temporary;
  bool caught = false;
  while (!caught) {
    if (!findTemporary().empty()) {
      kill(innerRun.pid, SIGSTOP);
      for (int i = 0; i < 10000 && !hasStopped(innerRun.pid); ++i) usleep(1000);
      ASSERT_TRUE(hasStopped(innerRun.pid)) << "the inner launcher never stopped";
      temporary = findTemporary();
      caught = !temporary.empty();
      if (!caught) kill(innerRun.pid, SIGCONT);
    }
    if (!caught && waitpid(innerRun.pid, nullptr, WNOHANG) != 0) break;
  }
  ASSERT_TRUE(caught) << "the inner launcher finished before its temporary was seen";
  const RunResult outerRun = runProgram(OUTER_LAUNCHER, launcherOptions(scratch.root));
  EXPECT_EQ(outerRun.status, 0u) << outerRun.out << outerRun.err;
  EXPECT_TRUE(fs::exists(temporary)) << "the outer launcher removed the inner one's temporary";
  kill(innerRun.pid, SIGCONT);
  int status = 0;
  ASSERT_EQ(waitpid(innerRun.pid, &status, 0), innerRun.pid);
  innerRun.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(fs::file_size(inner / "large-zeros.bin"), 128u << 20);
}

TEST(TargetSafety, AProgramOnANoexecMountIsReportedAsSuch) {
  Scratch scratch;
  const std::string mount = scratch.root + "/noexec";
  fs::create_directory(mount);
  RunOptions options;
  options.environment["LAUNCHER"] = SAFETY_LAUNCHER;
  options.environment["MOUNT"] = mount;
  // A mount namespace of its own, so the mount vanishes with the shell.
  options.arguments = {"-m", "sh", "-c",
                       "mount -t tmpfs -o noexec tmpfs \"$MOUNT\" || exit 99; TMPDIR=\"$MOUNT\" \"$LAUNCHER\"; "
                       "status=$?; umount \"$MOUNT\"; exit $status"};
  const RunResult result = runProgram("/usr/bin/unshare", options);
  if (result.status == 99 || result.status == 1) GTEST_SKIP() << "no mount rights here: " << result.err;
  EXPECT_EQ(result.status, 2u);
  EXPECT_EQ(result.err, "Error, couldn't launch child ('" + mount +
                            "/safe-cache/test_child' lies on a file system that does not allow running programs "
                            "(noexec); point XDG_CACHE_HOME or the target spec elsewhere).\n");
}

// Every way below the anchored folder, with the kernel's one-call resolution and with the walk
// folder by folder that older kernels get.
TEST(TargetSafety, NoOperationBelowTheAnchoredFolderFollowsALink) {
  for (const bool walkOnly : {false, true}) {
    SCOPED_TRACE(walkOnly ? "walk" : "openat2");
    Scratch scratch;
    const fs::path folder = fs::path(scratch.root) / "anchored";
    const fs::path victim = fs::path(scratch.root) / "victim";
    fs::create_directories(folder / "real");
    fs::create_directories(victim);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_TRUE(writeWholeFile((victim / "file").string(), "victim"));
    ASSERT_TRUE(writeWholeFile((folder / "real" / "file").string(), "real"));
    fs::create_directory_symlink(victim, folder / "link");
    fs::create_symlink(victim / "file", folder / "real" / "filelink");
    // A relative link that stays below the anchor is no more followed than one that leaves it.
    fs::create_directory_symlink("real", folder / "inside");
    const auto below = [&](const std::string &relative) {
      const std::string text = (folder / relative).string();
      return std::u16string(text.begin(), text.end());
    };
    setAnchorWalkOnly(walkOnly);
    const std::string folderText = folder.string();
    AnchoredFolder anchor = nullptr;
    ASSERT_EQ(anchorDirectory(std::u16string(folderText.begin(), folderText.end()).c_str(), false, nullptr, &anchor,
                              nullptr, 0),
              DirectoryTrust::trusted);

    for (const std::string link : {"link", "inside"}) {
      SCOPED_TRACE(link);
      EXPECT_EQ(createOutputFile(anchor, below(link + "/new").c_str()), nullptr);
      EXPECT_EQ(createDirectory(anchor, below(link + "/sub").c_str()), DirectoryResult::failed);
      EXPECT_EQ(openExistingFileForReading(anchor, below(link + "/file").c_str()), nullptr);
      EXPECT_FALSE(removeFile(anchor, below(link + "/file").c_str()));
      EXPECT_FALSE(replaceFile(anchor, below("real/file").c_str(), below(link + "/file").c_str()));
      EXPECT_EQ(openDirectoryListing(anchor, below(link).c_str()), nullptr);
    }
    EXPECT_EQ(createOutputFile(anchor, below("real/filelink").c_str()), nullptr);
    EXPECT_EQ(openExistingFileForReading(anchor, below("real/filelink").c_str()), nullptr);
    EXPECT_EQ(filesBelow(victim), std::vector<fs::path>{"file"});
    EXPECT_FALSE(fs::exists(folder / "real" / "new"));
    EXPECT_FALSE(fs::exists(folder / "real" / "sub"));
    EXPECT_EQ(readWholeFile((folder / "real" / "file").string()), "real");
    EXPECT_EQ(readWholeFile((victim / "file").string()), "victim");

    // The real folder works as it always did, and a link in a file's place is replaced itself.
    FileHandle made = createOutputFile(anchor, below("real/new").c_str());
    ASSERT_NE(made, nullptr);
    closeFile(made);
    EXPECT_EQ(createDirectory(anchor, below("real/sub").c_str()), DirectoryResult::created);
    EXPECT_EQ(fs::status(folder / "real" / "sub").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(replaceFile(anchor, below("real/new").c_str(), below("real/filelink").c_str()));
    EXPECT_FALSE(fs::is_symlink(folder / "real" / "filelink"));
    EXPECT_EQ(readWholeFile((victim / "file").string()), "victim");
    DirectoryLock lock = lockDirectory(anchor);
    EXPECT_NE(lock, nullptr);
    unlockDirectory(lock);
    setAnchorWalkOnly(false);
    forgetDirectoryAnchor();
  }
}

// A chain of folders of 200-byte names, made and removed through descriptors: its paths are longer
// than the system takes in one piece.
struct DeepFolders {
  std::vector<int> levels;         // levels[0] is the top folder; each next one lies in the one before
  std::vector<std::string> names;  // names[i] is the name of levels[i + 1]
  std::string relative;            // the chain's path below the top

  DeepFolders(const fs::path &top, size_t bytes) {
    levels.push_back(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (levels.back() >= 0 && relative.size() < bytes) {
      const size_t room = bytes - relative.size() - (relative.empty() ? 0 : 1);
      const std::string name(std::min<size_t>(200, room), 'd');
      if (mkdirat(levels.back(), name.c_str(), 0700) != 0) break;
      names.push_back(name);
      levels.push_back(openat(levels.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      relative += (relative.empty() ? "" : "/") + name;
    }
  }
  ~DeepFolders() {
    for (size_t level = names.size(); level > 0; --level) {
      if (levels[level] >= 0) close(levels[level]);
      unlinkat(levels[level - 1], names[level - 1].c_str(), AT_REMOVEDIR);
    }
    if (levels[0] >= 0) close(levels[0]);
  }
};

// The walk puts a link's text in the link's place before it folds the way: that text, the folders
// before it and the rest of the way must fit the walk's buffer together, to its last byte, and a
// way one byte longer is refused rather than cut.
TEST(TargetSafety, TheWayWithALinkPutInPlaceFillsTheWalksBufferToItsLastByte) {
  Scratch scratch;
  const fs::path top = fs::path(scratch.root) / "d";
  fs::create_directory(top);
  fs::permissions(top, fs::perms::owner_all);
  // The rest of the way after the link: real folders, so that a way that fits is walked to its end.
  const DeepFolders rest(top, 13000);
  ASSERT_EQ(rest.relative.size(), 13000u) << "the deep folders could not be made";
  struct Case {
    size_t composedBytes;  // folders before the link, "/", the link's text, "/", the rest
    DirectoryTrust trust;
  } cases[] = {{systemPathBytes - 2, DirectoryTrust::trusted},
               {systemPathBytes - 1, DirectoryTrust::trusted},
               {systemPathBytes, DirectoryTrust::missing},
               {systemPathBytes + 1, DirectoryTrust::missing}};
  for (const Case &c : cases) {
    SCOPED_TRACE("a way of " + std::to_string(c.composedBytes) + " bytes with the link's text in place");
    const size_t textBytes = c.composedBytes - top.string().size() - 2 - rest.relative.size();
    // "." and then "/." up to the length: the link leads back to the folder it lies in.
    std::string text = ".";
    while (text.size() + 2 <= textBytes) text += "/.";
    if (text.size() < textBytes) text = "./" + text.substr(1);  // "./." and "//." differ by one
    ASSERT_EQ(text.size(), textBytes);
    const fs::path link = top / ("l" + std::to_string(c.composedBytes));
    fs::create_symlink(text, link);
    const std::string way = link.string() + "/" + rest.relative;
    AnchoredFolder anchor = nullptr;
    EXPECT_EQ(static_cast<int>(anchorDirectory(std::u16string(way.begin(), way.end()).c_str(), false, nullptr, &anchor,
                                               nullptr, 0)),
              static_cast<int>(c.trust));
    forgetDirectoryAnchor();
    fs::remove(link);
  }
}
#endif

}  // namespace
