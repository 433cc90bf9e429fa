#!/usr/bin/env bash
# Usage: check-needed.sh [--static] <image> [extra allowed pattern]
# Passes when the ELF image needs no shared object beyond the C library and its loader (and those
# matching the extra pattern, an extended regular expression); prints one FAIL line per other one.
# With --static, passes only when the image needs no shared object and no loader at all.
set -u
static=
if [ "${1:-}" = "--static" ]; then
  static=1
  shift
fi
image=$1
extra=${2:-}
if ! needed=$(readelf -d -W "$image" 2>&1); then
  echo "FAIL: readelf cannot read $image: $needed"
  exit 1
fi
if ! headers=$(readelf -l -W "$image" 2>&1); then
  echo "FAIL: readelf cannot read the program headers of $image: $headers"
  exit 1
fi
libraries=$(printf '%s\n' "$needed" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p')
interpreter=$(printf '%s\n' "$headers" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
if [ -n "$static" ]; then
  status=0
  [ -n "$interpreter" ] && { echo "FAIL: $image asks for the loader $interpreter"; status=1; }
  while IFS= read -r library; do
    [ -n "$library" ] && { echo "FAIL: $image needs $library"; status=1; }
  done <<< "$libraries"
  [ $status -eq 0 ] && echo "OK: $image needs no shared library and no loader"
  exit $status
fi
if [ -z "$libraries" ]; then
  echo "FAIL: $image names no needed library (not a dynamic image?)"
  exit 1
fi
status=0
while IFS= read -r library; do
  if [[ "$library" =~ ^(libc\.so\.[0-9]+|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$ ]]; then continue; fi
  if [ -n "$extra" ] && [[ "$library" =~ $extra ]]; then continue; fi
  echo "FAIL: $image needs $library"
  status=1
done <<< "$libraries"
[ $status -eq 0 ] && echo "OK: $image needs only: $(echo $libraries)"
exit $status
