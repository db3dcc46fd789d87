#!/usr/bin/env python3
"""Makes usage-tables.txt from the JSON release of the HID Usage Tables
(HidUsageTables.json, published by usb.org with each release).

    convert-usage-tables.py HidUsageTables.json [--pages 0x01,0x07,0x08 | all]

Every page's name is kept; usages only of the pages named (by default the
ones the library carries). A generated page (Button, Ordinal) becomes a
"numbered" line from its name prefix.
"""
import argparse
import json
import sys

HEADER = """\
# Names of usage pages and usages from the HID Usage Tables (usb.org, HID
# Usage Tables {version}, its JSON release HidUsageTables.json). The build turns
# this file into the library's name tables (UsageTables.cmake); convert-usage-
# tables.py makes it again from a newer JSON release (see docs/TOOL.md).
#
#   page ID NAME        a usage page
#     numbered PREFIX   its usages are named PREFIX N (Button 1, Instance 2)
#     ID NAME           one usage of the page above
# IDs are hex. Pages without usage lines have their name only; their usages
# are shown by number."""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("json_file")
    parser.add_argument("--pages", default="0x01,0x07,0x08")
    args = parser.parse_args()
    with open(args.json_file, encoding="utf-8") as f:
        tables = json.load(f)
    wanted = None if args.pages == "all" else {int(p, 16) for p in args.pages.split(",")}
    version = "%s.%s" % (tables.get("UsageTableVersion", "?"), tables.get("UsageTableRevision", "?"))
    lines = [HEADER.format(version=version)]
    for page in sorted(tables["UsagePages"], key=lambda p: p["Id"]):
        lines.append("page 0x%04x %s" % (page["Id"], page["Name"]))
        generator = page.get("UsageIdGenerator")
        if generator:
            lines.append("  numbered %s" % generator["NamePrefix"].strip())
        elif wanted is None or page["Id"] in wanted:
            for usage in sorted(page.get("UsageIds", []), key=lambda u: u["Id"]):
                lines.append("  0x%04x %s" % (usage["Id"], usage["Name"]))
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
