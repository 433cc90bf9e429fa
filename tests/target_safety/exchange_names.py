# Exchanges two names in one step (renameat2 with RENAME_EXCHANGE), as another user racing the
# launcher would: exchange_names.py A B [SECONDS] exchanges once, or back and forth for SECONDS.
import ctypes
import sys
import time

libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD = -100
RENAME_EXCHANGE = 2


def exchange(a, b):
    return libc.renameat2(AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE) == 0


first, second = sys.argv[1], sys.argv[2]
if len(sys.argv) < 4:
    sys.exit(0 if exchange(first, second) else 1)
end = time.monotonic() + float(sys.argv[3])
while time.monotonic() < end:
    exchange(first, second)
