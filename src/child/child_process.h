// Starting the child, waiting for it, and ending it on console control events.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

// The child as the console control handler may take it: a duplicate of the handle runChild waits
// on, or null. Whoever exchanges it out of the slot owns that duplicate and closes it.
extern std::atomic<ProcessHandle> childProcessHandle;

// Has runChild call work once the child has started, before it waits (null: nothing); work must
// return at once, leaving anything long to a thread of its own.
void runAfterChildStarts(void (*work)());

// Sets the child's variables, starts it, waits, and returns its exit code (1 when it cannot be read).
uint32_t runChild();

// Where the build asks for it (LAUNCHER_EXEC_CHILD) and the system can, sets the child's variables
// and becomes the child in place, never returning (a failed exec is reported as a failed start);
// otherwise runChild.
uint32_t runChildInPlace();

// Puts a duplicate of process in childProcessHandle; false when no duplicate could be made, in
// which case the slot stays null and console control events find no child.
bool publishChildHandle(ProcessHandle process);

// Waits without limit for process, reads its exit code (1 when it cannot be read), closes process
// and withdraws the duplicate from the slot; *handlerTookChild is true when a console control
// event took the published duplicate first.
uint32_t collectChildExitCode(ProcessHandle process, bool published, bool *handlerTookChild);

// Gives a running child 5000 ms to end, then terminates it; nothing when there is no child.
void waitChildOrTerminate();

// Handles a console control event; always returns false so the system's default handling follows.
bool consoleControlHandler(uint32_t eventType);
