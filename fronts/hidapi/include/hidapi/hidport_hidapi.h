/* What hidport adds to hidapi's interface (<hidapi/hidapi.h>): one top-level
 * collection opened alone, its queue length, device arrival and removal, and
 * the device's fields through hidport's HID parser. Every name starts with
 * hidport_, so none can clash with a later hidapi's. */
#ifndef HIDPORT_HIDPORT_HIDAPI_H
#define HIDPORT_HIDPORT_HIDAPI_H

#include <hidapi/hidapi.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Collections ----------------------------------------------------------
 * hid_enumerate gives a node's path in every entry of its collections, and
 * hid_open_path of it reads all of their reports. This list gives each entry
 * the path of its own collection instead ("/dev/hidraw3&col02" for a node of
 * several; the node's path for a node of one). hid_open_path of such a path
 * opens that collection alone: hid_read gives only its reports, from a queue
 * of its own (32 reports; hidport_hid_set_queue_length changes it), whatever
 * the other collections receive. Free the list with hid_free_enumeration. */
struct hid_device_info HID_API_EXPORT* HID_API_CALL hidport_hid_enumerate_collections(unsigned short vendor_id,
                                                                                      unsigned short product_id);

/* How many input reports each collection of the device keeps for hid_read
 * (2 to 512), the oldest dropped when full: 0, or -1 (a count out of range,
 * or a read running in another thread meanwhile). The queue holds reports
 * where other handles of the process read the same node (another
 * collection, another hid_device on it); a device alone on its node reads
 * the node itself, where the kernel keeps 64 reports. */
int HID_API_EXPORT HID_API_CALL hidport_hid_set_queue_length(hid_device* dev, int reports);

/* ---- Arrival and removal --------------------------------------------------
 * A watcher reports the collections that arrive and leave and match its
 * filter (0 in a field matches any value). The library starts no thread:
 * the caller polls hidport_hid_watcher_fd (readable when there may be news)
 * and calls hidport_hid_watcher_dispatch, which runs the callback for each
 * change on the calling thread. */
typedef struct hidport_hid_watcher_ hidport_hid_watcher;

typedef enum {
    HIDPORT_HID_ARRIVED = 1,
    HIDPORT_HID_LEFT = 2,
    /* Changes were lost: list the devices again. `device` is NULL. */
    HIDPORT_HID_OVERFLOW = 3,
} hidport_hid_event;

/* `device` is the collection's entry as hidport_hid_enumerate_collections
 * gives it (for a removal only its path, IDs and usages are filled), valid
 * during the call only. */
typedef void (*hidport_hid_watch_callback)(hidport_hid_event event, const struct hid_device_info* device,
                                           void* user_data);

/* Starts watching; with `initial` non-zero the collections present now are
 * reported first as arrivals. NULL when the system's notifications cannot
 * be had (hid_error(NULL) says why). */
hidport_hid_watcher HID_API_EXPORT* HID_API_CALL
hidport_hid_watcher_open(unsigned short vendor_id, unsigned short product_id, unsigned short usage_page,
                         unsigned short usage, int initial, hidport_hid_watch_callback callback, void* user_data);

/* The descriptor to poll for readability; -1 for NULL. */
int HID_API_EXPORT HID_API_CALL hidport_hid_watcher_fd(hidport_hid_watcher* watcher);

/* Waits at most `milliseconds` (0: not at all, -1: no limit) for changes and
 * runs the callback for each, oldest first: the number of changes, or -1
 * (NULL, or the watcher failed). */
int HID_API_EXPORT HID_API_CALL hidport_hid_watcher_dispatch(hidport_hid_watcher* watcher, int milliseconds);

/* Stops watching and frees the watcher (NULL: nothing). */
void HID_API_EXPORT HID_API_CALL hidport_hid_watcher_close(hidport_hid_watcher* watcher);

/* ---- Fields ---------------------------------------------------------------
 * The device's controls as hidport's parser sees them (those of the first
 * collection the device was opened on), and their values in report buffers
 * of the shapes hidapi uses: an input report as hid_read gives it, an output
 * or feature report as hid_write and hid_get_feature_report hold it (byte 0
 * the report ID). */
/* The report types, for the `type` parameters below. */
typedef enum {
    HIDPORT_HID_INPUT = 0,
    HIDPORT_HID_OUTPUT = 1,
    HIDPORT_HID_FEATURE = 2,
} hidport_hid_report_type;

struct hidport_hid_usage {
    unsigned short usage_page;
    unsigned short usage;     /* a button range's first usage */
    unsigned short usage_max; /* a button range's last usage; `usage` for a value */
    unsigned char report_id;
    unsigned char is_button;
    int logical_min;
    int logical_max;
    unsigned short bit_size;
    unsigned short report_count;
};

/* Stores at most `max` of the device's controls of the report type in
 * `usages` (buttons first, then values): the number of controls the device
 * has (more than `max` when they did not all fit), or -1. */
int HID_API_EXPORT HID_API_CALL hidport_hid_get_usages(hid_device* dev, int type, struct hidport_hid_usage* usages,
                                                       size_t max);

/* The raw value of a single-value control (not a value array) in `report`
 * (`length` bytes): 0, or -1 (no such control in that report, a report
 * longer than the device's). */
int HID_API_EXPORT HID_API_CALL hidport_hid_get_value(hid_device* dev, int type, const unsigned char* report,
                                                      size_t length, unsigned short usage_page, unsigned short usage,
                                                      unsigned long* value);

/* Writes a value control's raw value into `report`: 0, or -1 (as above, or
 * a value that does not fit the field). */
int HID_API_EXPORT HID_API_CALL hidport_hid_set_value(hid_device* dev, int type, unsigned char* report, size_t length,
                                                      unsigned short usage_page, unsigned short usage,
                                                      unsigned long value);

/* Whether button `usage` of `usage_page` is on in `report`: 1, 0, or -1. */
int HID_API_EXPORT HID_API_CALL hidport_hid_get_button(hid_device* dev, int type, const unsigned char* report,
                                                       size_t length, unsigned short usage_page, unsigned short usage);

#ifdef __cplusplus
}
#endif

#endif
