"""Testing your own code against a virtual device, with pytest: the two
examples beside this file, without the hardware or root.

    python3 -m pytest examples/python
"""

import threading

import pytest

from hidport.testing import VirtualDevice

import gamepad_axes
import keyboard_leds

# Buttons 1-8, then X and Y from -127 to 127 (no report IDs).
GAMEPAD = bytes([
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,
    0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02,
    0xC0,
])

# A keyboard's LED output report: Num, Caps, Scroll Lock, Compose, Kana.
KEYBOARD = bytes([
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x95, 0x05, 0x91, 0x02, 0x95, 0x03, 0x91, 0x01,
    0xC0,
])


@pytest.fixture
def pad():
    with VirtualDevice(GAMEPAD, 0x1209, 0x0001, name="Virtual Pad") as device:
        yield device


def test_the_pad_is_found_and_its_axes_read(pad):
    assert gamepad_axes.first_gamepad() == pad.paths[0]
    reader = gamepad_axes.read_axes(pad.paths[0], count=2, timeout=2)
    # The reader opens the device at its first step; feed once it is open.
    feeder = threading.Timer(0.2, lambda: [pad.feed_input(b"\x01\x7f\x81"), pad.feed_input(b"\x06\x00\xff")])
    feeder.start()
    assert list(reader) == [({"X": 127, "Y": -127}, [1]), ({"X": 0, "Y": -1}, [2, 3])]
    feeder.join()


def test_leds_are_set_by_name():
    with VirtualDevice(KEYBOARD, 0x1209, 0x0002) as keyboard:
        keyboard_leds.set_leds(keyboard.paths[0], ["Num Lock", "Scroll Lock"])
        assert keyboard.take_output(1000) == b"\x00\x05"
        with pytest.raises(ValueError, match="Mute"):
            keyboard_leds.set_leds(keyboard.paths[0], ["Mute"])     # an LED this keyboard lacks
