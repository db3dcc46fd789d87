/* hidapi's C interface, served by hidport on Linux hidraw.
 *
 * Programs written for hidapi build against this header and link
 * libhidapi-hidraw (or run unchanged on it when built against another copy
 * of the interface): the names, signatures, constants and the layout of
 * struct hid_device_info are hidapi's. The library implements API level
 * 0.15.0, which hid_version() and HID_API_VERSION report.
 *
 * Reports cross this interface in hidapi's shapes:
 *  - hid_write, hid_send_output_report and hid_send_feature_report take the
 *    report ID in data[0] (0 for a device that numbers no reports), the
 *    report's bytes after it;
 *  - hid_read and hid_read_timeout give a report as the device sent it: the
 *    report ID first only when the device numbers its reports;
 *  - hid_get_feature_report and hid_get_input_report take the wanted ID in
 *    data[0] and leave it there, the report's bytes after it.
 *
 * Failure: a call that fails answers -1 (or NULL) and leaves a message that
 * hid_error answers with (hid_read_error for the read calls) until the next
 * call of the same kind on that device; a call that succeeds clears it.
 * Calls without a device keep the message per thread, for hid_error(NULL).
 *
 * Threads, call by call:
 *  - hid_init, hid_exit, hid_enumerate, hid_free_enumeration (of a list no
 *    other thread uses), hid_open, hid_open_path, hid_version,
 *    hid_version_str, hid_error(NULL): any thread, any time;
 *  - hid_read, hid_read_timeout, hid_read_error: one thread at a time per
 *    device, beside any other call on that device;
 *  - hid_write, hid_send_output_report, hid_send_feature_report,
 *    hid_get_feature_report, hid_get_input_report, the string calls,
 *    hid_get_device_info, hid_get_report_descriptor, hid_set_nonblocking,
 *    hid_error(dev): one thread at a time per device, beside a read;
 *  - hid_close: once, from any thread, also while another thread reads
 *    (the read is woken and answers -1) or is in another call (hid_close
 *    waits for it to return); nothing may use the device afterwards.
 *
 * hidport adds calls hidapi lacks in <hidapi/hidport_hidapi.h>. */
#ifndef HIDPORT_HIDAPI_H
#define HIDPORT_HIDAPI_H

#include <stddef.h>
#include <wchar.h>

#if defined(_WIN32)
#define HID_API_EXPORT __declspec(dllexport)
#define HID_API_CALL
#else
#define HID_API_EXPORT __attribute__((visibility("default")))
#define HID_API_CALL
#endif
#define HID_API_EXPORT_CALL HID_API_EXPORT HID_API_CALL

#define HID_API_VERSION_MAJOR 0
#define HID_API_VERSION_MINOR 15
#define HID_API_VERSION_PATCH 0

#define HID_API_AS_STR_IMPL(x) #x
#define HID_API_AS_STR(x) HID_API_AS_STR_IMPL(x)
#define HID_API_TO_VERSION_STR(v1, v2, v3) HID_API_AS_STR(v1.v2.v3)

/* A version as one number: major in bits 24-31, minor in 8-23, patch in 0-7. */
#define HID_API_MAKE_VERSION(mj, mn, p) (((mj) << 24) | ((mn) << 8) | (p))
#define HID_API_VERSION HID_API_MAKE_VERSION(HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH)
#define HID_API_VERSION_STR HID_API_TO_VERSION_STR(HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH)

/* The longest report descriptor hid_get_report_descriptor hands out (the
 * kernel's own limit). */
#define HID_API_MAX_REPORT_DESCRIPTOR_SIZE 4096

#ifdef __cplusplus
extern "C" {
#endif

struct hid_api_version {
    int major;
    int minor;
    int patch;
};

/* An open device; made by hid_open and hid_open_path, ended by hid_close. */
struct hid_device_;
typedef struct hid_device_ hid_device;

/* The bus a device is attached by. uhid and other virtual devices are
 * HID_API_BUS_UNKNOWN. */
typedef enum {
    HID_API_BUS_UNKNOWN = 0x00,
    HID_API_BUS_USB = 0x01,
    HID_API_BUS_BLUETOOTH = 0x02,
    HID_API_BUS_I2C = 0x03,
    HID_API_BUS_SPI = 0x04,
} hid_bus_type;

/* One top-level collection of a device, as hid_enumerate lists it. */
struct hid_device_info {
    char* path; /* the hidraw node, for hid_open_path */
    unsigned short vendor_id;
    unsigned short product_id;
    wchar_t* serial_number;        /* never NULL; empty when the device has none */
    unsigned short release_number; /* the device's version number (bcdDevice) */
    wchar_t* manufacturer_string;  /* never NULL; empty when the device has none */
    wchar_t* product_string;       /* never NULL; empty when the device has none */
    unsigned short usage_page;     /* of this top-level collection */
    unsigned short usage;
    int interface_number;         /* the USB interface; -1 off USB */
    struct hid_device_info* next; /* the next entry, NULL after the last */
    hid_bus_type bus_type;
};

/* Prepares the library: 0, or -1 when it cannot be used. Any other call
 * makes it ready too. Any number of times. */
int HID_API_EXPORT HID_API_CALL hid_init(void);

/* Releases what the library keeps between calls: 0. Devices still open stay
 * usable until their hid_close. */
int HID_API_EXPORT HID_API_CALL hid_exit(void);

/* The devices present whose IDs match (0 matches any), one entry per
 * top-level collection, the collections of one node in descriptor order.
 * NULL when none matches (hid_error(NULL) then says "No HID devices found"
 * or why the devices could not be listed). Free with hid_free_enumeration. */
struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id);

/* Frees a list from hid_enumerate (NULL: nothing). */
void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs);

/* Opens the first device listed with these IDs and, when serial_number is
 * not NULL, that serial number; NULL when there is none or it cannot be
 * opened. */
HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number);

/* Opens a device by the path hid_enumerate gave: a node is opened whole (all
 * its top-level collections' reports); hidport's "PATH&colNN" opens one
 * collection. NULL when it cannot be opened for reading and writing. */
HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path);

/* Sends an output report, data[0] its report ID: the number of bytes sent,
 * or -1. A report of the length the descriptor declares for its ID goes
 * through hidport; any other goes to the hidraw node as it is, as hidapi
 * sends it. On hidport's virtual devices a shorter report is sent padded
 * with zeros (counted as the caller's length) and any other fails. */
int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length);

/* The next input report into data, at most length bytes of it (the rest is
 * lost): the number of bytes stored, 0 when none came within milliseconds
 * (-1: wait without limit), -1 on failure and once the device is gone. */
int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds);

/* hid_read_timeout without limit, or without waiting (answering 0 when no
 * report is there) after hid_set_nonblocking(dev, 1). */
int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length);

/* Makes hid_read wait (0) or not (1): 0, or -1 for a NULL device. */
int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock);

/* Sets a feature report, data[0] its report ID: the number of bytes sent,
 * or -1. Other lengths and IDs than the descriptor's go as for hid_write. */
int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length);

/* Gets the feature report of the ID in data[0] into data (length bytes at
 * most, the ID staying in data[0]): the number of bytes stored, the ID's
 * byte included, or -1. An ID the descriptor lacks is asked of the hidraw
 * node (hidport's virtual devices: -1). */
int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length);

/* As hid_get_feature_report, for an input report asked of the device
 * beside the stream hid_read takes (hidport's virtual devices answer with
 * the report VirtualDevice::SetInputReport gave them). */
int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char* data, size_t length);

/* Closes the device and frees it (NULL: nothing). A read blocked in another
 * thread is woken first and answers -1. */
void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev);

/* The device's strings into `string`, at most maxlen wide characters with
 * the terminating null (a longer string is cut): 0, or -1. A device without
 * the string answers 0 with an empty string. */
int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen);
int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen);
int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen);

/* The device's entry as hid_enumerate gives it (for a node of several
 * collections, its first), owned by the device until hid_close; NULL on
 * failure. */
struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev);

/* A USB string by index: not available on hidraw, answers -1. */
int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device* dev, int string_index, wchar_t* string, size_t maxlen);

/* Copies the device's report descriptor (that of the whole node) into buf,
 * at most buf_size bytes: the number copied, or -1. */
int HID_API_EXPORT_CALL hid_get_report_descriptor(hid_device* dev, unsigned char* buf, size_t buf_size);

/* The message of the device's last failed call other than a read (NULL:
 * the calling thread's last failed call without a device), "Success" when
 * the last such call succeeded. Never NULL; valid until the next call of
 * that kind. */
HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev);

/* The same for the device's last hid_read or hid_read_timeout. */
HID_API_EXPORT const wchar_t* HID_API_CALL hid_read_error(hid_device* dev);

/* Sends an output report as hid_write does (hidraw's control request is
 * not used: the report goes the way hid_write's does). */
int HID_API_EXPORT HID_API_CALL hid_send_output_report(hid_device* dev, const unsigned char* data, size_t length);

/* The library's API level: static, thread-safe. */
HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void);
HID_API_EXPORT const char* HID_API_CALL hid_version_str(void);

#ifdef __cplusplus
}
#endif

#endif
