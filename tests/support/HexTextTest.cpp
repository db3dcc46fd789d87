// The tests' hex text: read as the descriptor files of the tree write it,
// written as the reference answers and the tool's inputs take it.
#include "HexText.h"

#include <gtest/gtest.h>

namespace hidport::testsupport {
namespace {

TEST(HexText, SkipsCommentsAndPrefixes) {
    EXPECT_EQ(HexToBytes("# 12 34\n05 01, 0x09 0X02\n a1# 99\n01"),
              (std::vector<unsigned char>{0x05, 0x01, 0x09, 0x02, 0xa1, 0x01}));
}

TEST(HexText, WritesTwoLowerCaseDigitsABytePutApart) {
    const std::vector<unsigned char> bytes = {0x00, 0x0a, 0xf0, 0xff, 0x5c};
    const struct {
        const char* separator;
        const char* text;
    } cases[] = {{"", "000af0ff5c"}, {" ", "00 0a f0 ff 5c"}, {", ", "00, 0a, f0, ff, 5c"}};
    for (const auto& c : cases) {
        EXPECT_EQ(BytesToHex(bytes, c.separator), c.text) << '"' << c.separator << '"';
        EXPECT_EQ(HexToBytes(BytesToHex(bytes, c.separator)), bytes) << '"' << c.separator << '"';
    }
    EXPECT_EQ(BytesToHex({}, " "), "");
    EXPECT_EQ(BytesToHex({0x7f}, " "), "7f");
}

}  // namespace
}  // namespace hidport::testsupport
