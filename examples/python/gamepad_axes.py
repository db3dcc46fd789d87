"""Reads a game pad's axes and buttons by name until Ctrl-C.

    python3 gamepad_axes.py            # the first game pad present
    python3 gamepad_axes.py /dev/hidraw3
"""

import sys

import hidport

AXES = ("X", "Y", "Z", "Rx", "Ry", "Rz", "Hat Switch")


def first_gamepad():
    """The path of the first game pad or joystick, or None."""
    for info in hidport.devices(usage_page=0x01):
        if info.usage in (0x04, 0x05):          # Joystick, Gamepad
            return info.path
    return None


def axes_of(report):
    """{axis: value} for the axes this report has, signed where they are."""
    return {name: report[name] for name in AXES if name in report}


def read_axes(path, count=None, timeout=None):
    """Yields (axes, buttons on) per input report; stops after `count`
    reports or when none comes within `timeout` seconds."""
    with hidport.Device(path) as pad:
        read = 0
        while count is None or read < count:
            report = pad.read(timeout=timeout)
            if report is None:
                return
            read += 1
            buttons = [usage for usage, _ in report.pressed("Button")] if "Button" in report else []
            yield axes_of(report), buttons


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else first_gamepad()
    if path is None:
        sys.exit("no game pad present")
    try:
        for axes, buttons in read_axes(path):
            print("  ".join(f"{k}={v:5}" for k, v in axes.items()), "buttons", buttons, flush=True)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
