"""Fixtures of the package's tests: report descriptors and the device the
test plays the other side of.

By default that device is a hidport.testing.VirtualDevice in this process.
With HIDPORT_TEST_DEVICES=uhid (the QEMU guest, as root) it is a kernel
device made through /dev/uhid (uhid_device.py), so the same tests meet real
hidraw nodes.
"""

import contextlib
import os
import signal
import threading
import time

import pytest

import hidport
from hidport.testing import VirtualDevice

USE_UHID = os.environ.get("HIDPORT_TEST_DEVICES") == "uhid"

# Report 1 (input): buttons 1-8, then X and Y from -127 to 127.
# Report 2 (output): rumble strength, vendor usage FF00:01, 0..255.
# Report 3 (feature): a vendor setting, FF00:02, 0..255.
GAMEPAD = bytes([
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,
    0x85, 0x01,
    0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F,
    0x75, 0x08, 0x95, 0x02, 0x81, 0x02,
    0x85, 0x02, 0x06, 0x00, 0xFF, 0x09, 0x01, 0x15, 0x00,
    0x26, 0xFF, 0x00, 0x95, 0x01, 0x91, 0x02,
    0x85, 0x03, 0x09, 0x02, 0xB1, 0x02,
    0xC0,
])

# A boot keyboard, unnumbered: modifiers (8 buttons), a reserved byte, six
# key codes 0..101; output: five LEDs and three bits of padding.
KEYBOARD = bytes([
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02,
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,
    0xC0,
])

# A dial with units: a 16-bit rotation 0..3600 meaning 0..360 degrees
# (English rotation), an unsigned 12-bit Z 0..4095, and a vendor array of
# 3 buffered bytes.
DIAL = bytes([
    0x05, 0x01, 0x09, 0x08, 0xA1, 0x01,
    0x09, 0x37, 0x15, 0x00, 0x26, 0x10, 0x0E, 0x35, 0x00, 0x46, 0x68, 0x01,
    0x65, 0x14, 0x55, 0x00, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02,
    0x65, 0x00, 0x35, 0x00, 0x45, 0x00,
    0x09, 0x32, 0x15, 0x00, 0x26, 0xFF, 0x0F, 0x75, 0x0C, 0x95, 0x01, 0x81, 0x02,
    0x75, 0x04, 0x81, 0x01,
    0x06, 0x00, 0xFF, 0x09, 0x10, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x03, 0x82, 0x02, 0x01,
    0xC0,
])


@pytest.fixture
def make_device():
    """make_device(descriptor, vendor_id, product_id, name=...) plugs in a
    device the test plays; every one made is unplugged at the end."""
    made = []

    def make(descriptor, vendor_id=0x1209, product_id=0x0001, name="hidport test device"):
        if USE_UHID:
            from uhid_device import UhidDevice
            device = UhidDevice(descriptor, vendor_id, product_id, name=name)
        else:
            device = VirtualDevice(descriptor, vendor_id, product_id, name=name)
        made.append(device)
        return device

    yield make
    for device in made:
        device.unplug()


@pytest.fixture
def gamepad(make_device):
    return make_device(GAMEPAD, 0x1209, 0x0001, name="Test Pad")


@pytest.fixture
def pad(gamepad):
    """The game pad, open."""
    with hidport.Device(gamepad.paths[0]) as device:
        yield device


@contextlib.contextmanager
def sigint_after(seconds):
    """Sends this process SIGINT `seconds` after the block starts (Ctrl-C);
    skips the test outside the main thread, which alone gets signals."""
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        yield
    finally:
        timer.join()


def wait_for(condition, seconds=2.0):
    """Polls `condition` until it holds or the time is up; its last answer."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.01)
