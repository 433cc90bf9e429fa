// The POSIX process's own arguments, kept at start-up; they stand for the Windows command line.
#pragma once

// Keeps argv for ownArguments and originalArgumentZero; call once, first thing in main.
void keepProcessArguments(int argc, char **argv);
