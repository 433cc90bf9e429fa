/* The least a launcher that becomes its program can do: execve PROGRAM in place. Linked static,
 * like the launcher image.
 *
 *   execonly PROGRAM [ARGUMENT...]
 */
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  execve(argv[1], argv + 1, environ);
  return 127;
}
