/*
 * Uses the version header, thread manager and watcher through the package's headers, and exits
 * with 0 when a Wait on the closed watcher returns false and GetThreads returns 1, otherwise with
 * 1.
 */
#include <hidport/HidDevice.h>
#include <hidport/HidWatcher.h>
#include <hidport/ThreadManager.h>
#include <hidport/Usage.h>
#include <hidport/Version.h>

#include <list>
#include <string>

int main() {
    // The size includes the terminating null, so more than 1 means a non-empty string.
    static_assert(sizeof(HIDPORT_VERSION_STRING) > 1, "the installed version header");
    std::list<int> keys;
    std::list<std::string> names;
    IThreadManager::Instance().AddThread(3, "consumer");
    HidWatcher watcher;  // the watcher's calls are exported too
    watcher.Close();
    std::vector<HidWatcher::Event> events;
    if (watcher.Wait(0, events)) return 1;
    return IThreadManager::Instance().GetThreads(keys, names) == 1 ? 0 : 1;
}
