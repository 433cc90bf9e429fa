#!/bin/sh
# Writes hand-made blocks that no packer would produce, for the launcher's failure paths:
#   bad-magic.block   "ZQX" and a valid frame
#   truncated.block   a frame whose only raw block promises 100 bytes and holds 10
#   no-entries.block  a valid frame holding only the end record
# Frames are spelled out byte by byte: magic 28 B5 2F FD, header descriptor 0, window
# descriptor 0 (1 KiB), then a block header (last block, raw, size << 3) and its bytes.
set -eu
out=$1
mkdir -p "$out"
printf 'ZQX\050\265\057\375\000\000\021\000\000\000\000' > "$out/bad-magic.block"
printf 'ZQV\050\265\057\375\000\000\041\003\000a\000\000\000\003\000\000\000\000\000' > "$out/truncated.block"
printf 'ZQV\050\265\057\375\000\000\021\000\000\000\000' > "$out/no-entries.block"
