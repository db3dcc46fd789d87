"""A kernel HID device made through /dev/uhid, with the calls of
hidport.testing.VirtualDevice the tests use, so that they run on real
hidraw nodes (the QEMU guest, as root). The records are those of the
kernel's <linux/uhid.h>."""

import glob
import os
import select
import struct
import threading
import time

# Event types and report types of <linux/uhid.h>.
DESTROY, START, STOP, OPEN, CLOSE, OUTPUT = 1, 2, 3, 4, 5, 6
GET_REPORT, GET_REPORT_REPLY, CREATE2, INPUT2, SET_REPORT, SET_REPORT_REPLY = 9, 10, 11, 12, 13, 14
FEATURE_REPORT, OUTPUT_REPORT = 0, 1
DATA_MAX = 4096
EVENT_SIZE = 4 + 128 + 64 + 64 + 2 + 2 + 4 * 4 + 4096   # the largest request, CREATE2
BUS_VIRTUAL = 0x06
EIO = 5

_counter = 0


class UhidDevice:
    """One uhid device; a thread answers the kernel's requests."""

    def __init__(self, descriptor, vendor_id, product_id, name="hidport test device"):
        global _counter
        _counter += 1
        self.phys = f"hidport-pytest-{os.getpid()}-{_counter}"
        self.fd = os.open("/dev/uhid", os.O_RDWR | os.O_CLOEXEC)
        self.outputs = []
        self.features = {}
        self.feature_sets = []
        self.lock = threading.Condition()
        self.started = False
        self.gone = False
        create = struct.pack("<I128s64s64sHHIIII", CREATE2, name.encode(), self.phys.encode(), b"",
                             len(descriptor), BUS_VIRTUAL, vendor_id, product_id, 0, 0) + bytes(descriptor)
        self._write(create)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        self.paths = [self._wait_node()]

    def _write(self, event):
        os.write(self.fd, event.ljust(EVENT_SIZE, b"\0"))

    def _wait_node(self):
        end = time.monotonic() + 5
        while time.monotonic() < end:
            for uevent in glob.glob("/sys/class/hidraw/hidraw*/device/uevent"):
                try:
                    with open(uevent) as f:
                        if f"HID_PHYS={self.phys}\n" in f.read():
                            return "/dev/" + uevent.split("/")[4]
                except OSError:
                    pass
            time.sleep(0.01)
        raise RuntimeError(f"no hidraw node for uhid device {self.phys}")

    def _serve(self):
        while True:
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.1)
                if self.gone:
                    return
                if not ready:
                    continue
                event = os.read(self.fd, EVENT_SIZE)
            except OSError:
                return
            kind = struct.unpack_from("<I", event)[0]
            if kind == OUTPUT:
                data = event[4:4 + DATA_MAX]
                size, rtype = struct.unpack_from("<HB", event, 4 + DATA_MAX)
                with self.lock:
                    self.outputs.append(bytes(data[:size]))
                    self.lock.notify_all()
            elif kind == GET_REPORT:
                request, number, rtype = struct.unpack_from("<IBB", event, 4)
                with self.lock:
                    answer = self.features.get(number) if rtype == FEATURE_REPORT else None
                if answer is None:
                    self._write(struct.pack("<IIHH", GET_REPORT_REPLY, request, EIO, 0))
                else:
                    self._write(struct.pack("<IIHH", GET_REPORT_REPLY, request, 0, len(answer)) + answer)
            elif kind == SET_REPORT:
                request, number, rtype, size = struct.unpack_from("<IBBH", event, 4)
                data = bytes(event[4 + 8:4 + 8 + size])
                with self.lock:
                    if rtype == FEATURE_REPORT:
                        self.feature_sets.append(data)
                        self.features[number] = data
                self._write(struct.pack("<IIH", SET_REPORT_REPLY, request, 0 if rtype == FEATURE_REPORT else EIO))

    def feed_input(self, report):
        if self.gone:
            raise OSError("the uhid device is gone")
        report = bytes(report)
        # The kernel drops input that comes before a reader opened the node;
        # the tests open it first, as with a virtual device.
        self._write(struct.pack("<IH", INPUT2, len(report)) + report)

    def take_output(self, timeout_ms=1000):
        end = time.monotonic() + max(0, timeout_ms) / 1000
        with self.lock:
            while not self.outputs:
                left = end - time.monotonic()
                if left <= 0 or self.gone:
                    raise TimeoutError(f"no output report within {timeout_ms} ms")
                self.lock.wait(left)
            return self.outputs.pop(0)

    def set_feature_report(self, report):
        report = bytes(report)
        with self.lock:
            self.features[report[0]] = report

    def take_feature_set(self):
        with self.lock:
            return self.feature_sets.pop(0) if self.feature_sets else None

    def unplug(self):
        if self.gone:
            return
        self._write(struct.pack("<I", DESTROY))
        self.gone = True
        with self.lock:
            self.lock.notify_all()
        self.thread.join()
        os.close(self.fd)
        # The node is gone once the kernel removed it.
        end = time.monotonic() + 5
        while os.path.exists(self.paths[0]) and time.monotonic() < end:
            time.sleep(0.01)
