# Drives the devices of the guest test through cython-hidapi's module named
# on the command line ("hid" or "hidraw", Debian's python3-hid), printing
# every answer, so that two runs on two hidapi libraries can be compared.
import importlib
import sys

from answers import attempt, show

hid = importlib.import_module(sys.argv[1])
VENDOR = 0x1209


devices = hid.enumerate(VENDOR, 0)
show("order", [(d["product_id"], d["usage"]) for d in devices])  # as the library lists them
devices.sort(key=lambda d: (d["product_id"], d["usage_page"], d["usage"]))
for entry in devices:
    show("entry", sorted(entry.items()))
show("all", len([d for d in hid.enumerate() if d["vendor_id"] == VENDOR]))
show("none", hid.enumerate(VENDOR, 0xFFFF))


def path_of(product):
    return next(d["path"] for d in devices if d["product_id"] == product)


# Numbered reports: input 1 (4 bytes) and 2 (2 bytes), output 3 (3 bytes),
# feature 4 (4 bytes). The device sends its inputs once it got output.
dev = hid.device()
dev.open_path(path_of(0xC001))
attempt("strings", lambda: (dev.get_manufacturer_string(), dev.get_product_string(), dev.get_serial_number_string()))
attempt("feature 4", lambda: dev.get_feature_report(4, 16))
attempt("feature 4 short", lambda: dev.get_feature_report(4, 2))
attempt("send feature 4", lambda: dev.send_feature_report([4, 9, 8, 7, 6]))
attempt("write 3", lambda: dev.write([3, 1, 2, 3]))
attempt("read", lambda: dev.read(16, 3000))
attempt("read", lambda: dev.read(16, 3000))
attempt("read short buffer", lambda: dev.read(2, 3000))
attempt("read timeout", lambda: dev.read(16, 200))
attempt("nonblocking", lambda: dev.set_nonblocking(1))
attempt("read nonblocking", lambda: dev.read(16))
attempt("write short", lambda: dev.write([3, 7]))
dev.close()

# No report IDs: input 8 bytes, output 8 bytes, feature 2 bytes.
dev = hid.device()
dev.open_path(path_of(0xC002))
attempt("strings", lambda: (dev.get_manufacturer_string(), dev.get_product_string(), dev.get_serial_number_string()))
attempt("feature 0", lambda: dev.get_feature_report(0, 8))
attempt("write 0", lambda: dev.write([0, 1, 2, 3, 4, 5, 6, 7, 8]))
attempt("read", lambda: dev.read(64, 3000))
attempt("read timeout", lambda: dev.read(64, 100))
dev.close()

# Two top-level collections on one node, opened by the node's path. hidport
# reads each collection's queue in turn, so the two collections' reports may
# come in either order: they are shown in sorted order.
dev = hid.device()
dev.open_path(path_of(0xC003))
attempt("write 3", lambda: dev.write([3, 5, 6]))
attempt("reads of both collections", lambda: sorted([dev.read(16, 3000), dev.read(16, 3000)]))
attempt("read timeout", lambda: dev.read(16, 100))
dev.close()
attempt("open missing", lambda: hid.device().open(VENDOR, 0xFFFF))
