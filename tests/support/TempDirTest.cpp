// The tests' temporary folders: fresh each time, their files as written,
// and gone with everything in them when the object goes.
#include "HexText.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace hidport::testsupport {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, HoldsFilesAsWrittenAndGoesWithThem) {
    const std::string bytes("\0\x01\n\r\n\xff", 6);  // no newline translation, a NUL kept
    std::string path;
    {
        const TempDir dir("hidport-tempdir-test");
        const TempDir other("hidport-tempdir-test");
        path = dir.Path();
        EXPECT_NE(other.Path(), path);
        EXPECT_TRUE(fs::is_directory(path));
        const std::string file = dir.Write("a.bin", bytes);
        EXPECT_EQ(file, dir.File("a.bin"));
        std::string back;
        ASSERT_TRUE(ReadFile(file, back));
        EXPECT_EQ(back, bytes);
        EXPECT_FALSE(ReadFile(dir.File("missing"), back));
        EXPECT_THROW(dir.Write("no/such/folder", bytes), std::runtime_error);
        // What the test puts there itself goes too.
        fs::create_directories(dir.File("sub/deeper"));
        dir.Write("sub/deeper/b", "b");
    }
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace hidport::testsupport
