// The one implementation of IThreadManager: an ordered map from key to name
// behind a recursive lock (on Windows the platform's critical section).
#pragma once

#include <hidport/ThreadManager.h>

#include "Platform.h"

#include <map>
#include <mutex>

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
#ifdef _WIN32
    // The platform's critical section (recursive): made with the registry,
    // deleted with it, entered and left by std::lock_guard.
    class Lock {
    public:
        Lock() { InitializeCriticalSection(&section); }
        ~Lock() { DeleteCriticalSection(&section); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        void lock() { EnterCriticalSection(&section); }
        void unlock() { LeaveCriticalSection(&section); }

    private:
        CRITICAL_SECTION section;
    };
#else
    using Lock = std::recursive_mutex;
#endif
    using Hold = std::lock_guard<Lock>;

    Lock lock;
    std::map<int, std::string> registry;
};

}  // namespace hidport
