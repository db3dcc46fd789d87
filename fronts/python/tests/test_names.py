"""Usage names, from the library's tables, and python -m hidport."""

import threading

import pytest

import hidport
import hidport.__main__ as main
from conftest import GAMEPAD


@pytest.mark.parametrize("page, usage, name", [
    (0x01, 0x30, "X"), (0x01, 0x38, "Wheel"), (0x09, 3, "Button 3"), (0x08, 0x01, "Num Lock"),
    (0xFF00, 0x01, ""),
])
def test_usage_names(page, usage, name):
    assert hidport.usage_name(page, usage) == name


@pytest.mark.parametrize("name, page, found", [
    ("X", None, (0x01, 0x30)), ("hat switch", None, (0x01, 0x39)), ("LeftShift", None, (0x07, 0xE1)),
    ("Num Lock", "LED", (0x08, 0x01)), ("3", "Button", (0x09, 3)),
])
def test_find_usage(name, page, found):
    assert hidport.find_usage(name, page) == found


@pytest.mark.parametrize("call", [
    lambda: hidport.find_usage("No Such Usage"),
    lambda: hidport.find_usage("X", "No Such Page"),
    lambda: hidport.usage_name(0x10000, 1),
    lambda: hidport.page_name(-1),
])
def test_unknown_names_raise_value_error(call):
    with pytest.raises((ValueError, TypeError)):
        call()


def test_page_names():
    assert hidport.page_name(0x01) == "Generic Desktop" and hidport.page_name(0xFF00) == ""


def test_main_lists_describes_and_reads(make_device, capsys):
    pad = make_device(GAMEPAD, 0x1209, 0x0001, name="Main Pad")
    path = pad.paths[0]
    assert main.main(["list", "1209:0001"]) == 0
    assert f"{path}  1209:0001  Main Pad  Gamepad" in capsys.readouterr().out
    assert main.main(["describe", path]) == 0
    out = capsys.readouterr().out
    assert "input fields: 3" in out and "logical -127..127" in out
    # Fed once `read` holds the device open: a device opened later misses it.
    feeder = threading.Timer(0.3, pad.feed_input, (b"\x01\x01\x02\x03",))
    feeder.start()
    assert main.main(["read", path, "--count", "1", "--timeout", "5"]) == 0
    feeder.join()
    assert "report 1  id 1  Button=[1]  Y=3  X=2" in capsys.readouterr().out
    assert main.main(["describe", "/dev/hidraw-none"]) == 1
    assert "no HID device" in capsys.readouterr().err
