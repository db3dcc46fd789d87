# Drives the devices of the guest test through python3-hidapi's cffi module
# (hidapi.py, which loads the hidapi library by name), printing every answer.
import hidapi

from answers import attempt, show

VENDOR = 0x1209


infos = sorted(hidapi.enumerate(VENDOR, 0), key=lambda i: (i.product_id, i.usage_page or 0, i.usage or 0))
for info in infos:
    show("entry", [(name, getattr(info, name)) for name in info.__slots__])


def info_of(product):
    return next(i for i in infos if i.product_id == product)


dev = hidapi.Device(info_of(0xC001))
attempt("strings", lambda: (dev.get_manufacturer_string(), dev.get_product_string(), dev.get_serial_number_string()))
# The module puts report_id into a byte buffer as it is: it takes bytes.
attempt("feature 4", lambda: dev.get_feature_report(b"\x04", 3))
attempt("send feature 4", lambda: dev.send_feature_report(b"\x09\x08\x07", report_id=b"\x04"))
attempt("write 3", lambda: dev.write(b"\x01\x02\x03", report_id=b"\x03"))
attempt("read", lambda: dev.read(16, timeout_ms=3000))
attempt("read", lambda: dev.read(16, timeout_ms=3000))
attempt("read short buffer", lambda: dev.read(2, timeout_ms=3000))
attempt("read timeout", lambda: dev.read(16, timeout_ms=200))
attempt("indexed string", lambda: dev.get_indexed_string(1))
dev.close()

dev = hidapi.Device(info_of(0xC002), blocking=False)
attempt("read nonblocking", lambda: dev.read(16))
attempt("write 0", lambda: dev.write(b"\x01\x02\x03\x04\x05\x06\x07\x08"))
attempt("read", lambda: dev.read(64, timeout_ms=3000))
dev.close()
attempt("open missing", lambda: hidapi.Device(vendor_id=VENDOR, product_id=0xFFFF))
