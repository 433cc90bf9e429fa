// Windows entry point of the launcher: a wide-character GUI program that reads its payload region,
// then runs the main sequence.
#include <windows.h>

#include "common/fatal.h"
#include "data/build_data.h"
#include "launcher/main_sequence.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // An image whose region does not read soundly carries no payload that could be trusted.
  if (!loadBuildData()) fatalHeaderError();
  return static_cast<int>(runMainSequence());
}
