/*
 * Joins the text's first line and the name, then copies out what fits.
 */
#include "greet.h"

#include <string>

size_t makeGreeting(const char *text, const char *name, char *out, size_t size) {
  std::string line(text);
  line = line.substr(0, line.find_first_of("\r\n"));
  line += std::string(", ") + name + "!";
  if (size > 0) {
    const size_t copied = line.size() < size ? line.size() : size - 1;
    line.copy(out, copied);
    out[copied] = 0;
  }
  // A result of size or more means truncation.
  return line.size();
}
