# Every HID device the guest has (QEMU's USB keyboard, mouse and tablet),
# listed through cython-hidapi's module named on the command line, and the
# strings of each as an open device gives them: what a USB device's entry
# says besides its usages, once per node. (hidapi 0.13 also lists a nested
# collection, such as the Pointer inside QEMU's Mouse, as an entry of its
# own; hidport lists top-level collections only, so the usages are left
# out here.)
import importlib
import sys

from answers import attempt, show

hid = importlib.import_module(sys.argv[1])
seen = set()
for entry in sorted(hid.enumerate(), key=lambda d: d["path"]):
    if entry["path"] in seen:
        continue
    seen.add(entry["path"])
    show("node", sorted((k, v) for k, v in entry.items() if k not in ("usage_page", "usage")))
    dev = hid.device()
    attempt("open", lambda: dev.open_path(entry["path"]))
    attempt("strings", lambda: (dev.get_manufacturer_string(), dev.get_product_string(), dev.get_serial_number_string()))
    dev.close()
