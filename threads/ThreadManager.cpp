#include "threads/ThreadManager.h"

namespace hidport {

// The map's default constructor does not allocate, so nothing can fail
// after the lock exists.
ThreadManager::ThreadManager() = default;

// The entries go, then the lock.
ThreadManager::~ThreadManager() { registry.clear(); }

void ThreadManager::AddThread(int key, const std::string& name) {
    Hold hold(lock);
    registry.try_emplace(key, name);  // a key already present keeps its first name
}

void ThreadManager::RemoveThread(int key) {
    Hold hold(lock);
    registry.erase(key);
}

unsigned int ThreadManager::GetThreads(std::list<int>& keys, std::list<std::string>& names) {
    keys.clear();
    names.clear();
    Hold hold(lock);
    for (const auto& entry : registry) {
        keys.push_back(entry.first);
        names.push_back(entry.second);
    }
    return static_cast<unsigned int>(registry.size());
}

namespace {
// The library's only static state: made while the library is loaded, before
// any exported operation can run, and destroyed when it is unloaded.
ThreadManager theRegistry;
}  // namespace

}  // namespace hidport

IThreadManager& IThreadManager::Instance() { return hidport::theRegistry; }
