// The job object that ties the launcher's child to the launcher's own life.
#pragma once

#include <windows.h>

// Puts process in the launcher's kill-on-close job when children are tied; does nothing when
// they are not, or when the system refuses (the child then simply runs untied).
void tieChildProcess(HANDLE process);

// Returns true when children are to be tied (setChildTiedToLauncher).
bool childrenAreTied();
