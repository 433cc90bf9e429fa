// The greeting library: a shared library, so the launchers pack it beside the program
// (on Windows as a runtime DLL of the program). Plain C types cross the boundary.
#pragma once
#include <stddef.h>

#ifdef _WIN32
#define GREET_API __declspec(dllexport)
#else
#define GREET_API __attribute__((visibility("default")))
#endif

// Writes "<first line of text>, <name>!" into out (always terminated); returns its full length.
extern "C" GREET_API size_t makeGreeting(const char *text, const char *name, char *out, size_t size);
