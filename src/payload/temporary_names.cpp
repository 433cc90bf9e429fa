/*
 * Parses a name from left to right as prefix, id, optional number and suffix, handing the id out
 * only once the whole name has matched.
 */
#include "payload/temporary_names.h"

bool readTemporaryName(const char16_t *name, uint64_t *processId) {
  uint64_t at = 0;
  for (; temporaryPrefix[at] != 0; ++at) {
    if (name[at] != temporaryPrefix[at]) return false;
  }
  const uint64_t digitsStart = at;
  uint64_t id = 0;
  while (name[at] >= u'0' && name[at] <= u'9') id = id * 10 + static_cast<uint64_t>(name[at++] - u'0');
  // A long run of digits may wrap the unsigned id, but more than ten are refused here, so no
  // wrapped value gets out.
  if (at == digitsStart || at - digitsStart > 10) return false;
  // A launcher that writes several files of one folder at once numbers them after its id.
  if (name[at] == u'.' && name[at + 1] >= u'0' && name[at + 1] <= u'9') {
    const uint64_t numberStart = ++at;
    while (name[at] >= u'0' && name[at] <= u'9') ++at;
    if (at - numberStart > 10) return false;
  }
  for (uint64_t i = 0; temporarySuffix[i] != 0 || name[at + i] != 0; ++i) {
    if (name[at + i] != temporarySuffix[i]) return false;
  }
  *processId = id;
  return true;
}

bool isTemporaryName(const char16_t *name) {
  uint64_t processId = 0;
  return readTemporaryName(name, &processId);
}
