/*
 * Builds a Windows command line from an argument list, and reads a child's report back into a map.
 * The two halves share no state; parseChildReport splits the text first and unescapes each value
 * afterwards.
 */
#include <string>

#include "process_runner.h"

std::string quoteCommandLine(const std::vector<std::string> &arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    const std::string &argument = arguments[i];
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += argument;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are held back until the next character shows whether they precede a quote. For
      // a\"b one is pending at the quote, so 1 * 2 + 1 = 3 go out before it.
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    // Doubled so that they do not escape the closing quote.
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

static std::string unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

std::map<std::string, std::string> parseChildReport(const std::string &report) {
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    // Only the first '=' splits, so a value may contain more; lines without one are dropped.
    if (equals != std::string::npos) values[line.substr(0, equals)] = unescape(line.substr(equals + 1));
    start = end + 1;
  }
  return values;
}
