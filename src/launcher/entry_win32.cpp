// Windows entry point of the launcher: a wide-character GUI program that reads its payload region,
// then runs the main sequence.
#include <windows.h>

#include "common/fatal.h"
#include "data/build_data.h"
#include "launcher/main_sequence.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // An image without a region has no attached data; one whose region does not read soundly is a
  // damaged launcher, whose payload could not be trusted.
  const BuildDataState state = loadBuildData();
  if (state == BuildDataState::absent) fatalHeaderError();
  if (state == BuildDataState::damaged) fatalDecodeError();
  return static_cast<int>(runMainSequence());
}
