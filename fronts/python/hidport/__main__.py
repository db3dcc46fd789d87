"""python -m hidport: the hidport tool's list, describe and read, written on
the package (they print what the tool prints, in fewer words).

    python -m hidport list [VID[:PID]]
    python -m hidport describe PATH
    python -m hidport read PATH [--count N] [--timeout SECONDS]
"""

import argparse
import sys

import hidport


def _ids(text):
    parts = text.split(":")
    try:
        if len(parts) > 2 or not all(len(p) == 4 for p in parts):
            raise ValueError
        return [int(p, 16) for p in parts]
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not VID or VID:PID (4 hex digits each)") from None


def _usage(page, usage):
    name = hidport.usage_name(page, usage)
    return name or f"0x{page:02x}:0x{usage:02x}"


def list_devices(args):
    ids = args.ids or []
    found = hidport.devices(vendor_id=ids[0] if ids else None, product_id=ids[1] if len(ids) > 1 else None)
    for info in found:
        print(f"{info.path}  {info.vendor_id:04x}:{info.product_id:04x}  {info.product or '-'}  "
              f"{_usage(info.usage_page, info.usage)}")
    if not found:
        print("no HID device with those IDs" if ids else "no HID device present")
    return 0


def _field_line(field):
    if field.is_button:
        what = f"buttons {field.usage_min}..{field.usage_max}"
    else:
        what = (f"{'array' if field.is_array else 'value'} {field.bit_size} bits x{field.count}, "
                f"logical {field.logical_min}..{field.logical_max}")
        if field.physical_min or field.physical_max:
            what += f", physical {field.physical_min}..{field.physical_max}"
        if field.unit:
            what += f" {field.unit}" + (f" e{field.unit_exponent}" if field.unit_exponent else "")
    return f"    {field.name:<24} page 0x{field.page:02x}  id {field.report_id}  {what}"


def describe(args):
    with hidport.Device(args.path) as device:
        caps = device.caps
        print(f"{device.path}  {device.vendor_id:04x}:{device.product_id:04x} version {device.version:04x}")
        print(f"  manufacturer {device.manufacturer!r}  product {device.product!r}  serial {device.serial!r}")
        print(f"  {_usage(caps.usage_page, caps.usage)}; report lengths: input {caps.input_report_length}, "
              f"output {caps.output_report_length}, feature {caps.feature_report_length}")
        for kind, fields in (("input", device.inputs), ("output", device.outputs), ("feature", device.features)):
            print(f"  {kind} fields: {len(fields)}")
            for field in fields:
                print(_field_line(field))
    return 0


def read(args):
    with hidport.Device(args.path) as device:
        number = 0
        while args.count is None or number < args.count:
            report = device.read(timeout=args.timeout)
            if report is None:
                print(f"no report for {args.timeout} s")
                break
            number += 1
            fields = "  ".join(f"{name}={value}" for name, value in report.to_dict().items())
            print(f"report {number}  id {report.report_id}  {fields}", flush=True)
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m hidport", description="HID devices, their fields by name.")
    parser.add_argument("--version", action="version", version=hidport.__version__)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("list", help="one line per device interface")
    p.add_argument("ids", nargs="?", type=_ids, help="VID or VID:PID, hex")
    p.set_defaults(run=list_devices)
    p = commands.add_parser("describe", help="strings, caps and fields of a device")
    p.add_argument("path")
    p.set_defaults(run=describe)
    p = commands.add_parser("read", help="decoded input reports until Ctrl-C")
    p.add_argument("path")
    p.add_argument("--count", type=int, help="stop after N reports")
    p.add_argument("--timeout", type=float, help="stop when no report comes for SECONDS")
    p.set_defaults(run=read)
    args = parser.parse_args(argv)
    try:
        return args.run(args)
    except KeyboardInterrupt:
        return 130
    except (OSError, ValueError) as error:
        print(f"hidport: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
