// The tests' hex text reader, as the descriptor files of the tree write hex.
#include "HexText.h"

#include <gtest/gtest.h>

namespace hidport::testsupport {
namespace {

TEST(HexText, SkipsCommentsAndPrefixes) {
    EXPECT_EQ(HexToBytes("# 12 34\n05 01, 0x09 0X02\n a1# 99\n01"),
              (std::vector<unsigned char>{0x05, 0x01, 0x09, 0x02, 0xa1, 0x01}));
}

}  // namespace
}  // namespace hidport::testsupport
