"""hidport.decode against the tool's own decoding of the same recordings
(tests/tool/recordings/*.decoded.json, made by `hidport decode --json`)."""

import json
import os
import pathlib

import pytest

import hidport

# The tool's recordings: tests/tool/recordings of the tree, or where
# HIDPORT_RECORDINGS says.
RECORDINGS = pathlib.Path(os.environ.get("HIDPORT_RECORDINGS") or
                          pathlib.Path(__file__).resolve().parents[3] / "tests" / "tool" / "recordings")
NAMES = sorted(p.stem for p in RECORDINGS.glob("*.hid"))


def tool_view(event, collections):
    """A decoded event as the tool's JSON shows it."""
    report = event.report
    buttons, values = [], []
    for field in report.fields:
        if field.is_button:
            if not any(b["UsagePage"] == field.page for b in buttons):
                buttons.append({"UsagePage": field.page, "usages": [u for u, _ in report.pressed(field.page)]})
        elif field.is_value:
            values.append({"UsagePage": field.page, "Usage": field.usage,
                           "value": report.raw(field), "signed": report[field]})
    view = {"ReportId": report.report_id, "buttons": buttons, "values": values}
    if collections > 1:
        view["collection"] = "col%02d" % (event.collection + 1)
    return view


@pytest.mark.skipif(not NAMES, reason=f"no recordings in {RECORDINGS}")
@pytest.mark.parametrize("name", NAMES)
def test_decode_agrees_with_the_tool(name):
    text = (RECORDINGS / f"{name}.hid").read_text()
    expected = [json.loads(line) for line in (RECORDINGS / f"{name}.decoded.json").read_text().splitlines()]
    events = list(hidport.decode(text, f"{name}.hid"))
    assert len(events) == len(expected)
    collections = max(1, len({e.get("collection") for e in expected}))
    multi = any("collection" in e for e in expected)
    times = [e.time for e in events]
    assert times == sorted(times) and times[0] >= 0
    for event, want in zip(events, expected):
        got = tool_view(event, 2 if multi else 1)
        for key in ("ReportId", "collection"):
            assert got.get(key) == want.get(key)
        strip = lambda values: [{k: v[k] for k in ("UsagePage", "Usage", "value", "signed")} for v in values]
        # The tool shows a report's fields in descriptor order, the package
        # in its field list's: the same fields with the same values.
        in_order = lambda items: sorted(items, key=lambda item: json.dumps(item, sort_keys=True))
        assert in_order(got["values"]) == in_order(strip(want["values"]))
        assert in_order(got["buttons"]) == in_order(want["buttons"])
    assert collections >= 1


def test_decode_gives_times_lines_and_reports():
    descriptor = bytes([0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30, 0x15, 0x81, 0x25, 0x7F,
                        0x75, 0x08, 0x95, 0x01, 0x81, 0x06, 0xC0])
    text = "R: %d %s\nE: 000001.500000 1 ff\nE: 000002.000000 1 02\n" % (
        len(descriptor), " ".join("%02x" % b for b in descriptor))
    events = list(hidport.decode(text))
    assert [(e.time, e.line, e.collection) for e in events] == [(1.5, 2, 0), (2.0, 3, 0)]
    assert [e.report["X"] for e in events] == [-1, 2]


@pytest.mark.parametrize("text, message", [
    ("", "no report descriptor"),
    ("R: 2 05\n", "rec.hid:1"),
    ("E: 000000.000000 1 00\n", "rec.hid:1"),
])
def test_decode_refuses_malformed_recordings(text, message):
    with pytest.raises(ValueError, match=message):
        list(hidport.decode(text, "rec.hid"))
