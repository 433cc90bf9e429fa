// The few pieces of the C++ runtime that the launcher's code may still reach, for images linked
// without that runtime (the Linux stubs): allocation over the C library's, and the library's
// reports of a misused container, which in a launcher that throws nothing end the process.
// Linked only into launcher images (on Windows too, where the runtime's own would bring its
// exception support along); everywhere else the runtime's own are used.
#include <cstdlib>
#include <new>
#include <string>

#include "platform/platform.h"

void *operator new(size_t size) {
  void *memory = malloc(size == 0 ? 1 : size);
  // Where the runtime would throw bad_alloc into a launcher that catches nothing.
  if (memory == nullptr) exitImmediately();
  return memory;
}

void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *memory) noexcept { free(memory); }
void operator delete[](void *memory) noexcept { free(memory); }
void operator delete(void *memory, size_t) noexcept { free(memory); }
void operator delete[](void *memory, size_t) noexcept { free(memory); }

namespace std {
void __throw_length_error(const char *) { exitImmediately(); }
void __throw_logic_error(const char *) { exitImmediately(); }
void __throw_out_of_range(const char *) { exitImmediately(); }
void __throw_out_of_range_fmt(const char *, ...) { exitImmediately(); }
void __throw_bad_alloc() { exitImmediately(); }
void __throw_bad_array_new_length() { exitImmediately(); }

// The runtime holds the members of std::string that its header only declares; the text
// conversions the packer shares with the launcher name them (unused in a launcher, dropped with
// their sections), and taking them from the runtime would drag its unwinder in.
template class basic_string<char>;
// The Windows folder walk keeps its paths in wide strings.
template class basic_string<wchar_t>;
}  // namespace std
