/*
 * Makes a folder under a name not yet taken, writes test files into it and deletes the whole tree
 * in the destructor.
 */
#include "TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace hidport::testsupport {

TempDir::TempDir(const std::string& stem) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a
    // NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot make a folder " + pattern + ": " + std::strerror(errno));
    path_ = name.data();
}

TempDir::~TempDir() {
    // Takes up a failed removal, which would otherwise be thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, std::string_view contents) const {
    const std::string path = File(name);
    std::ofstream out(path, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Also catches a failed open, since the stream then stays in its failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace hidport::testsupport
