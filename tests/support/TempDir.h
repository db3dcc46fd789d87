// A fresh folder for a test's files, removed with all it holds when the
// object goes.
#pragma once

#include <string>
#include <string_view>

namespace hidport::testsupport {

class TempDir {
public:
    // In the system's temporary folder ($TMPDIR, else /tmp), named
    // `stem`-XXXXXX; throws std::runtime_error when it cannot be made.
    explicit TempDir(const std::string& stem = "hidport-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // The path of `name` in the folder.
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Writes `contents` (bytes as they stand) to `name` in the folder; its path.
    std::string Write(const std::string& name, std::string_view contents) const;

private:
    std::string path_;
};

}  // namespace hidport::testsupport
