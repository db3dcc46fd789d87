#include <hidport/ThreadManager.h>

#include "WinTypes.h"

DWORD WINAPI StartThread(LPVOID parameter) { return static_cast<IRunnable*>(parameter)->Run(); }
