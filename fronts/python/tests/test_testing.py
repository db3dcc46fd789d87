"""hidport.testing.VirtualDevice itself: its calls and their failures."""

import threading
import time

import pytest

import hidport
from hidport.testing import VirtualDevice
from conftest import GAMEPAD, sigint_after

RECORDING = """# a game pad, three reports
N: Recorded Pad
I: 3 1209 0042
R: %d %s
E: 000000.000000 4 01 01 05 00
E: 000000.010000 4 01 00 06 fb
E: 000000.020000 4 01 02 07 00
""" % (len(GAMEPAD), " ".join("%02x" % b for b in GAMEPAD))


def test_a_descriptor_the_parser_refuses_raises_with_the_byte():
    with pytest.raises(ValueError, match="byte"):
        VirtualDevice(bytes([0x05, 0x01, 0x09, 0x05, 0xA1, 0x01]), 0x1209, 0x0001)   # no End Collection
    with pytest.raises(ValueError):
        VirtualDevice(b"", 0x1209, 0x0001)
    with pytest.raises(TypeError):
        VirtualDevice("05 01", 0x1209, 0x0001)
    with pytest.raises(ValueError):
        VirtualDevice(GAMEPAD, 0x10000, 0x0001)


def test_paths_repr_and_context_manager():
    with VirtualDevice(GAMEPAD, 0x1209, 0x0001, name="Named Pad") as pad:
        assert pad.paths[0].startswith("virtual:")
        assert repr(pad) == f"<hidport.testing.VirtualDevice 'Named Pad' {pad.paths[0]}>"
        assert pad.paths[0] in hidport.device_paths()
    assert pad.paths[0] not in hidport.device_paths()


def test_feeding_and_taking_fail_clearly():
    pad = VirtualDevice(GAMEPAD, 0x1209, 0x0001)
    with pytest.raises(ValueError):
        pad.feed_input(b"")
    with pytest.raises(TimeoutError, match="30 ms"):
        pad.take_output(30)
    with pytest.raises(ValueError):
        pad.set_feature_report(b"")
    assert pad.take_feature_set() is None
    pad.unplug()
    pad.unplug()
    with pytest.raises(hidport.DeviceGoneError):
        pad.feed_input(b"\x01\x00\x00\x00")
    with pytest.raises(TimeoutError):
        pad.take_output(1000)


def test_from_recording_makes_the_recorded_device():
    pad = VirtualDevice.from_recording(RECORDING, "pad.hid")
    assert pad.recorded_events == 3
    with hidport.Device(pad.paths[0]) as device:
        assert (device.vendor_id, device.product_id, device.product) == (0x1209, 0x0042, "Recorded Pad")
        assert pad.feed_recording()
        assert [device.read(timeout=2)["X"] for _ in range(3)] == [5, 6, 7]
    pad.unplug()


@pytest.mark.parametrize("text, message", [
    ("N: x\n", "pad.hid: no report descriptor"),
    (RECORDING.replace("E: 000000.010000 4", "E: 000000.010000 5"), "pad.hid:6"),
    (RECORDING.replace("01 02 07 00", "09 02 07 00"), "pad.hid:7: report ID 9"),
])
def test_from_recording_refuses_with_the_line(text, message):
    with pytest.raises(ValueError, match=message):
        VirtualDevice.from_recording(text, "pad.hid")


def test_play_recording_in_its_timing():
    pad = VirtualDevice.from_recording(RECORDING)
    with hidport.Device(pad.paths[0]) as device:
        player = threading.Thread(target=pad.play_recording, args=(4.0,))
        player.start()
        assert [device.read(timeout=2)["Y"] for _ in range(3)] == [0, -5, 0]
        player.join(5)
    with pytest.raises(ValueError):
        pad.play_recording(0)
    pad.unplug()
    assert pad.play_recording() is False


def test_unplug_ends_a_play_in_another_thread():
    slow = RECORDING.replace("000000.020000", "000100.000000")
    pad = VirtualDevice.from_recording(slow)
    result = []
    player = threading.Thread(target=lambda: result.append(pad.play_recording()))
    player.start()
    time.sleep(0.1)
    pad.unplug()
    player.join(5)
    assert not player.is_alive() and result == [False]


def test_ctrl_c_ends_a_play_and_unplugs():
    slow = RECORDING.replace("000000.020000", "000100.000000")
    pad = VirtualDevice.from_recording(slow)
    start = time.monotonic()
    with sigint_after(0.2), pytest.raises(KeyboardInterrupt):
        pad.play_recording()
    assert time.monotonic() - start < 5
    assert pad.paths[0] not in hidport.device_paths()      # the player stops only with the device
    with pytest.raises(hidport.DeviceGoneError):
        pad.feed_input(b"\x01\x00\x00\x00")
