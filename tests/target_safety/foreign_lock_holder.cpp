// Holds the unpacking mutex of a folder as another account that made the name first would: under
// a security descriptor given as SDDL (its owner and who may open it), until a stop file appears:
//   foreign_lock_holder FOLDER SDDL MARKER STOP   (ASCII paths; MARKER is made once it holds)
// Status 0 when stopped, 3 when the name was taken already, 4 when the system refused the
// descriptor (an owner this account may not give), 2 on any other failure.
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/win32_lock.h"

int main(int argc, char **argv) {
  if (argc != 5) return 2;
  std::u16string folder;
  for (const char *c = argv[1]; *c != 0; ++c) folder += static_cast<char16_t>(static_cast<unsigned char>(*c));
  static char16_t full[4096];
  const uint32_t length = fullPathOf(folder.c_str(), full, 4096);
  if (length == 0 || length >= 4096) return 2;
  char16_t name[160];
  composeDirectoryLockName(full, name, 160);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(argv[2], SDDL_REVISION_1, &descriptor, nullptr)) return 2;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  HANDLE mutex = CreateMutexW(&attributes, TRUE, reinterpret_cast<wchar_t *>(name));
  if (mutex == nullptr) return GetLastError() == ERROR_INVALID_OWNER ? 4 : 2;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return 3;
  FILE *marker = fopen(argv[3], "w");
  if (marker == nullptr) return 2;
  fputs("locked\n", marker);
  fclose(marker);
  for (int i = 0; i < 1200 && GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  return 0;
}
