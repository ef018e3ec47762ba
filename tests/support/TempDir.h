// A scratch folder under the system's temporary folder, removed with everything
// in it when the object goes. One test at a time.
#pragma once

#include <filesystem>
#include <string>

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path; }
    // The path of name inside the folder, as wide text.
    std::wstring File(const std::string& name) const;

  private:
    std::filesystem::path path;
};

std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);
