// In the QEMU guest: programs built against Debian's hidapi (usbrelay, the
// Python modules of python3-hid and python3-hidapi), run unchanged on uhid
// devices this test makes, once on Debian's libhidapi-hidraw and once on
// ours (LD_LIBRARY_PATH), and the two runs compared: what each program
// printed, its exit status, and the reports each device received.
//
//   hidapi_guest_tests --ours DIR --debian LIB --scripts DIR
//
// DIR holds our libhidapi-hidraw.so.0 and its libhidapi-libusb.so.0 link;
// LIB is Debian's libhidapi-hidraw.so.0. Programs built against the libusb
// library (python3-hid's "hid" module, python3-hidapi, which loads it
// first) get Debian's hidraw library under that name, so that both runs
// use a hidraw backend.
#include "Uhid.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using hidport::tool::UhidDevice;
using hidport::tool::UhidIdentity;

std::string gOurs;     // folder of our library
std::string gDebian;   // folder where Debian's hidraw library has both names
std::string gScripts;  // the Python scripts

// A device of the test: its uhid device, the input reports it sends once it
// got its first output report of a run, and the feature reports it answers
// with at the start of each run.
struct Device {
    std::unique_ptr<UhidDevice> uhid;
    std::vector<Bytes> inputs;
    std::vector<Bytes> features;
    // An output report on which the device unplugs itself; such a device is
    // made anew before each run.
    Bytes removeOn;
    Bytes descriptor;
    UhidIdentity identity;
};

bool Plug(Device& device) {
    device.uhid.reset();
    std::string error;
    device.uhid = UhidDevice::Create(device.descriptor, device.identity, error);
    if (!device.uhid) {
        ADD_FAILURE() << device.identity.name << ": " << error;
        return false;
    }
    if (!device.uhid->WaitStarted(5000)) {
        ADD_FAILURE() << device.identity.name << ": not started";
        return false;
    }
    return true;
}

struct Run {
    std::string output;
    int status = -1;
    std::map<std::string, std::vector<Bytes>> outputs;  // by device name
    std::map<std::string, std::vector<Bytes>> featureSets;
};

std::string Hex(const std::vector<Bytes>& reports) {
    std::string text;
    for (const Bytes& r : reports) {
        text += "[";
        for (std::size_t i = 0; i < r.size(); ++i) {
            char b[4];
            std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", r[i]);
            text += b;
        }
        text += "] ";
    }
    return text;
}

// Runs `argv` with LD_LIBRARY_PATH=`libraryPath`, stdout and stderr into
// the run's output, while every device answers: its inputs once it got its
// first output report, everything it receives recorded.
Run RunProgram(const std::vector<std::string>& argv, const std::string& libraryPath,
               std::map<std::string, Device>& devices) {
    Run run;
    for (auto& [name, device] : devices) {
        if (!device.removeOn.empty()) {
            if (!Plug(device)) return run;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its node made
        }
        for (const Bytes& feature : device.features) device.uhid->SetFeature(feature);
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<std::string> env = {"PATH=/bin:/usr/bin", "LD_LIBRARY_PATH=" + libraryPath, "HOME=/tmp",
                                    "PYTHONDONTWRITEBYTECODE=1"};
    std::vector<char*> envp, args;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = argv;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(spawned);
        return run;
    }

    std::atomic<bool> done{false};
    std::thread deviceSide([&] {
        std::map<std::string, bool> fed;
        while (!done) {
            for (auto& [name, device] : devices) {
                Bytes report;
                while (device.uhid->TakeOutput(report, 0)) {
                    run.outputs[name].push_back(report);
                    if (report == device.removeOn) device.uhid->Destroy();
                    if (!fed[name]) {
                        fed[name] = true;
                        for (const Bytes& input : device.inputs) device.uhid->Input(input);
                    }
                }
                while (device.uhid->TakeFeatureSet(report, 0)) run.featureSets[name].push_back(report);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    for (;;) {
        pollfd ready{pipeFds[0], POLLIN, 0};
        if (poll(&ready, 1, 1000) > 0) {
            const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            run.output.append(buffer, static_cast<std::size_t>(got));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << argv[0] << " did not end within 60 s";
            kill(child, SIGKILL);
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The last reports may still be on their way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
    deviceSide.join();
    return run;
}

// Runs the program on both libraries and compares the runs.
void Compare(const char* what, const std::vector<std::string>& argv, std::map<std::string, Device>& devices) {
    const Run debian = RunProgram(argv, gDebian, devices);
    const Run ours = RunProgram(argv, gOurs, devices);
    std::printf("==== %s on Debian's hidapi (exit %d)\n%s", what, debian.status, debian.output.c_str());
    std::printf("==== %s on hidport's (exit %d)\n%s", what, ours.status, ours.output.c_str());
    for (const auto& [name, reports] : debian.outputs)
        std::printf("debian: %s got output %s\n", name.c_str(), Hex(reports).c_str());
    for (const auto& [name, reports] : ours.outputs)
        std::printf("ours:   %s got output %s\n", name.c_str(), Hex(reports).c_str());
    for (const auto& [name, reports] : debian.featureSets)
        std::printf("debian: %s got feature %s\n", name.c_str(), Hex(reports).c_str());
    for (const auto& [name, reports] : ours.featureSets)
        std::printf("ours:   %s got feature %s\n", name.c_str(), Hex(reports).c_str());
    std::fflush(stdout);
    EXPECT_EQ(ours.status, debian.status) << what;
    EXPECT_EQ(ours.output, debian.output) << what;
    EXPECT_EQ(ours.outputs, debian.outputs) << what;
    EXPECT_EQ(ours.featureSets, debian.featureSets) << what;
}

Device Make(const Bytes& descriptor, std::uint16_t bus, std::uint16_t vendor, std::uint16_t product,
            const std::string& name, const std::string& uniq, std::vector<Bytes> inputs,
            std::vector<Bytes> features = {}) {
    Device device;
    device.inputs = std::move(inputs);
    device.features = std::move(features);
    device.descriptor = descriptor;
    device.identity.name = name;
    device.identity.uniq = uniq;
    device.identity.bus = bus;
    device.identity.vendorId = vendor;
    device.identity.productId = product;
    device.identity.version = 0x0102;
    Plug(device);
    return device;
}

// The relay board usbrelay drives: a vendor collection of one 8-byte
// feature report, no report IDs; its feature report holds the board's
// serial number and the relays' states.
const Bytes kRelayBoard = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                           0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x00, 0xB2, 0x02, 0x01, 0xC0};

TEST(HidapiGuest, UsbrelayListsAndSwitchesTheRelays) {
    if (access("/usr/bin/usbrelay", X_OK) != 0) {
        GTEST_SKIP() << "no /usr/bin/usbrelay in the guest";
    }
    std::map<std::string, Device> devices;
    // The board answers for report 1, which its descriptor does not declare,
    // as the real boards do. Their answer starts with the serial number,
    // here the report's byte 0 (the ID, as the uhid device keys it) and
    // "AAMZ"; byte 7 holds the relays' states: relay 2 on.
    devices["relay"] =
        Make(kRelayBoard, 0x03, 0x16C0, 0x05DF, "USBRelay2", "", {}, {{0x01, 'A', 'A', 'M', 'Z', 0x00, 0x00, 0x02}});
    ASSERT_TRUE(devices["relay"].uhid);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Compare("usbrelay (list)", {"/usr/bin/usbrelay"}, devices);
    Compare("usbrelay \\x01AAMZ_1=1 \\x01AAMZ_2=0",
            {"/usr/bin/usbrelay",
             "\x01"
             "AAMZ_1=1",
             "\x01"
             "AAMZ_2=0"},
            devices);
    Compare("usbrelay \\x01AAMZ_9=1 (no such relay)",
            {"/usr/bin/usbrelay",
             "\x01"
             "AAMZ_9=1"},
            devices);
    Compare("usbrelay QAAMZ_1=1 (no such board)", {"/usr/bin/usbrelay", "QAAMZ_1=1"}, devices);
}

// The Python scripts' devices (see the scripts): numbered, unnumbered, and
// two top-level collections on one node; on USB, Bluetooth and I2C (hidapi
// 0.13 lists no device of another bus, such as uhid's virtual one).
const Bytes kNumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x85, 0x01,
                         0x95, 0x04, 0x09, 0x02, 0x81, 0x02, 0x85, 0x02, 0x95, 0x02, 0x09, 0x03, 0x81, 0x02, 0x85, 0x03,
                         0x95, 0x03, 0x09, 0x04, 0x91, 0x02, 0x85, 0x04, 0x95, 0x03, 0x09, 0x05, 0xB1, 0x02, 0xC0};
const Bytes kUnnumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                           0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x02, 0x81, 0x02, 0x09, 0x03,
                           0x91, 0x02, 0x95, 0x02, 0x09, 0x04, 0xB1, 0x02, 0xC0};
const Bytes kTwoCollections = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                               0x85, 0x01, 0x95, 0x02, 0x09, 0x02, 0x81, 0x02, 0xC0, 0x06, 0x00, 0xFF, 0x09, 0x05,
                               0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x85, 0x02, 0x95, 0x03, 0x09,
                               0x06, 0x81, 0x02, 0x85, 0x03, 0x95, 0x02, 0x09, 0x07, 0x91, 0x02, 0xC0};

std::map<std::string, Device> ScriptDevices() {
    std::map<std::string, Device> devices;
    devices["numbered"] =
        Make(kNumbered, 0x03, 0x1209, 0xC001, "hidport test numbered", "N-0001",
             {{1, 0xA1, 0xA2, 0xA3, 0xA4}, {2, 0xB1, 0xB2}, {1, 1, 2, 3, 4}}, {{4, 0x41, 0x42, 0x43}});
    devices["unnumbered"] = Make(kUnnumbered, 0x05, 0x1209, 0xC002, "hidport test unnumbered", "U-0002",
                                 {{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}}, {{0, 0x51, 0x52}});
    devices["two"] =
        Make(kTwoCollections, 0x18, 0x1209, 0xC003, "hidport test two", "", {{1, 0x21, 0x22}, {2, 0x31, 0x32, 0x33}});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return devices;
}

int CountHidrawNodes() {
    int count = 0;
    if (DIR* dir = opendir("/sys/class/hidraw")) {
        while (dirent* entry = readdir(dir)) {
            count += std::strncmp(entry->d_name, "hidraw", 6) == 0 ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}

bool HasPython() { return access("/usr/bin/python3.11", X_OK) == 0; }

TEST(HidapiGuest, PythonHidModuleOnTheLibusbName) {
    if (!HasPython()) GTEST_SKIP() << "no Python in the guest";
    auto devices = ScriptDevices();
    Compare("python3 cython_hidapi.py hid", {"/usr/bin/python3.11", gScripts + "/cython_hidapi.py", "hid"}, devices);
}

TEST(HidapiGuest, PythonHidrawModule) {
    if (!HasPython()) GTEST_SKIP() << "no Python in the guest";
    auto devices = ScriptDevices();
    Compare("python3 cython_hidapi.py hidraw", {"/usr/bin/python3.11", gScripts + "/cython_hidapi.py", "hidraw"},
            devices);
}

TEST(HidapiGuest, PythonHidapiCffiModule) {
    if (!HasPython()) GTEST_SKIP() << "no Python in the guest";
    auto devices = ScriptDevices();
    Compare("python3 cffi_hidapi.py", {"/usr/bin/python3.11", gScripts + "/cffi_hidapi.py"}, devices);
}

TEST(HidapiGuest, PythonListsQemusUsbDevices) {
    if (!HasPython()) GTEST_SKIP() << "no Python in the guest";
    const char* usb = std::getenv("HIDPORT_GUEST_USB");
    if (usb == nullptr || std::string(usb) != "1") GTEST_SKIP() << "the guest has no USB devices (run-guest --usb)";
    std::map<std::string, Device> none;
    Compare("python3 cython_enumerate.py hidraw", {"/usr/bin/python3.11", gScripts + "/cython_enumerate.py", "hidraw"},
            none);
}

TEST(HidapiGuest, PythonReadsFailOnceTheDeviceIsGone) {
    if (!HasPython()) GTEST_SKIP() << "no Python in the guest";
    std::map<std::string, Device> devices;
    devices["leaving"] = Make(kUnnumbered, 0x03, 0x1209, 0xC004, "hidport test leaving", "L-0004", {});
    devices["leaving"].removeOn = {0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    Compare("python3 cython_gone.py hidraw", {"/usr/bin/python3.11", gScripts + "/cython_gone.py", "hidraw"}, devices);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string debianLibrary;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--ours") gOurs = argv[i + 1];
        if (option == "--debian") debianLibrary = argv[i + 1];
        if (option == "--scripts") gScripts = argv[i + 1];
    }
    if (gOurs.empty() || debianLibrary.empty() || gScripts.empty()) {
        std::fprintf(stderr, "usage: %s --ours DIR --debian LIB --scripts DIR\n", argv[0]);
        return 2;
    }
    // Debian's hidraw library under both names, in a folder of its own.
    gDebian = "/tmp/debian-hidapi";
    mkdir(gDebian.c_str(), 0755);
    for (const char* name : {"libhidapi-hidraw.so.0", "libhidapi-libusb.so.0"}) {
        symlink(debianLibrary.c_str(), (gDebian + "/" + name).c_str());
    }
    // python3-hidapi finds its library through the loader's cache, which
    // the guest's root has none of.
    if (access("/sbin/ldconfig", X_OK) == 0) {
        mkdir("/etc", 0755);
        if (FILE* conf = std::fopen("/etc/ld.so.conf", "w")) {
            std::fputs("/lib/x86_64-linux-gnu\n/usr/lib/x86_64-linux-gnu\n", conf);
            std::fclose(conf);
        }
        std::system("/sbin/ldconfig");
    }
    // QEMU's three USB devices (run-guest --usb) are there before any test.
    const char* usb = std::getenv("HIDPORT_GUEST_USB");
    if (usb != nullptr && std::string(usb) == "1") {
        for (int i = 0; i < 1000 && CountHidrawNodes() < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return RUN_ALL_TESTS();
}
