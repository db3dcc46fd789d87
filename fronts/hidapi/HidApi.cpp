// hidapi's C interface on hidport's HidDevice and HidWatcher. A node opened
// by its path is every one of its top-level collections, each a HidDevice;
// reports are turned between hidport's shape (byte 0 the report ID, 0 when
// unnumbered, every report of a collection as long as its longest) and
// hidapi's (the ID byte only for numbered input reports, each report at its
// own length). Every exported function catches every exception.
#include <hidapi/hidapi.h>
#include <hidapi/hidport_hidapi.h>

#include <hidport/HidDevice.h>
#include <hidport/HidWatcher.h>

#include "Front.h"
#include "NodeInfo.h"
#include "ReportLengths.h"
#include "hid/DeviceResources.h"
#include "platform/linux/ReadAsSent.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace hidport::hidapi {

// Lists, opens and drives HID devices for C callers. Enumerate groups collection paths by node,
// and Open makes a hid_device that owns its connected collections and their report IDs. Reads take
// from the collections' queues; sends and requests pick a collection by report ID or use the raw
// node. Descriptor, lengths and entry are made on first use under one lock. Failures go to the
// device's error, refused or failed reads to readError, and calls without a device to a text per
// thread. hid_close raises `closing`, disconnects and waits for the counted calls before it
// deletes.
const wchar_t ErrorText::kSuccess[] = L"Success";

// The failures of calls without a device, per thread.
ErrorText& GlobalError() {
    // One object per thread, so a failure in one thread does not replace the message another is
    // about to read.
    thread_local ErrorText error;
    return error;
}

// Decodes UTF-8 into one wchar_t per character, which is wide enough because wchar_t has 32 bits
// on Linux. A byte that does not decode gives U+FFFD and decoding goes on at the next one, so the
// loop moves forward in every case and bad text is no failure.
std::wstring Widen(const std::string& utf8) {
    std::wstring out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The number of bytes that follow, read from the top bits of the lead; -1 for a byte that
        // cannot lead, such as 0x80 to 0xBF.
        const int extra = lead < 0x80             ? 0
                          : (lead & 0xE0) == 0xC0 ? 1
                          : (lead & 0xF0) == 0xE0 ? 2
                          : (lead & 0xF8) == 0xF0 ? 3
                                                  : -1;
        // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three
        // bytes to follow. C3 A9 gives 0x03, then (0x03 << 6) | 0x29, which is 0xE9.
        char32_t code = extra <= 0 ? lead : lead & (0x3F >> extra);
        // A character cut off by the end of the string is refused here, before the loop would read
        // past it.
        bool valid = extra >= 0 && i + extra < utf8.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += L'\uFFFD';  // a byte that starts no character
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(code);
        i += extra + 1;
    }
    return out;
}

namespace {

// Uses malloc because FreeInfo releases the strings with std::free. The + 1 takes the terminator
// along.
wchar_t* CopyWide(const std::wstring& text) {
    auto* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

constexpr char kCollectionSuffix[] = "&col";

// The node a hidport path belongs to ("/dev/hidraw3" of "/dev/hidraw3&col02").
std::string NodeOf(const std::string& path, bool* suffixed = nullptr) {
    // "&col" and two digits make 4 + 2 = 6 characters; the - 1 drops the terminator that sizeof
    // counts. Of the 18 characters of "/dev/hidraw3&col02" the first 12 remain. The path has to be
    // longer than the suffix, so a node cut from one is not empty.
    const std::size_t suffix = sizeof kCollectionSuffix - 1 + 2;
    bool isSuffixed = path.size() > suffix &&
                      path.compare(path.size() - suffix, sizeof kCollectionSuffix - 1, kCollectionSuffix) == 0 &&
                      std::isdigit(static_cast<unsigned char>(path[path.size() - 2])) &&
                      std::isdigit(static_cast<unsigned char>(path[path.size() - 1]));
    if (suffixed != nullptr) {
        *suffixed = isSuffixed;
    }
    return isSuffixed ? path.substr(0, path.size() - suffix) : path;
}

// A HidDevice can be constructed on a path that gives no collection, so its caps have to tell: no
// link collection nodes means nothing to use. Enumerate skips such a path, and Open ends its
// search there.
bool Openable(const HidDevice& device) { return device.Caps().NumberLinkCollectionNodes > 0; }

// Holds the strings already widened, so that Enumerate converts them once for a node and not again
// for each of its collections.
struct NodeStrings {
    std::wstring manufacturer, product, serial;
};

NodeStrings StringsOf(const HidDevice& device) {
    return {Widen(device.Manufacturer()), Widen(device.Product()), Widen(device.SerialNumber())};
}

hid_device_info* MakeInfo(const std::string& path, const HidDevice& device, const NodeStrings& strings);

}  // namespace

// Frees a whole list, reading `next` before the entry that holds it goes. Null is an empty list
// and does nothing.
void FreeInfo(hid_device_info* info) {
    while (info != nullptr) {
        hid_device_info* next = info->next;
        std::free(info->path);
        std::free(info->serial_number);
        std::free(info->manufacturer_string);
        std::free(info->product_string);
        std::free(info);
        info = next;
    }
}

// Owns a list while it is built, so that an exception in Enumerate frees the entries made so far.
// `last` points at the link to fill next: `first` at the beginning, later the `next` of the newest
// entry, so appending needs no walk. While the list is empty it points into this object, which
// therefore must not be copied or moved.
struct InfoList {
    hid_device_info* first = nullptr;
    hid_device_info** last = &first;
    ~InfoList() { FreeInfo(first); }
    // Clearing `first` leaves the destructor nothing to free, and the list is the caller's. `last`
    // is not set back, so nothing may be appended afterwards.
    hid_device_info* Release() {
        hid_device_info* list = first;
        first = nullptr;
        return list;
    }
};

namespace {

// hidport's bus as hidapi names it: a virtual device's bus is unknown to it.
hid_bus_type BusOf(const HidDevice& device) {
    switch (device.BusType()) {
        case HidDevice::Bus::Usb: return HID_API_BUS_USB;
        case HidDevice::Bus::Bluetooth: return HID_API_BUS_BLUETOOTH;
        case HidDevice::Bus::I2c: return HID_API_BUS_I2C;
        case HidDevice::Bus::Spi: return HID_API_BUS_SPI;
        case HidDevice::Bus::Virtual:
        case HidDevice::Bus::Unknown: break;
    }
    return HID_API_BUS_UNKNOWN;
}

hid_device_info* MakeInfo(const std::string& path, const HidDevice& device, const NodeStrings& strings) {
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    if (info == nullptr) {
        throw std::bad_alloc();
    }
    // Frees the entry when a copy below throws; pointers not yet filled are null from calloc. That
    // is also why the result of strdup can wait to be tested until after the other copies.
    std::unique_ptr<hid_device_info, void (*)(hid_device_info*)> owner(info, FreeInfo);
    info->path = strdup(path.c_str());
    info->serial_number = CopyWide(strings.serial);
    info->manufacturer_string = CopyWide(strings.manufacturer);
    info->product_string = CopyWide(strings.product);
    if (info->path == nullptr) {
        throw std::bad_alloc();
    }
    info->vendor_id = device.VendorId();
    info->product_id = device.ProductId();
    info->release_number = device.Version();
    const HIDP_CAPS caps = device.Caps();
    info->usage_page = caps.UsagePage;
    info->usage = caps.Usage;
    info->interface_number = device.InterfaceNumber();
    info->bus_type = BusOf(device);
    return owner.release();
}

}  // namespace

hid_device_info* MakeInfo(const std::string& path, const HidDevice& device) {
    return MakeInfo(path, device, StringsOf(device));
}

// Works in three passes: paths are grouped by node, the nodes are sorted, then each collection is
// opened and held against the IDs. The caller owns the list and frees it with FreeInfo.
hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId, bool collectionPaths) {
    GlobalError().Clear();
    std::vector<std::string> paths;
    const bool complete = HidDevice::DevicePaths(paths);
    struct Node {
        std::string path;
        std::string order;  // hidapi lists nodes by this key
        std::vector<std::string> collections;
    };
    std::vector<Node> nodes;
    for (const std::string& path : paths) {
        const std::string node = NodeOf(path);
        // Compares with the last node only, so the grouping relies on DevicePaths listing the
        // collections of a node next to each other.
        if (nodes.empty() || nodes.back().path != node) {
            nodes.push_back({node, {}, {}});
        }
        nodes.back().collections.push_back(path);
    }
    for (Node& node : nodes) {
        node.order = NodeOrder(node.path);
    }
    // Nodes with a key come first, in the order of their keys, and those with an empty key follow.
    // The sort is stable, so nodes with equal keys, the keyless among them, stay in the order
    // DevicePaths gave.
    std::stable_sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
        if (a.order.empty() != b.order.empty()) {
            return b.order.empty();
        }
        return a.order < b.order;
    });
    InfoList list;
    for (const Node& node : nodes) {
        std::unique_ptr<NodeStrings> strings;
        for (const std::string& path : node.collections) {
            HidDevice device(path);
            if (!Openable(device) || (vendorId != 0 && device.VendorId() != vendorId) ||
                (productId != 0 && device.ProductId() != productId)) {
                continue;
            }
            // Taken from the node's first matching collection and used for the others too. A node
            // without a match skips the conversion.
            if (!strings) {
                strings = std::make_unique<NodeStrings>(StringsOf(device));
            }
            *list.last = MakeInfo(collectionPaths ? path : node.path, device, *strings);
            list.last = &(*list.last)->next;
        }
    }
    // An empty list can mean that nothing matched or that the listing failed, and `complete` tells
    // which. When there are entries, they are returned without an error even if the listing was
    // not complete.
    if (list.first == nullptr) {
        GlobalError().Set(complete ? L"No HID devices found" : L"The HID devices could not be listed");
    }
    return list.Release();
}

namespace {

bool Holds(const std::vector<unsigned char>& ids, unsigned char id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The distinct report IDs, in the order they first appear. They come from the usages, so a report
// for which no usage is listed is missing here, and ForReport then finds no collection for it.
std::vector<unsigned char> IdsOf(const HidDevice& device, HIDP_REPORT_TYPE type) {
    std::vector<const Usage*> usages;
    device.GetUsageList(type, usages);
    std::vector<unsigned char> ids;
    for (const Usage* u : usages) {
        const auto id = static_cast<unsigned char>(u->ReportId());
        if (!Holds(ids, id)) {
            ids.push_back(id);
        }
    }
    return ids;
}

}  // namespace

}  // namespace hidport::hidapi

using namespace hidport::hidapi;

// Frees the entry that Info made, or nothing if it was never asked for.
hid_device_::~hid_device_() { FreeInfo(info); }

// The acquire load pairs with the release store, so a thread that sees true also sees `descriptor`
// and `lengths` complete, without the lock. The second look under the lock keeps a thread that had
// to wait from replacing what others already hold by reference. An exception leaves the flag
// false, and the next call tries again.
const std::vector<unsigned char>& hid_device_::Descriptor() {
    if (!descriptorRead.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(firstUse);
        if (!descriptorRead.load(std::memory_order_relaxed)) {
            descriptor = collections.front()->device.ReportDescriptor();
            lengths = ReportLengths(descriptor);
            descriptorRead.store(true, std::memory_order_release);
        }
    }
    return descriptor;
}

const ReportLengths& hid_device_::Lengths() {
    // Called for its side effect: it fills `lengths` along with the descriptor before it raises
    // the flag.
    Descriptor();
    return lengths;
}

// Follows the scheme of Descriptor and shares its mutex, so nothing called under this lock may use
// Descriptor or Lengths: the mutex is not recursive, and the thread would wait for itself.
hid_device_info* hid_device_::Info() {
    if (!infoMade.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(firstUse);
        if (!infoMade.load(std::memory_order_relaxed)) {
            info = MakeInfo(infoPath, collections.front()->device);
            infoMade.store(true, std::memory_order_release);
        }
    }
    return info;
}

// The first collection that lists the ID wins. The lists are filled in Open and not changed
// afterwards, so calls in several threads read them without a lock.
Collection* hid_device_::ForReport(HIDP_REPORT_TYPE type, unsigned char id) {
    for (auto& c : collections) {
        if (Holds(type == HidP_Feature ? c->featureIds : type == HidP_Input ? c->inputIds : c->outputIds, id)) {
            return c.get();
        }
    }
    return nullptr;
}

namespace {

using Clock = std::chrono::steady_clock;

// A call on a device: counted, so that hid_close waits for it to leave.
class Use {
public:
    // Counts the call before `closing` is looked at, while hid_close raises `closing` before it
    // reads the count. With the sequentially consistent default, either this call sees the closing
    // or hid_close sees this call.
    explicit Use(hid_device* d) : dev(d) { dev->users.fetch_add(1); }
    ~Use() { dev->users.fetch_sub(1); }
    bool Closing() const { return dev->closing.load(); }

private:
    hid_device* dev;
};

// Gives a device with all its collections connected, or null with GlobalError set. On each early
// return the unique_ptr drops what was opened until then.
hid_device* Open(const std::string& path) {
    GlobalError().Clear();
    auto dev = std::make_unique<hid_device>();
    bool suffixed = false;
    dev->node = NodeOf(path, &suffixed);
    auto add = [&](const std::string& p) {
        auto c = std::make_unique<Collection>(p);
        if (!Openable(c->device)) {
            return false;
        }
        dev->collections.push_back(std::move(c));
        return true;
    };
    // A path with a suffix names one collection and is tried only as it stands. A bare path that
    // does not open by itself is tried as &col01, &col02 and on, up to &col99; the first that is
    // missing ends the search, so the numbers have to run without a gap.
    if (!add(path) && !suffixed) {
        for (int i = 1; i < 100; ++i) {
            // "&col", two digits and the terminator take 7 of the 8 characters.
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, "%s%02d", kCollectionSuffix, i);
            if (!add(path + suffix)) {
                break;
            }
        }
    }
    if (dev->collections.empty()) {
        GlobalError().Set(L"No HID device at " + Widen(path));
        return nullptr;
    }
    for (auto& c : dev->collections) {
        if (!c->device.Connect()) {
            GlobalError().Set(L"Could not open " + Widen(path) + L" for reading and writing");
            return nullptr;
        }
        // Caps and IDs are kept so that reads and sends can choose a collection without asking the
        // device again.
        c->caps = c->device.Caps();
        c->outputIds = IdsOf(c->device, HidP_Output);
        c->featureIds = IdsOf(c->device, HidP_Feature);
        c->inputIds = IdsOf(c->device, HidP_Input);
    }
    // Lets Read go straight to the connection. The pointer leads into a HidDevice inside a
    // Collection on the heap, so it holds for as long as `collections` keeps that element.
    if (dev->collections.size() == 1 && dev->collections[0]->caps.InputReportByteLength != 0) {
        dev->onlyReader = &hidport::detail::DeviceAccess::PlatformDevice(dev->collections[0]->device);
    }
    // A device opened by a collection's path keeps that path in its entry, while `node` is the
    // bare path that NodePresent and RawNode need.
    dev->infoPath = suffixed ? path : dev->node;
    dev->raw = std::make_unique<RawNode>(dev->node, IsHidrawNode(dev->node));
    return dev.release();
}

// One report from the connection `reader` as the device sent it, straight
// into `data`, waiting at most `timeout` ms (-1: no limit); its length, or
// 0 for none.
std::size_t ReadOne(hidport::backend::Device& reader, unsigned char* data, std::size_t length, int timeout) {
    // ReadAsSent counts in a DWORD. A larger buffer is offered as 0xFFFFFFFF bytes, where a plain
    // cast would keep only the low 32 bits of its size.
    const auto room = static_cast<DWORD>(std::min<std::size_t>(length, 0xFFFFFFFFu));
    DWORD got = 0;
    return hidport::backend::ReadAsSent(reader, data, room, timeout, got) ? got : 0;
}

std::size_t ReadOne(Collection& c, unsigned char* data, std::size_t length, int timeout) {
    return ReadOne(hidport::detail::DeviceAccess::PlatformDevice(c.device), data, length, timeout);
}

// The next report of any of a device's several collections into `data`,
// waiting at most `timeout` ms (-1: no limit). Its length; 0 for none,
// `failed` then telling a failure (the device gone or closed) from a
// time-out. Each collection has its own queue: they are looked at in turn,
// and waited on one after another in steps of a millisecond.
std::size_t NextReport(hid_device* dev, unsigned char* data, std::size_t length, int timeout, bool& failed) {
    failed = false;
    auto& cs = dev->collections;
    // The clock is read here only for a positive timeout. With 0, `start` and `end` stay at the
    // clock's epoch, which has long passed, so the loop ends after one sweep; a negative timeout
    // does not use `end`.
    const Clock::time_point start = timeout > 0 ? Clock::now() : Clock::time_point();
    const Clock::time_point end = start + std::chrono::milliseconds(timeout > 0 ? timeout : 0);
    for (;;) {
        bool anyInput = false;
        // The sweep starts at nextCollection and a hit moves that behind the collection that
        // answered, so a busy one cannot starve the others. With three collections, a start of 1
        // and a hit at i = 1, index 2 answers and the next read starts at 0.
        for (std::size_t i = 0; i < cs.size(); ++i) {
            Collection& c = *cs[(dev->nextCollection + i) % cs.size()];
            if (c.caps.InputReportByteLength == 0) {
                continue;
            }
            anyInput = true;
            if (const std::size_t got = ReadOne(c, data, length, 0)) {
                dev->nextCollection = (dev->nextCollection + i + 1) % cs.size();
                return got;
            }
        }
        // Tested after the sweep, so a report found there is returned even when a close has begun.
        // Without a collection that has input, a wait without limit would not end, so that fails
        // at once.
        if (!anyInput || dev->closing) {
            failed = true;
            return 0;
        }
        int step = 1;
        if (timeout >= 0) {
            // Whole milliseconds, cut towards zero: with 0.9 ms left this is 0, and the wait is
            // over.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                // Time is up. With the node still present this is a plain time-out, otherwise a
                // failure.
                failed = !NodePresent(dev->node);
                return 0;
            }
            step = static_cast<int>(std::min<long long>(left, 1));
        }
        // One collection is waited on for the step, the next one in the following round. A report
        // in another queue is found by the next sweep, so it is late by about the length of a
        // step.
        Collection& waited = *cs[dev->nextCollection];
        dev->nextCollection = (dev->nextCollection + 1) % cs.size();
        const Clock::time_point before = Clock::now();
        // There is no queue to wait on, so the step is slept through; otherwise the loop would
        // spin.
        if (waited.caps.InputReportByteLength == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
            continue;
        }
        if (const std::size_t got = ReadOne(waited, data, length, step)) {
            return got;
        }
        // A wait of a millisecond that ends empty in less than half of one points to a connection
        // that failed and not to a time-out. Only then is the node looked for, which spares
        // ordinary rounds that cost.
        if (Clock::now() - before < std::chrono::microseconds(500) && (dev->closing || !NodePresent(dev->node))) {
            failed = true;
            return 0;
        }
    }
}

// What a read that got no report answers: 0 when its time ran out, -1 with
// the reason when it failed.
int NoReport(hid_device* dev, bool failed) {
    if (!failed) {
        dev->readError.Clear();
        return 0;
    }
    // Closing is asked first, because hid_close itself ends a running read while the node may well
    // be present.
    if (dev->closing) {
        dev->readError.Set(L"The device is closed");
    } else if (!NodePresent(dev->node)) {
        // Later reads that get no report are refused by this flag in ReadOtherwise, without
        // another look at the node.
        dev->gone = true;
        dev->readError.Set(L"The device is gone");
    } else if (dev->collections.size() == 1 && dev->collections[0]->caps.InputReportByteLength == 0) {
        dev->readError.Set(L"The device has no input reports");
    } else {
        dev->readError.Set(L"The read failed");
    }
    return -1;
}

// A read refused before it began, with the reason.
[[gnu::cold]] int RefuseRead(hid_device* dev, const unsigned char* data, std::size_t length) {
    if (dev == nullptr) {
        GlobalError().Set(L"hid_read: no device");
    } else if (dev->closing) {
        dev->readError.Set(L"The device is closed");
    } else if (data == nullptr || length == 0) {
        dev->readError.Set(L"hid_read: no buffer");
    } else {
        // Reached from ReadOtherwise, which comes here for a device marked `gone`; the refusals
        // made in Read are covered by the branches above.
        dev->readError.Set(L"The device is gone");
    }
    return -1;
}

// The rest of Read, out of line: what a read of one collection that got
// no report answers (a read without limit ends early only when the
// connection fails or is closed), and the reads of several collections.
[[gnu::noinline]] int ReadOtherwise(hid_device* dev, unsigned char* data, std::size_t length, int wait) {
    if (dev->gone) {
        return RefuseRead(dev, data, length);
    }
    if (dev->onlyReader != nullptr) {
        // With a limit, an empty read counts as a time-out and answers 0, unless the device is
        // closing or its node is missing.
        return NoReport(dev, wait < 0 || dev->closing || !NodePresent(dev->node));
    }
    bool failed = true;  // one collection without input reports
    const std::size_t got = dev->collections.size() > 1 ? NextReport(dev, data, length, wait, failed) : 0;
    // Not failed with `got` at 0 is a time-out of several collections, and 0 is the right answer
    // for it too.
    return failed ? NoReport(dev, true) : (dev->readError.Clear(), static_cast<int>(got));
}


// Inline in hid_read and hid_read_timeout: the path of every report.
[[gnu::always_inline]] inline int Read(hid_device* dev, unsigned char* data, std::size_t length, int timeout) {
    // Use writes to the device's counter, so a null device has to be refused before it.
    if (dev == nullptr) {
        return RefuseRead(dev, data, length);
    }
    Use use(dev);
    if (use.Closing() || data == nullptr || length == 0) {
        return RefuseRead(dev, data, length);
    }
    const int wait = timeout < 0 ? -1 : timeout;
    // A device of one collection reads its connection straight (a gone
    // one fails there at once, and the rest tells why).
    if (dev->onlyReader != nullptr && length != 0) {
        // A 0 does not tell whether the time ran out or the read failed; ReadOtherwise finds out,
        // away from the path of a successful read.
        if (const std::size_t got = ReadOne(*dev->onlyReader, data, length, wait)) {
            dev->readError.Clear();
            return static_cast<int>(got);
        }
    }
    return ReadOtherwise(dev, data, length, wait);
}

// A call on the node itself: its answer, or -1 with the kernel's reason as
// the device's error.
int OnNode(hid_device* dev, int answer) {
    if (answer < 0) {
        // Saved before Widen and Set, which allocate and may change errno, and put back so that
        // the C caller can still look at it.
        const int error = errno;
        dev->error.Set(Widen(std::strerror(error)));
        errno = error;
    }
    return answer;
}

int NoDevice() {
    GlobalError().Set(L"no device");
    return -1;
}

// What every call that moves a report opens with: false, the message set,
// on a closed device or without a buffer.
bool Ready(hid_device* dev, const Use& use, const void* data, std::size_t length, const wchar_t* noBuffer) {
    // Clears the failure of an earlier call first, so that after a success hid_error does not show
    // an old message. Taking a Use makes sure that the call is already counted when `closing` is
    // read.
    dev->error.Clear();
    if (use.Closing()) {
        dev->error.Set(L"The device is closed");
        return false;
    }
    if (data == nullptr || length == 0) {
        dev->error.Set(noBuffer);
        return false;
    }
    return true;
}

int Send(hid_device* dev, const unsigned char* data, std::size_t length, bool feature) {
    if (dev == nullptr) {
        return NoDevice();
    }
    Use use(dev);
    if (!Ready(dev, use, data, length, L"No report to send")) {
        return -1;
    }
    // The length is also the result on success, so it has to fit an int.
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        dev->error.Set(L"The report is too long");
        return -1;
    }
    // A report of the length the device declares for its ID goes through
    // hidport; any other goes to a hidraw node as it is, as hidapi sends it.
    // A virtual device takes a shorter report padded, and nothing else.
    Collection* c = dev->ForReport(feature ? HidP_Feature : HidP_Output, data[0]);
    // `declared` counts the ID byte, and so does `length`: callers put the ID first, a 0 when the
    // reports are unnumbered.
    const std::size_t declared =
        c == nullptr ? 0 : dev->Lengths().WithIdByte(feature ? ReportLengths::Feature : ReportLengths::Output, data[0]);
    // With a declared length of 4, a report of 4 bytes goes on to hidport, while 3 or 5 bytes go
    // to the raw node if it is usable. If it is not, 5 bytes are refused and 3 go on as a short
    // report.
    if (c == nullptr || length != declared) {
        if (dev->raw->Usable()) {
            return OnNode(dev, feature ? dev->raw->SetFeature(data, length) : dev->raw->Write(data, length));
        }
        if (c == nullptr || length > declared) {
            dev->error.Set(std::wstring(L"The device has no ") + (feature ? L"feature" : L"output") +
                           L" report with ID " + std::to_wstring(data[0]) + L" of at least that length");
            return -1;
        }
    }
    std::unique_ptr<HidDevice::Report> report(feature ? c->device.CreateFeatureReport(data[0])
                                                      : c->device.CreateOutputReport());
    // The length is at most the declared one at this point, so the bytes fit.
    report->SetBytes(data, static_cast<unsigned int>(length));
    const bool sent = feature ? c->device.SendFeature(report.get()) : c->device.Send(report.get(), -1);
    if (!sent) {
        dev->error.Set(dev->closing             ? L"The device is closed"
                       : NodePresent(dev->node) ? L"The device did not take the report"
                                                : L"The device is gone");
        return -1;
    }
    // The caller's own length, even when a shorter report was sent padded.
    return static_cast<int>(length);
}

// A feature or input report asked of the device, hidapi's shape: byte 0 the
// report ID (0 when unnumbered), the answer at the report's own length.
int GetOnRequest(hid_device* dev, unsigned char* data, std::size_t length, HIDP_REPORT_TYPE type) {
    if (dev == nullptr) {
        return NoDevice();
    }
    Use use(dev);
    if (!Ready(dev, use, data, length, L"No buffer for the report")) {
        return -1;
    }
    const bool feature = type == HidP_Feature;
    // data[0] is input as well as output: the caller writes the wanted ID there before the call.
    Collection* c = dev->ForReport(type, data[0]);
    if (c == nullptr) {
        if (dev->raw->Usable()) {
            return OnNode(dev, feature ? dev->raw->GetFeature(data, length) : dev->raw->GetInput(data, length));
        }
        dev->error.Set(std::wstring(L"The device has no ") + (feature ? L"feature" : L"input") + L" report with ID " +
                       std::to_wstring(data[0]));
        return -1;
    }
    std::unique_ptr<HidDevice::Report> report(feature ? c->device.CreateFeatureReport(data[0])
                                                      : c->device.CreateInputReport(data[0]));
    if (!(feature ? c->device.GetFeature(report.get()) : c->device.GetInputReport(report.get()))) {
        dev->error.Set(NodePresent(dev->node) ? L"The device did not answer" : L"The device is gone");
        return -1;
    }
    // The report object is as long as the collection's longest report, so the length declared for
    // this ID decides how much of it counts. If that is unknown, 0, or greater than the object,
    // the object's own length is used.
    std::size_t size = dev->Lengths().WithIdByte(feature ? ReportLengths::Feature : ReportLengths::Input, data[0]);
    if (size == 0 || size > report->Length()) {
        size = report->Length();
    }
    // A short buffer gets the front part: of a report of 9 bytes, a buffer of 5 receives 5, and 5
    // is returned.
    const std::size_t copied = std::min(size, length);
    std::memcpy(data, report->Bytes(), copied);
    return static_cast<int>(copied);
}

// The member pointer chooses one of the entry's strings. Info makes the entry once, so later calls
// give the text of that first use.
int GetString(hid_device* dev, wchar_t* hid_device_info::*field, wchar_t* string, std::size_t maxlen) {
    if (dev == nullptr) {
        return NoDevice();
    }
    Use use(dev);
    if (!Ready(dev, use, string, maxlen, L"No buffer for the string")) {
        return -1;
    }
    const wchar_t* text = dev->Info()->*field;
    // maxlen counts wide characters and is at least 1 after Ready, so maxlen - 1 does not wrap and
    // leaves room for the terminator: "Pad" with maxlen 3 becomes "Pa".
    const std::size_t size = std::min(std::wcslen(text), maxlen - 1);
    std::wmemcpy(string, text, size);
    string[size] = L'\0';
    return 0;
}

// Runs `body`; an exception becomes `failure` with a message for hid_error.
template <class Body, class Result>
Result Guarded(hid_device* dev, Result failure, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        (dev != nullptr ? dev->error : GlobalError()).Set(L"Out of memory");
    } catch (...) {
        (dev != nullptr ? dev->error : GlobalError()).Set(L"Internal error");
    }
    return failure;
}

// Has static lifetime because hid_version hands out its address.
const hid_api_version kVersion = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};

}  // namespace

extern "C" {

// There is nothing to set up, since the state here belongs to a device or a thread. Only the error
// of the calling thread is cleared.
int HID_API_EXPORT HID_API_CALL hid_init(void) {
    GlobalError().Clear();
    return 0;
}

// Closes no device and frees no list; both stay with the caller.
int HID_API_EXPORT HID_API_CALL hid_exit(void) {
    GlobalError().Clear();
    return 0;
}

// With `false` the entries of one node's collections share the node's path, and hid_open_path on
// that path opens them together.
hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    return Guarded(nullptr, static_cast<hid_device_info*>(nullptr),
                   [&] { return Enumerate(vendor_id, product_id, false); });
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(hid_device_info* devs) { FreeInfo(devs); }

hid_device HID_API_EXPORT* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number) {
    return Guarded(nullptr, static_cast<hid_device*>(nullptr), [&]() -> hid_device* {
        std::unique_ptr<hid_device_info, void (*)(hid_device_info*)> list(Enumerate(vendor_id, product_id, false),
                                                                          FreeInfo);
        // The first entry in Enumerate's order with the right serial number is opened, and a null
        // serial number takes the first of all. If it cannot be opened, later matches are not
        // tried.
        for (const hid_device_info* info = list.get(); info != nullptr; info = info->next) {
            if (serial_number == nullptr || std::wcscmp(serial_number, info->serial_number) == 0) {
                return Open(info->path);
            }
        }
        GlobalError().Set(L"No HID device with those IDs");
        return nullptr;
    });
}

hid_device HID_API_EXPORT* HID_API_CALL hid_open_path(const char* path) {
    if (path == nullptr) {
        GlobalError().Set(L"hid_open_path: no path");
        return nullptr;
    }
    return Guarded(nullptr, static_cast<hid_device*>(nullptr), [&] { return Open(path); });
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    return Guarded(dev, -1, [&] { return Send(dev, data, length, false); });
}

// Shares Send with hid_write, so both choose between hidport and the raw node in the same way.
int HID_API_EXPORT HID_API_CALL hid_send_output_report(hid_device* dev, const unsigned char* data, size_t length) {
    return Guarded(dev, -1, [&] { return Send(dev, data, length, false); });
}

// A negative time waits without limit; 0 takes a report only if one is there.
int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                                 int milliseconds) {
    return Guarded(dev, -1, [&] { return Read(dev, data, length, milliseconds); });
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length) {
    // `dev` is tested here because this argument is worked out before Read makes its own test for
    // null.
    return Guarded(dev, -1, [&] { return Read(dev, data, length, dev != nullptr && dev->nonblocking ? 0 : -1); });
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
    if (dev == nullptr) {
        return NoDevice();
    }
    // hid_read looks at this once, as it begins, so a read already waiting is not changed.
    // hid_read_timeout does not look at it.
    dev->nonblocking = nonblock != 0;
    dev->error.Clear();
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
    return Guarded(dev, -1, [&] { return Send(dev, data, length, true); });
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
    return Guarded(dev, -1, [&] { return GetOnRequest(dev, data, length, HidP_Feature); });
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char* data, size_t length) {
    return Guarded(dev, -1, [&] { return GetOnRequest(dev, data, length, HidP_Input); });
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
    if (dev == nullptr) {
        return;
    }
    // Has to come before Disconnect: a read that this wakes finds `closing` set and answers that
    // the device is closed, and calls that begin now are refused.
    dev->closing = true;
    for (auto& c : dev->collections) {
        c->device.Disconnect();
    }
    // Calls still running in other threads (a read woken just now) leave
    // before the device goes.
    while (dev->users.load() != 0) {
        // Polling keeps the cost in Use at one atomic addition and one subtraction per call, with
        // no lock or signal.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // What the device lent out, such as the entry of hid_get_device_info and the text of
    // hid_error, ends here too.
    delete dev;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return Guarded(dev, -1, [&] { return GetString(dev, &hid_device_info::manufacturer_string, string, maxlen); });
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return Guarded(dev, -1, [&] { return GetString(dev, &hid_device_info::product_string, string, maxlen); });
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return Guarded(dev, -1, [&] { return GetString(dev, &hid_device_info::serial_number, string, maxlen); });
}

hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev) {
    if (dev == nullptr) {
        GlobalError().Set(L"no device");
        return nullptr;
    }
    dev->error.Clear();
    // The entry belongs to the device: repeated calls give the same pointer, and it must not go to
    // hid_free_enumeration, since the device's destructor frees it.
    return Guarded(dev, static_cast<hid_device_info*>(nullptr), [&] { return dev->Info(); });
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t) {
    (dev != nullptr ? dev->error : GlobalError()).Set(L"hid_get_indexed_string is not available on hidraw");
    return -1;
}

int HID_API_EXPORT_CALL hid_get_report_descriptor(hid_device* dev, unsigned char* buf, size_t buf_size) {
    if (dev == nullptr) {
        return NoDevice();
    }
    dev->error.Clear();
    if (buf == nullptr || buf_size == 0) {
        dev->error.Set(L"No buffer for the descriptor");
        return -1;
    }
    const std::vector<unsigned char>* descriptor = nullptr;
    try {
        descriptor = &dev->Descriptor();
    } catch (...) {
        dev->error.Set(L"Out of memory");
        return -1;
    }
    if (descriptor->empty()) {
        dev->error.Set(L"The report descriptor could not be had");
        return -1;
    }
    // A smaller buffer gets the start of the descriptor; a result equal to buf_size may therefore
    // mean that it was cut.
    const std::size_t copied = std::min(descriptor->size(), buf_size);
    std::memcpy(buf, descriptor->data(), copied);
    return static_cast<int>(copied);
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
    return dev != nullptr ? dev->error.Get() : GlobalError().Get();
}

// Reads have a text of their own, so a read in one thread does not disturb the hid_error of a
// write in another. An exception caught by Guarded during a read is the exception: its message
// goes to hid_error.
HID_API_EXPORT const wchar_t* HID_API_CALL hid_read_error(hid_device* dev) {
    return dev != nullptr ? dev->readError.Get() : GlobalError().Get();
}

HID_API_EXPORT const hid_api_version* HID_API_CALL hid_version(void) { return &kVersion; }

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void) { return HID_API_VERSION_STR; }

}  // extern "C"
