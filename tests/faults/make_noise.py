#!/usr/bin/env python3
"""Writes SIZE bytes that do not compress, the same for the same SEED: make_noise.py OUT SIZE SEED."""
import random
import sys

out, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(out, "wb") as f:
    f.write(random.Random(seed).randbytes(size))
