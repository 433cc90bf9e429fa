// Finishes a stub from files, for the tests that check finished images with outside tools:
//   finish_stub_tool STUB OUTPUT REGION COMPANY PRODUCT VERSION [ICON]
// Prints the writer's reason and exits 1 when it refuses; writes no output then.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "pe_image.h"

namespace {

bool readFile(const char *path, Bytes *bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr, "usage: finish_stub_tool STUB OUTPUT REGION COMPANY PRODUCT VERSION [ICON]\n");
    return 2;
  }
  Bytes stub, icon;
  WindowsStubFinish finish;
  finish.company = argv[4];
  finish.product = argv[5];
  finish.version = argv[6];
  if (!readFile(argv[1], &stub) || !readFile(argv[3], &finish.region) || (argc == 8 && !readFile(argv[7], &icon))) {
    std::fprintf(stderr, "finish_stub_tool: cannot read an input file\n");
    return 2;
  }
  if (argc == 8) {
    finish.icon = &icon;
    finish.iconName = argv[7];
  }
  Bytes out;
  std::string error;
  if (!finishWindowsStub(stub, argv[1], finish, &out, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::ofstream file(argv[2], std::ios::binary);
  file.write(reinterpret_cast<const char *>(out.data()), static_cast<std::streamsize>(out.size()));
  return file.good() ? 0 : 2;
}
