// `hidport decode` of the public recordings prints, on either build, what the
// Linux build printed when the expected files were made (`hidport decode
// FILE.hid [--json] > FILE.decoded.txt/.json`): the Windows build decodes
// with the library's own parser as the Linux one does.
#include "HexText.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(DecodeRecordings, PrintTheLinuxBuildsOutput) {
    for (const char* name : {"contour-rollermouse-red", "darfon-thinkpad-x12-folio"}) {
        const std::string base = std::string(HIDPORT_RECORDINGS_DIR) + "/" + name;
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(name) + (json ? " --json" : ""));
            std::vector<std::string> args = {"decode", base + ".hid"};
            if (json) args.push_back("--json");
            std::ostringstream out, err;
            EXPECT_EQ(hidport::tool::Run(args, out, err), 0) << err.str();
            EXPECT_EQ(err.str(), "");
            std::string expected;
            ASSERT_TRUE(hidport::testsupport::ReadFile(base + (json ? ".decoded.json" : ".decoded.txt"), expected));
            EXPECT_EQ(out.str(), expected);
        }
    }
}

}  // namespace
