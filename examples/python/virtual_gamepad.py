"""A virtual game pad read by name, no device needed: plugs one in, feeds
three reports and prints them as the package decodes them.

    PYTHONPATH=build/native/python python3 examples/python/virtual_gamepad.py
"""

import hidport
from hidport.testing import VirtualDevice

# Buttons 1-8, then X and Y from -127 to 127.
GAMEPAD = bytes([
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,
    0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02,
    0xC0,
])


def main():
    with VirtualDevice(GAMEPAD, 0x1209, 0x0001, name="Python Demo Pad") as pad:
        info = next(d for d in hidport.devices(vendor_id=0x1209) if d.path == pad.paths[0])
        print(f"{info.path}  {info.vendor_id:04x}:{info.product_id:04x}  {info.product}")
        with hidport.Device(info.path) as device:
            for field in device.inputs:
                print("  ", field)
            for wire in (b"\x00\x10\xf0", b"\x01\x7f\x81", b"\x05\x00\x00"):
                pad.feed_input(wire)
                report = device.read(timeout=1.0)
                print(f"   X={report['X']:4}  Y={report['Y']:4}  pressed={report.pressed()}")


if __name__ == "__main__":
    main()
