#include "logging/TimeStampedFiles.h"

#include "text/Utf8.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// Far more programs than ever start in one second in one folder.
constexpr int kMaxNumber = 1000;

std::wstring PathFor(const std::wstring& stem, int number) {
    return number == 1 ? stem + L".txt" : stem + L"_" + std::to_wstring(number) + L".txt";
}

}  // namespace

std::vector<std::wstring> TimeStampedFiles::Create(const std::vector<std::wstring>& stems) {
    for (int number = 1; number <= kMaxNumber; ++number) {
        std::vector<std::wstring> created;
        Outcome outcome = Outcome::Created;
        for (const std::wstring& stem : stems) {
            outcome = CreateNew(PathFor(stem, number));
            if (outcome != Outcome::Created) break;
            created.push_back(PathFor(stem, number));
        }
        if (outcome == Outcome::Created) return created;
        // A set is used whole: the files of this number made so far go again.
        std::error_code ignored;
        for (const std::wstring& path : created)
            std::filesystem::remove(PathFromWide(path), ignored);
        if (outcome == Outcome::Failed) break;
    }
    return {};
}

TimeStampedFiles::Outcome TimeStampedFiles::CreateNew(const std::wstring& path) {
    // "x": created by this call, or not at all.
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"wbx");
#else
    std::FILE* file = std::fopen(ToUtf8(path).c_str(), "wbx");
#endif
    if (!file) return errno == EEXIST ? Outcome::Taken : Outcome::Failed;
    std::fclose(file);
    return Outcome::Created;
}
