// What an open path knows about its device: the attributes and strings,
// which top-level collection the path names, and that collection's report
// layout. Shared by hidraw nodes and virtual devices.
#pragma once

#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hidport::linuxhid {

// The bus a device is on, as sysfs tells it.
enum class Bus { Unknown, Usb, Bluetooth, I2c, Spi, Virtual };

struct DeviceDescription {
    HIDD_ATTRIBUTES attributes{};
    Bus bus = Bus::Unknown;
    int interfaceNumber = -1;    // the USB interface; -1 when not USB
    std::size_t collection = 0;  // top-level collection, in descriptor order
    // The device's strings, UTF-8; empty when it has none.
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
};

// The report layout of one top-level collection.
struct CollectionLayout {
    std::size_t collections = 0;  // top-level collections of the device
    // The device numbers its input reports (in any collection): they then
    // come with their ID byte, otherwise without.
    bool inputNumbered = false;
    std::vector<UCHAR> inputIds;
    std::vector<UCHAR> outputIds;
    std::vector<UCHAR> featureIds;
    HIDP_CAPS caps{};
};

// The parser's blocks for every top-level collection of a descriptor, in
// descriptor order (none when the parser refuses it), freed with the object.
class ParsedCollections {
public:
    explicit ParsedCollections(const std::vector<std::uint8_t>& descriptor);
    ~ParsedCollections();
    ParsedCollections(const ParsedCollections&) = delete;
    ParsedCollections& operator=(const ParsedCollections&) = delete;

    std::size_t Count() const { return blocks.size(); }
    PHIDP_PREPARSED_DATA At(std::size_t index) const { return blocks[index]; }

private:
    std::vector<PHIDP_PREPARSED_DATA> blocks;
};

// The number of top-level collections; 0 when the parser refuses the
// descriptor.
std::size_t CountCollections(const std::vector<std::uint8_t>& descriptor);

// The layout of collection `index` (below parsed.Count()).
CollectionLayout DescribeCollection(const ParsedCollections& parsed, std::size_t index);

// The paths of a device with `count` top-level collections: the base path
// alone for one, "base&col01", "base&col02", ... for several.
std::vector<std::string> CollectionPaths(const std::string& base, std::size_t count);

// Splits a path made by CollectionPaths. `index` is the collection it names;
// `suffixed` says whether it carried a collection suffix.
struct CollectionPath {
    std::string base;
    std::size_t index = 0;
    bool suffixed = false;
};
CollectionPath SplitCollectionPath(const std::string& path);

// True when `path` names a collection of a device with `count` collections.
bool PathFitsCollections(const CollectionPath& path, std::size_t count);

}  // namespace hidport::linuxhid
