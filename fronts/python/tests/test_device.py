"""hidport.Device, its fields and reports, on a device the test plays."""

import gc
import inspect
import os
import sys
import threading
import time
import weakref

import pytest

import hidport
from conftest import DIAL, GAMEPAD, KEYBOARD, USE_UHID, sigint_after, wait_for


# ---- listing and opening ------------------------------------------------------

def test_devices_lists_the_device_with_its_ids_and_strings(gamepad):
    found = wait_for(lambda: [d for d in hidport.devices(vendor_id=0x1209, product_id=0x0001)
                              if d.path == gamepad.paths[0]])
    assert len(found) == 1
    info = found[0]
    assert (info.vendor_id, info.product_id, info.usage_page, info.usage) == (0x1209, 0x0001, 0x01, 0x05)
    assert info.product == "Test Pad"
    assert info.bus == "virtual"  # a virtual device, or uhid's BUS_VIRTUAL


@pytest.mark.parametrize("filters, listed", [
    ({"vendor_id": 0x1209}, True),
    ({"vendor_id": 0x1208}, False),
    ({"product_id": 0x0002}, False),
    ({"usage_page": 0x01, "usage": 0x05}, True),
    ({"usage_page": 0x01, "usage": 0x06}, False),
])
def test_devices_filters(gamepad, filters, listed):
    wait_for(lambda: gamepad.paths[0] in hidport.device_paths())
    paths = [d.path for d in hidport.devices(**filters)]
    assert (gamepad.paths[0] in paths) == listed


def test_an_unplugged_device_leaves_the_list(gamepad):
    path = gamepad.paths[0]
    assert wait_for(lambda: path in hidport.device_paths())
    gamepad.unplug()
    assert wait_for(lambda: path not in hidport.device_paths())
    with pytest.raises(hidport.DeviceNotFoundError):
        hidport.Device(path)


@pytest.mark.parametrize("path, error", [
    ("/dev/hidraw-none", hidport.DeviceNotFoundError),
    ("virtual:999999", hidport.DeviceNotFoundError),
    ("", hidport.DeviceNotFoundError),
    (os.devnull, PermissionError),        # a device node, but no HID device
    (__file__, hidport.HidError),         # a plain file
])
def test_bad_paths_raise(path, error):
    with pytest.raises(error) as raised:
        hidport.Device(path)
    assert path in str(raised.value)
    assert isinstance(raised.value, OSError)


def test_not_found_is_a_file_not_found_error():
    with pytest.raises(FileNotFoundError):
        hidport.Device("/dev/hidraw-none")


def test_device_attributes_and_repr(gamepad, pad):
    assert (pad.vendor_id, pad.product_id) == (0x1209, 0x0001)
    assert pad.product == "Test Pad"
    assert pad.path == gamepad.paths[0]
    assert pad.path.startswith("/dev/hidraw" if USE_UHID else "virtual:")
    assert pad.report_descriptor == GAMEPAD
    caps = pad.caps
    assert (caps.usage_page, caps.usage) == (0x01, 0x05)
    assert (caps.input_report_length, caps.output_report_length, caps.feature_report_length) == (4, 2, 2)
    assert repr(pad) == f"<hidport.Device '{pad.path}' 1209:0001 Gamepad open>"
    pad.close()
    assert pad.closed and repr(pad).endswith("closed>")


# ---- fields ----------------------------------------------------------------------

def test_fields_describe_the_reports(pad):
    inputs = {f.name: f for f in pad.inputs}
    assert set(inputs) == {"Button", "X", "Y"}
    button, x = inputs["Button"], inputs["X"]
    assert button.is_button and not button.is_value
    assert (button.page, button.usage_min, button.usage_max, button.report_id) == (0x09, 1, 8, 1)
    assert x.is_value and x.is_signed and not x.is_array
    assert (x.page, x.usage, x.bit_size, x.count, x.logical_min, x.logical_max) == (0x01, 0x30, 8, 1, -127, 127)
    assert x.kind == "input" and x.link_collection == 0 and x.is_absolute
    (rumble,) = pad.outputs
    assert (rumble.kind, rumble.page, rumble.usage, rumble.report_id, rumble.is_signed) == ("output", 0xFF00, 1, 2, False)
    assert rumble.name == "0xff00:0x01"
    (setting,) = pad.features
    assert (setting.kind, setting.usage, setting.report_id) == ("feature", 2, 3)
    assert repr(x) == ("<hidport.Field input 'X' page=0x01 usage=0x30 value 8 bits x1 logical -127..127 "
                       "report_id=1>")


def test_field_units_and_physical_range(make_device):
    dial = make_device(DIAL)
    with hidport.Device(dial.paths[0]) as device:
        fields = {f.name: f for f in device.inputs}
        dial_field = fields["Dial"]
        assert (dial_field.physical_min, dial_field.physical_max) == (0, 360)
        assert dial_field.unit == "deg" and dial_field.unit_exponent == 0
        assert fields["Z"].bit_size == 12 and not fields["Z"].is_signed
        assert fields["0xff00:0x10"].is_array


def test_fields_are_equal_by_what_they_describe(pad):
    assert pad.inputs == pad.inputs
    assert len({*pad.inputs, *pad.inputs}) == len(pad.inputs)
    assert pad.inputs[0] != pad.outputs[0]


# ---- reading --------------------------------------------------------------------------

def test_read_decodes_fields_by_name(gamepad, pad):
    gamepad.feed_input(b"\x01\x05\x10\xf0")
    report = pad.read(timeout=2)
    assert bytes(report) == b"\x01\x05\x10\xf0" and len(report) == 4
    assert report.report_id == 1 and report.kind == "input"
    assert report["X"] == 16 and report["Y"] == -16          # signed where the range is
    assert report.raw("Y") == 0xF0
    assert report["Button 1"] is True and report["Button 2"] is False and report["button 3"] is True
    assert report["Button"] == [1, 3]
    assert report.pressed() == [(1, "Button 1"), (3, "Button 3")]
    assert report.pressed("Button") == report.pressed(9)
    assert report.to_dict() == {"Button": [1, 3], "X": 16, "Y": -16}
    assert dict(zip(report.keys(), (report[k] for k in report))) == report.to_dict() == dict(report)
    assert "X" in report and "Wheel" not in report
    assert report.get("Wheel", 7) == 7 and report.get("Y", raw=True) == 0xF0
    x = next(f for f in pad.inputs if f.name == "X")
    assert report[x] == 16
    assert "X=16" in repr(report) and repr(report).startswith("<hidport.Report input id=1")


def test_names_in_every_spelling(gamepad, pad):
    gamepad.feed_input(b"\x01\x00\x2a\x00")
    report = pad.read(timeout=2)
    for key in ["X", "x", "Generic Desktop:X", "0x01:0x30", "1:48", "generic desktop: x"]:
        assert report[key] == 42, key


@pytest.mark.parametrize("key, error", [
    ("Wheel", KeyError),                  # a usage the report lacks
    ("Nothing At All", KeyError),         # no usage
    ("0xff00:0x02", KeyError),            # a field of the feature report
    ("Button 9", KeyError),               # outside the button range
    (3, TypeError),
    (None, TypeError),
])
def test_unknown_fields_raise(gamepad, pad, key, error):
    gamepad.feed_input(b"\x01\x00\x00\x00")
    report = pad.read(timeout=2)
    with pytest.raises(error):
        report[key]


def test_a_field_of_another_report_or_device_is_refused(gamepad, pad, make_device):
    gamepad.feed_input(b"\x01\x00\x00\x00")
    report = pad.read(timeout=2)
    with pytest.raises(KeyError, match="output field"):
        report[pad.outputs[0]]
    other = make_device(GAMEPAD, 0x1209, 0x0002)
    with hidport.Device(other.paths[0]) as device:
        with pytest.raises(KeyError, match="another device"):
            report[device.inputs[0]]


def test_read_times_out_with_none(pad):
    start = time.monotonic()
    assert pad.read(timeout=0.1) is None
    assert time.monotonic() - start >= 0.09
    assert pad.read(timeout=0) is None


@pytest.mark.parametrize("timeout", [-1, float("nan")])
def test_read_refuses_a_bad_timeout(pad, timeout):
    with pytest.raises(ValueError):
        pad.read(timeout=timeout)


def test_read_takes_its_timeout_by_position_or_name(gamepad, pad):
    gamepad.feed_input(b"\x01\x00\x01\x00")
    gamepad.feed_input(b"\x01\x00\x02\x00")
    gamepad.feed_input(b"\x01\x00\x03\x00")
    assert [pad.read(2)["X"], pad.read(timeout=2)["X"], pad.read()["X"]] == [1, 2, 3]
    assert pad.read(0) is None and pad.read(timeout=0.01) is None
    assert str(inspect.signature(pad.read)) == "(timeout=None)"


@pytest.mark.parametrize("call, error", [
    (lambda d: d.read(1, 2), TypeError),              # too many arguments
    (lambda d: d.read(1, timeout=2), TypeError),
    (lambda d: d.read(wait=1), TypeError),            # an unknown keyword
    (lambda d: d.read("1"), TypeError),               # no number
    (lambda d: d.read(timeout=-0.5), ValueError),
])
def test_read_refuses_bad_arguments(pad, call, error):
    with pytest.raises(error):
        call(pad)


def test_reports_behave_as_python_objects(gamepad, pad):
    gamepad.feed_input(b"\x01\x05\x10\xf0")
    report = pad.read(timeout=2)
    assert type(report) is hidport.Report and isinstance(report, hidport.Report)
    with pytest.raises(TypeError):
        hidport.Report()                              # only devices make reports
    with pytest.raises(TypeError):
        del report["X"]
    with pytest.raises(TypeError):
        report.raw()
    assert report.raw(field="Y") == 0xF0 and report.scaled(field="X").value == 16
    assert report.get(field="Wheel", default=1) == 1
    assert report.pressed(page="Button") == [(1, "Button 1"), (3, "Button 3")]
    watch = weakref.ref(report)
    del report
    gc.collect()
    assert watch() is None
    assert "field, default=None, *, raw=False" in str(inspect.signature(hidport.Report.get))
    assert "report[field], or `default`" in hidport.Report.get.__doc__


def test_reports_come_in_order(gamepad, pad):
    for x in range(20):
        gamepad.feed_input(bytes([1, 0, x, 0]))
    assert [pad.read(timeout=2)["X"] for _ in range(20)] == list(range(20))


def test_scaled_values_with_units(make_device):
    dial = make_device(DIAL)
    with hidport.Device(dial.paths[0]) as device:
        dial.feed_input(bytes([0x08, 0x07, 0xFF, 0x0F, 1, 2, 3]))   # 1800, 4095, array
        report = device.read(timeout=2)
        assert report["Dial"] == 1800
        scaled = report.scaled("Dial")
        assert (scaled.value, scaled.exponent, scaled.unit) == (180, 0, "deg")
        assert str(scaled) == "180 deg" and scaled.magnitude == 180.0
        assert report["Z"] == 4095
        assert report["0xff00:0x10"] == b"\x01\x02\x03"
        dial.feed_input(bytes([0xFF, 0xFF, 0, 0, 0, 0, 0]))            # outside the logical range
        assert device.read(timeout=2).scaled("Dial") is None


def test_an_unnumbered_keyboard(make_device):
    keyboard = make_device(KEYBOARD, 0x1209, 0x0003, name="Test Keyboard")
    with hidport.Device(keyboard.paths[0]) as device:
        keyboard.feed_input(bytes([0x02, 0, 0x04, 0x05, 0, 0, 0, 0]))   # LeftShift, a, b
        report = device.read(timeout=2)
        assert report.report_id == 0 and bytes(report)[0] == 0
        assert report["LeftShift"] is True and report["Keyboard LeftControl"] is False
        names = [name for _, name in report.pressed("Keyboard/Keypad")]
        assert "Keyboard LeftShift" in names and "Keyboard A" in names
        keyboard.feed_input(bytes([0, 0, 0x33, 0, 0, 0, 0, 0]))
        report = device.read(timeout=2)
        assert report["Keyboard SemiColon and Colon"] is True and report["Keyboard/Keypad:0x33"] is True and report["7:51"] is True
        # A page of a name in parts by either part.
        assert report["Keyboard:0x33"] is True and report["keypad:51"] is True
        assert [name for _, name in report.pressed("Keyboard")] == ["Keyboard SemiColon and Colon"]


# ---- writing -------------------------------------------------------------------------------

def test_output_report_round_trip(gamepad, pad):
    out = pad.output_report()
    assert out.kind == "output" and out.report_id == 2 and bytes(out) == b"\x02\x00"
    out["0xff00:0x01"] = 200
    pad.send(out, timeout=1)
    assert gamepad.take_output(1000) == b"\x02\xc8"


@pytest.mark.parametrize("value, error", [
    (256, ValueError), (-1, ValueError), (2**40, ValueError), (-(2**70), ValueError),
    ("5", TypeError), (True, TypeError), (1.5, TypeError),
])
def test_values_outside_the_range_are_refused(pad, value, error):
    out = pad.output_report()
    with pytest.raises(error):
        out["0xff00:0x01"] = value
    assert bytes(out) == b"\x02\x00"


def test_signed_values_are_set_in_their_range(make_device):
    # An output report of a signed field: the same pad's layout as output.
    descriptor = bytes([0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x09, 0x30, 0x15, 0x81, 0x25, 0x7F,
                        0x75, 0x08, 0x95, 0x01, 0x91, 0x02, 0x09, 0x31, 0x81, 0x02, 0xC0])
    device_side = make_device(descriptor)
    with hidport.Device(device_side.paths[0]) as device:
        out = device.output_report()
        out["X"] = -1
        assert bytes(out) == b"\x00\xff" and out["X"] == -1 and out.raw("X") == 0xFF
        for bad in (-128, 128):
            with pytest.raises(ValueError, match=r"-127\.\.127"):
                out["X"] = bad


def test_keyboard_leds_by_name(make_device):
    keyboard = make_device(KEYBOARD, 0x1209, 0x0003)
    with hidport.Device(keyboard.paths[0]) as device:
        leds = device.output_report()
        leds["Num Lock"] = True
        leds["Caps Lock"] = True
        device.send(leds, timeout=1)
        assert keyboard.take_output(1000) == b"\x00\x03"
        leds["Caps Lock"] = False
        assert leds.pressed("LED") == [(1, "Num Lock")]
        leds.set_pressed("LED", ["Scroll Lock", 1])
        assert bytes(leds) == b"\x00\x05"
        leds.set_pressed("LEDs", [])
        assert bytes(leds) == b"\x00\x00"


@pytest.mark.parametrize("page, usages, message", [
    ("LED", ["Wheel"], "names no usage of page LED"),
    ("LED", [0x20], "no button"),
    ("Button", [1], "no buttons of page Button"),
    ("Nowhere", [1], "no usage page"),
    ("LED", [2**70], "not 0..0xffff"),
    (-1, [1], "not 0..0xffff"),
])
def test_set_pressed_refuses(make_device, page, usages, message):
    keyboard = make_device(KEYBOARD, 0x1209, 0x0003)
    with hidport.Device(keyboard.paths[0]) as device:
        leds = device.output_report()
        with pytest.raises(ValueError, match=message):
            leds.set_pressed(page, usages)


def test_write_raw_bytes(gamepad, pad):
    assert pad.write(b"\x02\x07") == 2
    assert gamepad.take_output(1000) == b"\x02\x07"
    pad.write(b"\x02")                             # zero-filled to the report's length
    assert gamepad.take_output(1000) == b"\x02\x00"


@pytest.mark.parametrize("data", [b"", b"\x02\x00\x00"])
def test_write_refuses_bad_lengths(pad, data):
    with pytest.raises(ValueError):
        pad.write(data)


def test_send_refuses_wrong_report_types(gamepad, pad, make_device):
    gamepad.feed_input(b"\x01\x00\x00\x00")
    with pytest.raises(ValueError, match="output report"):
        pad.send(pad.read(timeout=2))
    with pytest.raises(ValueError, match="output report"):
        pad.send(pad.feature_report(3))
    with pytest.raises(ValueError, match="feature report"):
        pad.set_feature(pad.output_report())
    other = make_device(GAMEPAD, 0x1209, 0x0002)
    with hidport.Device(other.paths[0]) as device:
        with pytest.raises(ValueError, match="another device"):
            pad.send(device.output_report())
    with pytest.raises(TypeError):
        pad.send(b"\x02\x00")


@pytest.mark.parametrize("call, message", [
    (lambda d: d.output_report(7), "no output report"),
    (lambda d: d.feature_report(1), "no feature report"),
    (lambda d: d.get_feature(9), "no feature report"),
])
def test_report_ids_are_checked(pad, call, message):
    with pytest.raises(ValueError, match=message):
        call(pad)


# ---- features -------------------------------------------------------------------------------

def test_features_get_and_set(gamepad, pad):
    gamepad.set_feature_report(b"\x03\x2a")
    feature = pad.get_feature(3)
    assert feature.kind == "feature" and feature["0xff00:0x02"] == 42
    feature["0xff00:0x02"] = 9
    pad.set_feature(feature)
    assert gamepad.take_feature_set() == b"\x03\x09"
    assert gamepad.take_feature_set() is None
    assert pad.get_feature(3)["0xff00:0x02"] == 9


def test_a_feature_the_device_does_not_answer_raises(pad):
    with pytest.raises(hidport.HidError, match="did not answer"):
        pad.get_feature(3)


# ---- closing, unplugging, threads ---------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda d: d.read(timeout=0.1),
    lambda d: d.write(b"\x02\x00"),
    lambda d: d.output_report(),
    lambda d: d.get_feature(3),
    lambda d: d.product,
    lambda d: d.report_descriptor,
])
def test_a_closed_device_raises(pad, call):
    pad.close()
    pad.close()                                     # any number of times
    with pytest.raises(hidport.DeviceClosedError, match="closed"):
        call(pad)


def test_send_on_a_closed_device_raises(pad):
    out = pad.output_report()
    pad.close()
    with pytest.raises(hidport.DeviceClosedError):
        pad.send(out, timeout=1)


def test_the_context_manager_closes(gamepad):
    with hidport.Device(gamepad.paths[0]) as device:
        assert not device.closed
    assert device.closed


def in_thread(call):
    """Runs `call` in a thread; (thread, box) with box['result'] or box['error']."""
    box = {}

    def run():
        try:
            box["result"] = call()
        except BaseException as error:  # noqa: B036 - handed to the test
            box["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    return thread, box


def test_unplug_ends_a_blocking_read_in_another_thread(gamepad, pad):
    thread, box = in_thread(lambda: pad.read())
    time.sleep(0.2)
    assert thread.is_alive()                        # blocked, the GIL released
    gamepad.unplug()
    thread.join(5)
    assert not thread.is_alive()
    assert isinstance(box.get("error"), hidport.DeviceGoneError)


def test_close_ends_a_blocking_read_in_another_thread(pad):
    thread, box = in_thread(lambda: pad.read())
    time.sleep(0.2)
    pad.close()
    thread.join(5)
    assert not thread.is_alive()
    assert isinstance(box.get("error"), hidport.DeviceClosedError)


def test_two_threads_read_every_report_once(gamepad, pad):
    got = [[], []]

    def reader(mine):
        while True:
            report = pad.read(timeout=0.5)
            if report is None:
                return
            mine.append(report["X"])

    threads = [threading.Thread(target=reader, args=(got[i],)) for i in range(2)]
    for t in threads:
        t.start()
    # In batches smaller than the queue of a device (32 reports), each
    # batch read before the next comes, so that none is dropped.
    for batch in range(10):
        for x in range(batch * 10, batch * 10 + 10):
            gamepad.feed_input(bytes([1, 0, x, 0]))
        assert wait_for(lambda: len(got[0]) + len(got[1]) == batch * 10 + 10, 5)
    for t in threads:
        t.join(10)
    assert sorted(got[0] + got[1]) == list(range(100))


def test_reports_and_fields_outlive_their_device(gamepad):
    device = hidport.Device(gamepad.paths[0])
    gamepad.feed_input(b"\x01\x02\x03\x04")
    report = device.read(timeout=2)
    out = device.output_report()
    field = device.inputs[-1]
    watch = weakref.ref(device)
    del device
    gc.collect()
    assert watch() is None
    assert report["X"] == 3 and report[field] is not None
    out["0xff00:0x01"] = 5
    assert bytes(out) == b"\x02\x05"
    assert field.name in ("X", "Y")
    gamepad.unplug()
    assert report.to_dict()["Y"] == 4


def test_ctrl_c_ends_a_blocking_read(pad):
    with sigint_after(0.2), pytest.raises(KeyboardInterrupt):
        pad.read()


def test_the_gil_is_released_while_reading(pad):
    ticks = []
    thread, box = in_thread(lambda: pad.read(timeout=0.3))

    while thread.is_alive():
        ticks.append(time.monotonic())
        time.sleep(0.005)
    thread.join()
    assert box.get("result", "error") is None
    assert len(ticks) > 10                           # this thread ran meanwhile
