/*
 * Scans a usage list linearly and returns the list's own pointer, so the caller owns nothing new.
 */
#include "GuestSupport.h"

namespace hidport::kerneltest {

const Usage* FindUsage(const std::vector<const Usage*>& list, USAGE page, USAGE usage) {
    for (const Usage* u : list) {
        // Both range ends count: buttons 1 to 8 cover usage 8, not 9.
        bool covers = u->IsButton() ? usage >= u->UsageMin() && usage <= u->UsageMax() : usage == u->GetUsage();
        if (u->UsagePage() == page && covers) {
            return u;
        }
    }
    return nullptr;
}

}  // namespace hidport::kerneltest
