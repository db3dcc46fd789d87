"""Benchmarks of the Python package (figures in docs/PERFORMANCE.md).

    python3 fronts/python/bench/bench.py import     # `import hidport`, in fresh interpreters
    python3 fronts/python/bench/bench.py fields     # every field of a report into a dict
    python3 fronts/python/bench/bench.py read       # a read() loop on a virtual device
    python3 fronts/python/bench/bench.py interrupt  # Ctrl-C (SIGINT) to KeyboardInterrupt in a blocked read()
    python3 fronts/python/bench/bench.py read-uhid  # hidport against Python's hid module (cython-hidapi,
                                                    # its hidraw build) on the same uhid node; root
Run with the built package on the path: PYTHONPATH=build/native/python.
"""

import os
import statistics
import subprocess
import sys
import time
import timeit

import hidport
from hidport.testing import VirtualDevice

# A flight stick: 16 buttons, then eight 16-bit axes (X Y Z Rx Ry Rz Slider
# Dial, -32767..32767) and a hat switch; no report IDs.
STICK = bytes([
    0x05, 0x01, 0x09, 0x04, 0xA1, 0x01,
    0x05, 0x09, 0x19, 0x01, 0x29, 0x10, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x10, 0x81, 0x02,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x32, 0x09, 0x33, 0x09, 0x34, 0x09, 0x35, 0x09, 0x36, 0x09, 0x37,
    0x16, 0x01, 0x80, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x08, 0x81, 0x02,
    0x09, 0x39, 0x15, 0x00, 0x25, 0x07, 0x75, 0x08, 0x95, 0x01, 0x81, 0x42,
    0xC0,
])
STICK_REPORT = bytes([0x05, 0x80] + [0x34, 0x12] * 4 + [0xCC, 0xED] * 4 + [3])


def best_of(statement, number, repeat=7, globals_=None):
    """The best time per run of `statement`, in seconds."""
    return min(timeit.repeat(statement, number=number, repeat=repeat, globals=globals_)) / number


def bench_import():
    env = dict(os.environ)
    runs = []
    for _ in range(15):
        out = subprocess.run([sys.executable, "-X", "importtime", "-c", "import hidport"], env=env,
                             capture_output=True, text=True, check=True).stderr
        # "import time: self [us] | cumulative | imported package", the package's own line last.
        line = [l for l in out.splitlines() if l.rstrip().endswith("| hidport")][-1]
        runs.append(int(line.split("|")[1]) / 1000)
    wall = []
    for _ in range(15):
        start = time.perf_counter()
        subprocess.run([sys.executable, "-c", "import hidport"], env=env, check=True)
        mid = time.perf_counter()
        subprocess.run([sys.executable, "-c", "pass"], env=env, check=True)
        wall.append((mid - start) - (time.perf_counter() - mid))
    print(f"import hidport: {statistics.median(runs):.1f} ms cumulative (-X importtime, median of 15); "
          f"interpreter with the import minus without: {statistics.median(wall) * 1000:.1f} ms median")


def bench_fields():
    with VirtualDevice(STICK, 0x1209, 0x0001) as stick, hidport.Device(stick.paths[0]) as device:
        stick.feed_input(STICK_REPORT)
        report = device.read(timeout=1)
        decoded = report.to_dict()
        names, values = list(decoded), list(decoded.values())
        assert len(names) == 10, decoded
        scope = {"report": report, "names": names, "values": values, "fields": report.fields}
        n = 200000
        to_dict = best_of("report.to_dict()", n, globals_=scope)
        zipped = best_of("dict(zip(names, values))", n, globals_=scope)
        by_key = best_of("{f.name: report[f] for f in fields}", n // 10, globals_=scope)
        by_name = best_of("report['X']", n, globals_=scope)
    print(f"fields of one report ({len(names)}: 16 buttons, 8 axes, a hat) into a dict:")
    print(f"  report.to_dict()                       {to_dict * 1e9:7.0f} ns")
    print(f"  dict(zip(names, values)), pure Python  {zipped * 1e9:7.0f} ns   ratio {to_dict / zipped:.2f}")
    print(f"  {{f.name: report[f] for f in fields}}    {by_key * 1e9:7.0f} ns")
    print(f"  report['X']                            {by_name * 1e9:7.0f} ns")


def timed_reads(feed, read, batches=200, batch=30):
    """Seconds per report of `read()`, the reports fed `batch` at a time
    (fewer than the kernel's 64 per open node) outside the timing."""
    total = 0.0
    for b in range(batches):
        for i in range(batch):
            feed(bytes([0, 0] + [b & 0xFF, i] * 8 + [0]))
        start = time.perf_counter()
        for _ in range(batch):
            read()
        total += time.perf_counter() - start
    return total / (batches * batch)


def bench_read():
    with VirtualDevice(STICK, 0x1209, 0x0001) as stick, hidport.Device(stick.paths[0]) as device:
        per = timed_reads(stick.feed_input, lambda: device.read(timeout=1))
    print(f"read() loop, virtual device: {per * 1e6:.2f} us per report")


def bench_interrupt():
    import random
    import signal
    import threading
    delays = []
    with VirtualDevice(STICK, 0x1209, 0x0001) as stick, hidport.Device(stick.paths[0]) as device:
        for _ in range(40):
            sent = []

            def interrupt():
                sent.append(time.perf_counter())
                os.kill(os.getpid(), signal.SIGINT)

            # At any point of a 50 ms read slice.
            timer = threading.Timer(random.uniform(0.01, 0.2), interrupt)
            timer.start()
            try:
                device.read()
            except KeyboardInterrupt:
                delays.append(time.perf_counter() - sent[0])
            timer.join()
    delays.sort()
    print(f"SIGINT to KeyboardInterrupt in a blocked read(), 40 times: median {statistics.median(delays) * 1e3:.1f} ms, "
          f"longest {delays[-1] * 1e3:.1f} ms")


def bench_read_uhid():
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
    sys.path.insert(0, "/hidport/tests")
    from uhid_device import UhidDevice
    import hidraw  # Debian's python3-hid: cython-hidapi, its hidraw build

    node = UhidDevice(STICK, 0x1209, 0x0001, name="bench stick")
    try:
        path = node.paths[0]
        time.sleep(0.2)
        results = {}
        for round_ in range(3):
            with hidport.Device(path) as device:
                results.setdefault("hidport", []).append(
                    timed_reads(node.feed_input, lambda: device.read(timeout=1)))
            peer = hidraw.device()
            peer.open_path(path.encode())
            try:
                results.setdefault("hid", []).append(timed_reads(node.feed_input, lambda: peer.read(64, 1000)))
            finally:
                peer.close()
        ours, theirs = min(results["hidport"]), min(results["hid"])
        print(f"read() loop on {path} (uhid), best of 3 rounds of 6000 reports:")
        print(f"  hidport Device.read(timeout=1)   {ours * 1e6:7.2f} us per report")
        print(f"  hid (hidraw) device.read(64, 1000) {theirs * 1e6:7.2f} us per report   ratio {ours / theirs:.2f}")
    finally:
        node.unplug()


if __name__ == "__main__":
    benches = {"import": bench_import, "fields": bench_fields, "read": bench_read, "interrupt": bench_interrupt,
               "read-uhid": bench_read_uhid}
    for name in sys.argv[1:] or ["import", "fields", "read", "interrupt"]:
        benches[name]()
