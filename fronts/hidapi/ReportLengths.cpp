#include "ReportLengths.h"

namespace hidport::hidapi {

ReportLengths::ReportLengths(const std::vector<unsigned char>& descriptor) {
    struct Globals {
        std::uint32_t size = 0;
        std::uint32_t count = 0;
        unsigned char id = 0;
    };
    Globals globals;
    std::vector<Globals> stack;
    std::size_t at = 0;
    while (at < descriptor.size()) {
        const unsigned char prefix = descriptor[at];
        if (prefix == 0xFE) {  // a long item: its data size, its tag, the data
            if (at + 1 >= descriptor.size()) {
                break;
            }
            at += 3 + descriptor[at + 1];
            continue;
        }
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (at + 1 + size > descriptor.size()) {
            break;
        }
        std::uint32_t data = 0;
        for (std::size_t i = 0; i < size; ++i) {
            data |= std::uint32_t(descriptor[at + 1 + i]) << (8 * i);
        }
        const unsigned tag = prefix >> 4;
        switch ((prefix >> 2) & 3) {
            case 0: {  // main
                const int type = tag == 8 ? Input : tag == 9 ? Output : tag == 11 ? Feature : -1;
                if (type >= 0) {
                    std::uint64_t total =
                        std::uint64_t(bits[type][globals.id]) + std::uint64_t(globals.size) * globals.count;
                    bits[type][globals.id] = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(total);
                }
                break;
            }
            case 1:  // global
                if (tag == 7) {
                    globals.size = data;
                } else if (tag == 8) {
                    globals.id = static_cast<unsigned char>(data);
                    numbered = numbered || globals.id != 0;
                } else if (tag == 9) {
                    globals.count = data;
                } else if (tag == 10) {
                    stack.push_back(globals);
                } else if (tag == 11 && !stack.empty()) {
                    globals = stack.back();
                    stack.pop_back();
                }
                break;
            default: break;
        }
        at += 1 + size;
    }
}

std::size_t ReportLengths::Of(Type type, unsigned char id) const {
    const std::uint32_t count = bits[type][id];
    if (count == 0) {
        return 0;
    }
    return (std::size_t(count) + 7) / 8 + (numbered ? 1 : 0);
}

std::size_t ReportLengths::WithIdByte(Type type, unsigned char id) const {
    const std::uint32_t count = bits[type][id];
    return count == 0 ? 0 : (std::size_t(count) + 7) / 8 + 1;
}

}  // namespace hidport::hidapi
