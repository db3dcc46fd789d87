// The process-wide registry of named threads, and a thread entry that runs an
// object's first virtual operation.
#pragma once

#include <hidport/Export.h>
#include <hidport/PlatformTypes.h>

#include <list>
#include <string>

// The registry's interface. One instance exists, made when the library is
// loaded and destroyed when it is unloaded; reach it through Instance(). Every
// operation may be called from any thread; each is atomic with respect to the
// others.
class HIDPORT_API IThreadManager {
public:
    IThreadManager() = default;
    IThreadManager(const IThreadManager&) {}
    IThreadManager& operator=(const IThreadManager&) { return *this; }

    // Enters `key` under a copy of `name`. A key already present keeps its
    // first name.
    virtual void AddThread(int key, const std::string& name) = 0;
    // Removes `key`; a key that is not present changes nothing.
    virtual void RemoveThread(int key) = 0;
    // Clears both lists, then fills them with a consistent snapshot of the
    // registry in ascending key order, names at the positions of their keys.
    // Returns the number of entries. The caller must keep other threads off
    // the two lists during the call.
    virtual unsigned int GetThreads(std::list<int>& keys, std::list<std::string>& names) = 0;

    static IThreadManager& Instance();

protected:
    // The registry is never deleted through its interface.
    ~IThreadManager() = default;
};

// What StartThread expects of its parameter: an object whose first virtual
// operation is Run.
class IRunnable {
public:
    virtual unsigned int Run() = 0;

protected:
    ~IRunnable() = default;
};

// A thread procedure for the platform's thread-creation call: runs the first
// virtual operation (Run) of the IRunnable at `parameter` and returns its
// result as the thread's exit code. It registers nothing and catches nothing.
extern "C++" HIDPORT_API hidport::win::DWORD HIDPORT_WINAPI StartThread(hidport::win::LPVOID parameter);
