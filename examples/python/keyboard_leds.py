"""Sets a keyboard's LEDs by name.

    python3 keyboard_leds.py /dev/hidraw0 "Num Lock" "Caps Lock"   # those on, the others off
    python3 keyboard_leds.py /dev/hidraw0                          # all off
"""

import sys

import hidport


def set_leds(path, names, timeout=1.0):
    """Turns on exactly the LEDs `names` ("Num Lock", "Caps Lock",
    "Scroll Lock", ...) of the keyboard at `path`; ValueError for an LED
    the keyboard does not have."""
    with hidport.Device(path) as keyboard:
        report = keyboard.output_report()
        report.set_pressed("LED", names)
        keyboard.send(report, timeout=timeout)
        return bytes(report)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    try:
        set_leds(sys.argv[1], sys.argv[2:])
    except (OSError, ValueError) as error:
        sys.exit(f"keyboard_leds: {error}")


if __name__ == "__main__":
    main()
