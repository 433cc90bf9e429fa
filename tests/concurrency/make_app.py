#!/usr/bin/env python3
"""Stages the application of the concurrency launchers: make_app.py OUT_DIR CHILD CHILD_NAME VARIANT.

The child program, two data files that do not compress (the larger one differs in the variant,
at the same size), a dozen small ones in a folder of their own, a text and an empty file."""
import os
import random
import shutil
import sys

out, child, child_name, variant = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
shutil.rmtree(out, ignore_errors=True)
os.makedirs(os.path.join(out, "data", "many"))
shutil.copyfile(child, os.path.join(out, child_name))
shutil.copymode(child, os.path.join(out, child_name))


def noise(name, size, seed):
    with open(os.path.join(out, *name.split("/")), "wb") as f:
        f.write(random.Random(seed).randbytes(size))


noise("data/alpha.bin", 1500000, 21 if variant else 11)
noise("data/beta.bin", 700000, 12)
for i in range(12):
    noise("data/many/part-%02d.bin" % i, 20000 + 997 * i, 100 + i)
with open(os.path.join(out, "data", "notes.txt"), "w") as f:
    f.write("Read by every child of the concurrency tests.\n")
open(os.path.join(out, "data", "empty.txt"), "w").close()
