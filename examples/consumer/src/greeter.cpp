// A small application: prints the greeting of data/greeting.txt (found beside the program) for
// each argument and the folder it runs from. "--exit N" ends it with status N.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "greet.h"

namespace {

std::string programFolder() {
#ifdef _WIN32
  char path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text(path, length);
  return text.substr(0, text.find_last_of("\\/"));
#else
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
  return text.substr(0, text.find_last_of('/'));
#endif
}

}  // namespace

int main(int argc, char **argv) {
  const std::string folder = programFolder();
  std::ifstream file(folder + "/data/greeting.txt", std::ios::binary);
  if (!file) {
    fprintf(stderr, "greeter: no data/greeting.txt in %s\n", folder.c_str());
    return 10;
  }
  std::stringstream text;
  text << file.rdbuf();
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--exit") == 0 && i + 1 < argc) {
      status = atoi(argv[++i]);
    } else {
      char line[512];
      makeGreeting(text.str().c_str(), argv[i], line, sizeof line);
      printf("%s\n", line);
    }
  }
  printf("running from %s\n", folder.c_str());
  return status;
}
