// POSIX entry point of the launcher: keeps its arguments for the platform layer, then runs the
// same sequence as the Windows entry point.
#include "launcher/main_sequence.h"
#include "platform/posix_arguments.h"

int main(int argc, char **argv) {
  keepProcessArguments(argc, argv);
  return static_cast<int>(runMainSequence());
}
