// The one implementation of IThreadManager: an ordered map from key to name
// behind a critical section.
#pragma once

#include <hidport/ThreadManager.h>

#include "Platform.h"

#include <map>

namespace hidport {

class ThreadManager final : public IThreadManager {
public:
    ThreadManager();
    ~ThreadManager();
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    void AddThread(int key, const std::string& name) override;
    void RemoveThread(int key) override;
    unsigned int GetThreads(std::list<int>& keys, std::list<std::string>& names) override;

private:
    // Holds the lock for one scope and leaves it on every way out.
    class Hold {
    public:
        explicit Hold(CRITICAL_SECTION& section) : held(section) { EnterCriticalSection(&held); }
        ~Hold() { LeaveCriticalSection(&held); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        CRITICAL_SECTION& held;
    };

    CRITICAL_SECTION lock;
    std::map<int, std::string> registry;
};

}  // namespace hidport
