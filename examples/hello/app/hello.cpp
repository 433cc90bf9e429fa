// The demo application: says what it was given and reads the data file it ships with.
// Run through the launcher, its argument zero is the launcher's path; its own files lie beside the
// unpacked program, which it finds through its own executable path.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

static std::string ownDirectory() {
#ifdef _WIN32
  char path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text(path, length);
  return text.substr(0, text.find_last_of('\\'));
#else
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
  return text.substr(0, text.find_last_of('/'));
#endif
}

static const char *variable(const char *name) {
  const char *value = getenv(name);
  return value != nullptr ? value : "(not set)";
}

int main(int argc, char **argv) {
  printf("Hello from the packaged demo application.\n");
  printf("I was started with %d argument(s):\n", argc);
  for (int i = 0; i < argc; ++i) printf("  [%d] %s\n", i, argv[i]);
  printf("The launcher lives in: %s\n", variable("ORVIKA_ONEFILE_DIRECTORY"));
  printf("It was called as:      %s\n", variable("ORVIKA_ORIGINAL_ARGV0"));
  const std::string directory = ownDirectory();
  printf("My files were unpacked to: %s\n", directory.c_str());

#ifdef _WIN32
  const std::string dataPath = directory + "\\data\\greeting.txt";
#else
  const std::string dataPath = directory + "/data/greeting.txt";
#endif
  FILE *data = fopen(dataPath.c_str(), "rb");
  if (data == nullptr) {
    printf("My data file is missing: %s\n", dataPath.c_str());
    return 1;
  }
  char line[256];
  printf("My data file says:\n");
  while (fgets(line, sizeof line, data) != nullptr) printf("  %s", line);
  fclose(data);

  // "--exit N" shows that the launcher hands the exit status back to its caller.
  int status = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--exit") == 0) status = atoi(argv[i + 1]);
  }
  printf("Ending with exit status %d.\n", status);
  return status;
}
