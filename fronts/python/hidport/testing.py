"""In-process virtual HID devices, for testing code that uses hidport
without the hardware or root:

    from hidport.testing import VirtualDevice

    def test_reads_x():
        with VirtualDevice(DESCRIPTOR, 0x1209, 0x0001, name="Test Pad") as pad:
            with hidport.Device(pad.paths[0]) as device:
                pad.feed_input(b"\\x05\\x00")
                assert device.read(timeout=1.0)["X"] == 5

Linux only: the Windows build has no virtual devices.
"""

from ._hidport import testing as _testing

VirtualDevice = _testing.VirtualDevice

__all__ = ["VirtualDevice"]
