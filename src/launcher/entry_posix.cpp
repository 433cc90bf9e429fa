// POSIX entry point of the launcher: keeps its arguments for the platform layer, reads its payload
// region, then runs the same sequence as the Windows entry point.
#include "common/fatal.h"
#include "data/build_data.h"
#include "launcher/main_sequence.h"
#include "platform/posix_arguments.h"

int main(int argc, char **argv) {
  keepProcessArguments(argc, argv);
  // An image without a region has no attached data; one whose region does not read soundly is a
  // damaged launcher, whose payload could not be trusted.
  const BuildDataState state = loadBuildData();
  if (state == BuildDataState::absent) fatalHeaderError();
  if (state == BuildDataState::damaged) fatalDecodeError();
  return static_cast<int>(runMainSequence());
}
