// The POSIX layer's environment: the launcher changes variables in an array of its own and hands
// the changes to the C library's calls once that array is full or the library has replaced it.
// Every variable set or cleared must read back as it was written on either side of the hand-over,
// and a child must be given them all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"

extern char **environ;

namespace {

std::vector<std::string> valuesOf(const char *name) {
  std::vector<std::string> values;
  const size_t length = strlen(name);
  for (char **variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    if (strncmp(*variable, name, length) == 0 && (*variable)[length] == '=') values.push_back(*variable + length + 1);
  }
  return values;
}

// Ends the scenario's process with the reason on stderr, which the test prints.
[[noreturn]] void fail(const std::string &what) {
  fprintf(stderr, "%s\n", what.c_str());
  fflush(stderr);
  _exit(1);
}

void expectValues(const char *name, const std::vector<std::string> &expected) {
  const std::vector<std::string> found = valuesOf(name);
  if (found == expected) return;
  std::string list;
  for (const std::string &value : found) list += " [" + value.substr(0, 40) + "]";
  fail(std::string(name) + " has" + (list.empty() ? " no value" : list) + ", not the values expected");
}

void write(const char16_t *name, const char16_t *value) {
  if (!writeEnvironmentVariable(name, value)) fail("a change of a sound name was refused");
}

// What a shell started now prints for the command.
std::string childPrints(const char *command) {
  FILE *child = popen(command, "r");
  if (child == nullptr) fail("no child");
  std::string out;
  char piece[4096];
  size_t got = 0;
  while ((got = fread(piece, 1, sizeof piece, child)) > 0) out.append(piece, got);
  pclose(child);
  return out;
}

// Runs in a process of its own (the death test starts the test binary anew), so the launcher's
// array is not yet held when it begins.
void changeTheEnvironment() {
  static char a[] = "A=1", first[] = "DUP=first", b[] = "B=2", second[] = "DUP=second";
  static char *given[] = {a, first, b, second, nullptr};
  environ = given;

  // As setenv does: the first of two variables of one name is replaced, a clear takes both.
  write(u"DUP", u"new");
  expectValues("DUP", {"new", "second"});
  write(u"C", u"3");
  write(u"DUP", nullptr);
  expectValues("DUP", {});
  expectValues("A", {"1"});
  expectValues("B", {"2"});
  expectValues("C", {"3"});
  // Names setenv and unsetenv refuse.
  if (writeEnvironmentVariable(u"", u"x") || writeEnvironmentVariable(u"X=Y", u"x") ||
      writeEnvironmentVariable(u"X=Y", nullptr)) {
    fail("a name that is empty or holds '=' was taken");
  }
  expectValues("X", {});

  // The library's own unsetenv may take variables out of the array the launcher holds, and its
  // setenv may replace that array with one of its own.
  unsetenv("B");
  write(u"D", u"4");
  expectValues("B", {});
  expectValues("D", {"4"});
  setenv("E", "5", 1);
  write(u"F", u"6");
  expectValues("E", {"5"});
  expectValues("F", {"6"});

  // Far more variables than the array has room for, then changes on both sides of the hand-over.
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("V" + std::to_string(i));
    const std::u16string name(names.back().begin(), names.back().end());
    const std::u16string value = u"value " + name;
    write(name.c_str(), value.c_str());
  }
  write(u"V5", nullptr);
  write(u"V6", u"changed");
  write(u"A", u"again");
  // A value larger than the launcher's own room for texts.
  const std::u16string large(100000, u'L');
  write(u"LARGE", large.c_str());
  for (int i = 0; i < 40; ++i) {
    const char *name = names[i].c_str();
    if (i == 5) {
      expectValues(name, {});
    } else {
      expectValues(name, {i == 6 ? "changed" : "value " + names[i]});
    }
  }
  expectValues("A", {"again"});
  expectValues("C", {"3"});
  expectValues("D", {"4"});
  expectValues("F", {"6"});
  expectValues("LARGE", {std::string(100000, 'L')});
  expectValues("DUP", {});

  const std::string seen = childPrints("printf '%s|' \"$A\" \"$C\" \"$D\" \"${V5-unset}\" \"$V6\" \"$V39\" \"${DUP-unset}\"; "
                                       "printf '%s' \"$LARGE\" | wc -c");
  if (seen != "again|3|4|unset|changed|value V39|unset|100000\n") fail("the child saw " + seen);
  _exit(0);
}

}  // namespace

TEST(PosixEnvironment, ChangesReadBackAndReachTheChildAcrossTheHandOverToTheLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(changeTheEnvironment(), testing::ExitedWithCode(0), "");
}
