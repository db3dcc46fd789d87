/*
 * Counts the entries listed in /proc/self/fd; gives 0 when that folder cannot be opened.
 */
#include "OpenFds.h"

#include <dirent.h>

namespace hidport::testsupport {

int OpenFdCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

}  // namespace hidport::testsupport
