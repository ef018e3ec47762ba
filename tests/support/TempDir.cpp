/*
 * Gives a test its own randomly named directory, removed with its contents when the object goes,
 * and reads and writes whole files as raw bytes.
 */
#include "tests/support/TempDir.h"

#include "text/Utf8.h"

#include <fstream>
#include <random>
#include <sstream>

TempDir::TempDir() {
    std::random_device random;
    for (;;) {
        path = std::filesystem::temp_directory_path() /
               ("zelvane-test-" + std::to_string(random()) + std::to_string(random()));
        // create_directory returns false when the name already exists, so another is drawn; a real
        // error throws and ends the loop.
        if (std::filesystem::create_directory(path)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Removal needs owner rights on the directory, which a test may have taken away. The error
    // code overloads keep the destructor from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::wstring TempDir::File(const std::string& name) const {
    return FromUtf8((path / name).string());
}

std::string ReadFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened gives "", the same as an empty one.
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
