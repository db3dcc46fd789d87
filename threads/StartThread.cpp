#include <hidport/ThreadManager.h>

DWORD WINAPI StartThread(LPVOID parameter) { return static_cast<IRunnable*>(parameter)->Run(); }
