#!/bin/bash
# Where the bytes of a Linux stub come from:
#
#   bench/stub-parts.sh [build folder]     (default build/host; the stub must be built there)
#
# Links the stub once more with a link map (into a scratch folder, removed at the end) and sums
# its input sections by the library they came from (the C library, libzstd, libdeflate, zlib,
# libstdc++, libgcc, the launcher's own code) and by kind (code, read-only data, data, .eh_frame,
# exception tables); then the stripped stub's size and its relocation and unwind sections.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/host}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

command=$(cd "$build" && ninja -t commands launcher_stub_linux | tail -1)
command=${command#: && }
command=${command% && :}
command=${command/ -o launcher-stub-linux / -Wl,-Map,$scratch/stub.map -o $scratch/stub }
(cd "$build" && eval "$command")
strip -o "$scratch/stripped" "$scratch/stub"

awk '
function hex(s,   i, v) { v = 0; s = tolower(substr(s, 3)); for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
function part(f) {
  if (f ~ /libzstd|launcher_image_zstd/) return "libzstd"
  if (f ~ /libdeflate|launcher_image_deflate/) return "libdeflate"
  if (f ~ /libz\.a/) return "zlib"
  if (f ~ /libstdc\+\+|libsupc\+\+/) return "libstdc++"
  if (f ~ /libgcc|crtbegin|crtend/) return "libgcc"
  if (f ~ /x86_64-linux-musl/) return "musl"
  if (f ~ /libc\.a|crt1|crti|crtn|libpthread|libm\.a/) return "glibc"
  return "own"
}
function kind(s) {
  if (s ~ /^\.text|^\.init$|^\.fini$|^__libc_freeres_fn|^\.plt/) return "code"
  if (s ~ /^\.rodata/) return "rodata"
  if (s ~ /^\.eh_frame$/) return "eh_frame"
  if (s ~ /^\.gcc_except_table/) return "except"
  if (s ~ /^\.data|^__libc_IO|^\.tdata|^\.got|^__libc_sub|^__libc_atexit|^\.init_array|^\.fini_array/) return "data"
  return ""
}
function add(size, file,   k) { k = kind(out); if (k == "") return; sum[part(file), k] += hex(size); parts[part(file)] = 1 }
/^Linker script and memory map/ { on = 1; next }
!on { next }
/^[._a-zA-Z]/ { out = $1; pending = ""; next }
/^ [^ ]/ { if ($1 == "*fill*") next; if (NF >= 4 && $2 ~ /^0x/ && $3 ~ /^0x/) add($3, $4); else if (NF == 1) pending = $1; next }
/^  +0x/ { if (pending != "" && NF >= 3 && $2 ~ /^0x/) { add($2, $3); pending = "" } next }
END {
  n = split("code rodata data eh_frame except", K, " ")
  printf "| part |"; for (i = 1; i <= n; i++) printf " %s |", K[i]; printf " total |\n|---|"
  for (i = 0; i <= n; i++) printf "---:|"; printf "\n"
  for (p in parts) {
    t = 0; row = "| " p " |"
    for (i = 1; i <= n; i++) { row = row " " sum[p, K[i]] + 0 " |"; t += sum[p, K[i]] }
    print row " " t " |" | "sort"
  }
  close("sort")
}' "$scratch/stub.map"
echo
echo "Stripped stub: $(stat -c %s "$scratch/stripped") bytes ($(file -b "$scratch/stripped" | cut -d, -f1-2))."
size -A "$scratch/stripped" | awk '$1 ~ /^\.(rela\.dyn|eh_frame|eh_frame_hdr|gcc_except_table)$/ {printf "%s %d bytes. ", $1, $2} END {print ""}'
