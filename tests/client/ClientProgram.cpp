// A client of the installed interface: the three public headers and the
// shared library (on Windows its import library), nothing internal.
#include <hidport/HidDevice.h>
#include <hidport/ThreadManager.h>
#include <hidport/Usage.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

// Raised by each failed check and read at the end, where a count above zero makes the exit status
// 1.
int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

class Job final : public IRunnable {
public:
    unsigned int Run() override { return 7; }
};

}  // namespace

int main() {
    HIDP_BUTTON_CAPS buttons;
    // Clears the fields not set below, so Usage cannot read indeterminate values.
    std::memset(&buttons, 0, sizeof buttons);
    buttons.UsagePage = 0x09;
    // Marks the Range half of the caps union as the one in use, so the bounds 1 and 3 count.
    buttons.IsRange = 1;
    buttons.Range.UsageMin = 1;
    buttons.Range.UsageMax = 3;
    const Usage button(buttons, nullptr);
    Check(button.IsButton() && button.UsageMin() == 1 && button.UsageMax() == 3, "button usage");

    IThreadManager& registry = IThreadManager::Instance();
    registry.AddThread(1, "client");
    std::list<int> keys;
    std::list<std::string> names;
    // A count of 1 needs a registry that was empty before; it is tested first because front() on
    // an empty list is undefined.
    Check(registry.GetThreads(keys, names) == 1 && names.front() == "client", "thread registry");
    registry.RemoveThread(1);

    Job job;
    Check(StartThread(&job) == 7, "StartThread");

    std::vector<std::string> paths;
    Check(HidDevice::DevicePaths(paths), "DevicePaths");
    std::string missing = "no such device";
    HidDevice device(missing);
    Check(device.Path() == missing && device.Caps().InputReportByteLength == 0, "unopenable device");

    // The whole program counts as one test: two failed checks still print "0 passed, 1 failed".
    std::printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
    return failures == 0 ? 0 : 1;
}
