// The kernel's uevents as the library reads them: the netlink messages of
// hidraw nodes, and the uevent file of a HID device, whose device-chosen
// text (name, physical path, unique ID) may hold lines that look like keys.
#include "linux/Uevent.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace hidport::linuxtest {
namespace {

using linuxhid::HidDeviceUevent;

// A message is accepted when it has a header with an @, the action add or remove, the hidraw
// subsystem and a node name of hidraw plus a number. The refused rows, except the empty one, spoil
// one of these and keep the rest, so a failing row points at the check concerned. The action and
// node given in a refused row are fillers and are not compared.
TEST(Uevents, OnlyHidrawNodesAreRead) {
    using linuxhid::HidrawUevent;
    struct Case {
        const char* name;
        std::string message;  // fields joined by zeros
        bool accepted;
        HidrawUevent::Action action;
        const char* node;
    };
    // Ends each field with a zero, the last one too, so the result has zeros inside it and its
    // size, not strlen, gives the message length. The row without a final zero appends
    // DEVNAME=hidraw0 after the join, so that field is ended by the length alone.
    auto join = [](std::initializer_list<const char*> fields) {
        std::string message;
        for (const char* field : fields) {
            message += field;
            message += '\0';
        }
        return message;
    };
    const char* devpath = "add@/devices/virtual/misc/uhid/0003:1234:5678.0001/hidraw/hidraw3";
    // The removal row puts DEVNAME before SUBSYSTEM, so the parser may not lean on the order of
    // the keys. The short headers add@/x and remove@/x are accepted too, which means the node
    // comes from DEVNAME and not from the path in the header.
    const Case cases[] = {
        {"addition", join({devpath, "ACTION=add", "SUBSYSTEM=hidraw", "DEVNAME=hidraw3", "SEQNUM=9"}), true,
         HidrawUevent::Add, "hidraw3"},
        {"removal", join({"remove@/x", "ACTION=remove", "DEVNAME=hidraw12", "SUBSYSTEM=hidraw"}), true,
         HidrawUevent::Remove, "hidraw12"},
        {"no final zero", join({"add@/x", "ACTION=add", "SUBSYSTEM=hidraw"}) + "DEVNAME=hidraw0", true,
         HidrawUevent::Add, "hidraw0"},
        {"another subsystem", join({"add@/x", "ACTION=add", "SUBSYSTEM=input", "DEVNAME=hidraw3"}), false,
         HidrawUevent::Add, ""},
        {"another action", join({"change@/x", "ACTION=change", "SUBSYSTEM=hidraw", "DEVNAME=hidraw3"}), false,
         HidrawUevent::Add, ""},
        {"a name with a path", join({"add@/x", "ACTION=add", "SUBSYSTEM=hidraw", "DEVNAME=../hidraw3"}), false,
         HidrawUevent::Add, ""},
        {"a name without number", join({"add@/x", "ACTION=add", "SUBSYSTEM=hidraw", "DEVNAME=hidraw"}), false,
         HidrawUevent::Add, ""},
        {"no name", join({"add@/x", "ACTION=add", "SUBSYSTEM=hidraw"}), false, HidrawUevent::Add, ""},
        {"udev's header", join({"libudev", "ACTION=add", "SUBSYSTEM=hidraw", "DEVNAME=hidraw3"}), false,
         HidrawUevent::Add, ""},
        {"empty", "", false, HidrawUevent::Add, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HidrawUevent uevent;
        // A mismatch here ends the whole test, so the rows after it do not run; the EXPECT checks
        // below let the remaining rows go on.
        ASSERT_EQ(linuxhid::ParseHidrawUevent(c.message.data(), c.message.size(), uevent), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(uevent.action, c.action);
            EXPECT_EQ(uevent.node, c.node);
        }
    }
}

// The uevent file as the kernel writes it for a HID device.
std::string KernelUevent(const std::string& name, const std::string& phys, const std::string& uniq,
                         const char* driver = "DRIVER=hid-generic\n") {
    // The three texts go in unescaped, so a newline in one of them starts a line of its own. The
    // name that sets the serial number thus yields two HID_UNIQ lines, the false one before
    // HID_PHYS and the real one after it.
    return std::string(driver) + "HID_ID=0005:0000054C:000009CC\nHID_NAME=" + name + "\nHID_PHYS=" + phys +
           "\nHID_UNIQ=" + uniq + "\nMODALIAS=hid:b0005g0000v0000054Cp000009CC\n";
}

TEST(Uevents, AHidDeviceFileReadsEachFieldWhereTheKernelPutsIt) {
    struct Case {
        const char* what;
        std::string name, phys, uniq;
    };
    const Case cases[] = {
        {"plain", "Wireless Controller", "00:1a:7d:da:71:13", "a4:ae:12:00:00:01"},
        {"empty fields", "", "", ""},
        {"a name that sets the serial number", "Evil Pad\nHID_UNIQ=00:11:22:33:44:55", "usb-1/input0", "real-serial-1"},
        {"a name that sets every other field",
         "Evil\nHID_ID=0003:00001234:00005678\nHID_PHYS=fake\nHID_UNIQ=fake\nMODALIAS=hid:fake\nHID_NAME=fake", "phys",
         "uniq"},
        {"a name of blank lines", "\n\n\nHID_UNIQ=\n", "p", "u"},
        {"a name that ends the file early", "x\nMODALIAS=hid:b0003\n", "p", "u"},
        {"a physical path that sets the serial number", "n", "usb-1\nHID_UNIQ=fake", "real"},
        {"a unique ID that looks like the modalias", "n", "p", "u\nMODALIAS=x"},
        {"a name with carriage returns", "a\r\nHID_UNIQ=fake\r", "p", "u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each text must come back exactly as it was put in. Taking the first HID_ID line and the
        // last HID_PHYS, HID_UNIQ and MODALIAS lines satisfies these rows. A search for the first
        // HID_UNIQ would return 00:11:22:33:44:55 in place of real-serial-1.
        const HidDeviceUevent read = linuxhid::ParseHidDeviceUevent(KernelUevent(c.name, c.phys, c.uniq));
        EXPECT_TRUE(read.hasIds);
        EXPECT_EQ(read.bus, 0x0005u);
        EXPECT_EQ(read.vendor, 0x054Cu);
        EXPECT_EQ(read.product, 0x09CCu);
        EXPECT_EQ(read.name, c.name);
        EXPECT_EQ(read.phys, c.phys);
        EXPECT_EQ(read.uniq, c.uniq);
    }
}

TEST(Uevents, AHidDeviceFileWithLinesMissingOrMalformed) {
    struct Case {
        const char* what;
        std::string text;
        // IDs are read all or nothing: the row with two fields has a readable vendor 1209, yet it
        // expects false here and a vendor of 0.
        bool hasIds;
        unsigned vendor;
        const char *name, *uniq;
    };
    // ID fields are hexadecimal and may be short, as in 3:1209:2, but nine digits are refused even
    // where the value would fit, and so is a sign, which strtoul would take. A HID_ID line counts
    // only ahead of HID_NAME; after it, the line is part of the name, which without a HID_PHYS
    // line runs to the end of the text, less the final newline.
    const Case cases[] = {
        {"ids alone", "HID_ID=0003:00001209:00000002\n", true, 0x1209, "", ""},
        {"no final newline", "HID_ID=3:1209:2\nHID_NAME=n\nHID_UNIQ=u", true, 0x1209, "n", "u"},
        {"no modalias", "HID_ID=0003:00001209:00000002\nHID_NAME=n\nHID_PHYS=p\nHID_UNIQ=u\n", true, 0x1209, "n", "u"},
        {"lower-case hex", "HID_ID=0003:0000abcd:00000002\n", true, 0xABCD, "", ""},
        {"an ID of nine digits", "HID_ID=0003:000001209:00000002\n", false, 0, "", ""},
        {"a sign", "HID_ID=0003:-1:00000002\n", false, 0, "", ""},
        {"two fields", "HID_ID=0003:00001209\n", false, 0, "", ""},
        {"trailing text", "HID_ID=0003:00001209:00000002 x\n", false, 0, "", ""},
        {"ids after the name only", "HID_NAME=x\nHID_ID=0003:00001209:00000002\n", false, 0,
         "x\nHID_ID=0003:00001209:00000002", ""},
        {"empty", "", false, 0, "", ""},
        {"a newline alone", "\n", false, 0, "", ""},
        {"keys without values", "HID_ID=\nHID_NAME=\nHID_PHYS=\nHID_UNIQ=\nMODALIAS=", false, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HidDeviceUevent read = linuxhid::ParseHidDeviceUevent(c.text);
        EXPECT_EQ(read.hasIds, c.hasIds);
        EXPECT_EQ(read.vendor, c.vendor);
        EXPECT_EQ(read.name, c.name);
        EXPECT_EQ(read.uniq, c.uniq);
    }
}

}  // namespace
}  // namespace hidport::linuxtest
