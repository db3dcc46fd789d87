"""The plain records hidport's calls answer with."""

from typing import NamedTuple, Optional


class Scaled(NamedTuple):
    """A field's physical value: ``value * 10**exponent`` in ``unit``."""

    value: int
    exponent: int
    unit: str

    @property
    def magnitude(self) -> float:
        """The value with its unit exponent applied."""
        return self.value * 10.0**self.exponent

    def __str__(self) -> str:
        number = f"{self.magnitude:g}" if self.exponent else str(self.value)
        return f"{number} {self.unit}" if self.unit else number


class Caps(NamedTuple):
    """A top-level collection's capabilities (the platform's HIDP_CAPS)."""

    usage_page: int
    usage: int
    input_report_length: int
    output_report_length: int
    feature_report_length: int
    link_collections: int
    input_button_caps: int
    input_value_caps: int
    input_data_indices: int
    output_button_caps: int
    output_value_caps: int
    output_data_indices: int
    feature_button_caps: int
    feature_value_caps: int
    feature_data_indices: int


class DeviceInfo(NamedTuple):
    """One HID device interface as :func:`hidport.devices` lists it."""

    path: str
    vendor_id: int
    product_id: int
    version: int
    usage_page: int
    usage: int
    manufacturer: str
    product: str
    serial: str
    bus: Optional[str]


class Filter(NamedTuple):
    """Which devices a :class:`hidport.Watcher` reports; 0 matches any."""

    vendor_id: int = 0
    product_id: int = 0
    usage_page: int = 0
    usage: int = 0


class WatchEvent(NamedTuple):
    """A device interface arrived or left; ``overflow``: list the devices again."""

    kind: str  # "arrival", "removal" or "overflow"
    path: str
    vendor_id: int
    product_id: int
    usage_page: int
    usage: int


class DecodedEvent(NamedTuple):
    """One input report of a recording, decoded (see :func:`hidport.decode`)."""

    time: float  # seconds since the recording's start
    collection: int  # the top-level collection that reads it, from 0
    report: object  # a hidport.Report
    line: int  # its E: line in the recording
