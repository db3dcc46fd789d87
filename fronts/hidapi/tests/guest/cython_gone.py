# A device that leaves while cython-hidapi's module (named on the command
# line) has it open: the write that makes it unplug itself, then reads and
# a write on the gone device.
import importlib
import sys

from answers import attempt

hid = importlib.import_module(sys.argv[1])
dev = hid.device()
dev.open(0x1209, 0xC004)
attempt("write", lambda: dev.write([0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE]))
for _ in range(3):
    attempt("read after removal", lambda: dev.read(8, 2000))
attempt("write after removal", lambda: dev.write([0, 1, 2, 3, 4, 5, 6, 7, 8]))
dev.close()
