"""hidport.Watcher: arrivals and removals."""

import selectors
import threading
import time

import pytest

import hidport
from conftest import GAMEPAD


def events_until(watcher, want, seconds=5.0):
    """Events from wait() until one of kind `want` came or the time is up."""
    got = []
    end = time.monotonic() + seconds
    while time.monotonic() < end and not any(e.kind == want for e in got):
        got += watcher.wait(timeout=0.2)
    return got


def test_arrival_and_removal_of_a_matching_device(make_device):
    with hidport.Watcher(vendor_id=0x1209, product_id=0x0077) as watcher:
        device = make_device(GAMEPAD, 0x1209, 0x0077)
        arrivals = [e for e in events_until(watcher, "arrival") if e.kind == "arrival"]
        assert [e.path for e in arrivals] == device.paths
        assert (arrivals[0].vendor_id, arrivals[0].product_id, arrivals[0].usage_page, arrivals[0].usage) == \
            (0x1209, 0x0077, 0x01, 0x05)
        device.unplug()
        removals = [e for e in events_until(watcher, "removal") if e.kind == "removal"]
        assert [e.path for e in removals] == device.paths


@pytest.mark.parametrize("filter_", [
    hidport.Filter(vendor_id=0x1209, product_id=0x0078),
    {"vendor_id": 0x1209, "product_id": 0x0078},
])
def test_filters_leave_out_other_devices(make_device, filter_):
    with hidport.Watcher(filter_) as watcher:
        make_device(GAMEPAD, 0x1209, 0x0079)         # another product
        wanted = make_device(GAMEPAD, 0x1209, 0x0078)
        got = events_until(watcher, "arrival")
        assert [e.path for e in got if e.kind == "arrival"] == wanted.paths


def test_initial_lists_the_devices_present(make_device):
    device = make_device(GAMEPAD, 0x1209, 0x007A)
    with hidport.Watcher(vendor_id=0x1209, product_id=0x007A, initial=True) as watcher:
        assert [e.path for e in watcher.wait(timeout=2)] == device.paths


def test_wait_times_out_empty():
    with hidport.Watcher(vendor_id=0x1209, product_id=0x7FFF) as watcher:
        assert watcher.wait(timeout=0.05) == []


def test_iteration_and_fileno_with_selectors(make_device):
    with hidport.Watcher(vendor_id=0x1209, product_id=0x007B) as watcher:
        selector = selectors.DefaultSelector()
        selector.register(watcher.fileno(), selectors.EVENT_READ)
        device = make_device(GAMEPAD, 0x1209, 0x007B)
        assert selector.select(timeout=5), "the descriptor did not become readable"
        event = next(iter(watcher))
        assert (event.kind, event.path) == ("arrival", device.paths[0])
        selector.close()


def test_close_from_another_thread_ends_the_iteration():
    watcher = hidport.Watcher(vendor_id=0x1209, product_id=0x7FFE)
    seen = []
    thread = threading.Thread(target=lambda: seen.extend(watcher))
    thread.start()
    time.sleep(0.2)
    watcher.close()
    thread.join(5)
    assert not thread.is_alive() and seen == []
    assert watcher.closed and "closed" in repr(watcher)
    with pytest.raises(hidport.DeviceClosedError):
        watcher.wait(0)
    with pytest.raises(hidport.DeviceClosedError):
        watcher.fileno()


@pytest.mark.parametrize("args, kwargs", [
    ((), {"vendor_id": 0x10000}), ((), {"usage": 70000}),
    (({"vendor_id": 2**70},), {}), ((hidport.Filter(usage_page=-2),), {}),
])
def test_bad_filters_raise(args, kwargs):
    with pytest.raises(ValueError, match="not 0..0xffff"):
        hidport.Watcher(*args, **kwargs)
