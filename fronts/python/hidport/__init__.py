"""hidport: HID devices for Python, their fields by name, at C speed.

    import hidport
    for info in hidport.devices(usage_page=0x01, usage=0x05):   # game pads
        with hidport.Device(info.path) as pad:
            report = pad.read(timeout=1.0)
            print(report["X"], report["Y"], report.pressed())

Virtual devices for tests live in :mod:`hidport.testing`; recordings of the
hid-tools recorder are decoded by :func:`decode`. Usage names ("X", "Wheel",
"Button 3", "LED:Num Lock") come from the library's HID Usage Tables, the
same as the hidport tool's.

Errors: :class:`HidError` (an ``OSError``) and its subclasses for the device,
``ValueError`` for bad arguments, ``KeyError`` for a field a report lacks.
"""

from typing import Iterator, List, Optional

from ._hidport import (
    DeviceClosedError,
    DeviceGoneError,
    DeviceNotFoundError,
    Device,
    Field,
    HidError,
    Report,
    Watcher,
    __version__,
    device_paths,
    find_usage,
    page_name,
    usage_name,
)
from ._records import Caps, DecodedEvent, DeviceInfo, Filter, Scaled, WatchEvent

__all__ = [
    "Caps", "DecodedEvent", "Device", "DeviceClosedError", "DeviceGoneError", "DeviceInfo",
    "DeviceNotFoundError", "Field", "Filter", "HidError", "Report", "Scaled", "WatchEvent", "Watcher",
    "decode", "device_paths", "devices", "find_usage", "page_name", "usage_name",
]


def devices(vendor_id: Optional[int] = None, product_id: Optional[int] = None,
            usage_page: Optional[int] = None, usage: Optional[int] = None) -> List[DeviceInfo]:
    """The HID device interfaces present, one per top-level collection, that
    match every argument given. Interfaces this process cannot open are left
    out (see ``hidport udev-rule`` for access)."""
    found = []
    for path in device_paths():
        try:
            with Device(path) as device:
                caps = device.caps
                info = DeviceInfo(path, device.vendor_id, device.product_id, device.version,
                                  caps.usage_page, caps.usage, device.manufacturer, device.product,
                                  device.serial, device.bus)
        except (HidError, PermissionError):
            continue
        if ((vendor_id is None or info.vendor_id == vendor_id)
                and (product_id is None or info.product_id == product_id)
                and (usage_page is None or info.usage_page == usage_page)
                and (usage is None or info.usage == usage)):
            found.append(info)
    return found


def decode(recording_text: str, source: str = "recording") -> Iterator[DecodedEvent]:
    """The input reports of a hid-tools recording (its text), decoded by its
    report descriptor as the tool's ``decode`` does: each a
    :class:`DecodedEvent` whose ``report`` reads like a device's. ValueError
    "SOURCE:LINE: what is wrong" for a malformed recording."""
    from ._hidport import _decode
    return _decode(recording_text, source)
