// Runs arbitrary bytes as a configuration file: the reader with its text-mode
// rules and line limit, the variables, the interpreter and the event table, as
// Open File does (an emptied table, then the script). A load must end without a
// crash, a hang or unbounded memory, and leave the table consistent: every event
// it added is still readable and is written back by the setup writer.

#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "logging/MessageBox.h"
#include "script/CommandProcessor.h"
#include "script/ConfigFileProcessor.h"
#include "text/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

// The box of a failing line is expected; it is shown to nobody.
class SilentBoxes : public MessageBoxPresenter {
  public:
    void ShowMessageBox(const std::wstring&, const std::wstring&, MessageBoxIcon) override {}
};

// Inputs beyond this size add lines (and worker threads) without new paths.
constexpr size_t kMaximumInput = 64 * 1024;

struct Harness {
    Harness() {
        MessageBox::Install(&boxes);
        path = std::filesystem::temp_directory_path() /
               ("zelvane-fuzz-config-" + std::to_string(::getpid()) + ".cfg");
        name = FromUtf8(path.string());
    }
    ~Harness() {
        MessageBox::Install(nullptr);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }

    SilentBoxes boxes;
    std::filesystem::path path;
    std::wstring name;
    VymWirelace::WirelaceClient client;
    EventProcessor table{client};
    CommandProcessor commands{table};
    ConfigFileProcessor files{table, commands};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaximumInput) return -1;
    static Harness harness;
    std::FILE* file = std::fopen(harness.path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    harness.table.RemoveAllEvents();
    harness.files.ProcessScript(harness.name);
    const int events = harness.table.GetEventCount();
    const std::wstring text = harness.files.BuildSetupText(std::nullopt);
    size_t written = 0;
    for (size_t at = text.find(L"\r\n-AddEvent "); at != std::wstring::npos;
         at = text.find(L"\r\n-AddEvent ", at + 1))
        ++written;
    // Words never hold a line break, so every event is exactly one "-AddEvent" line.
    if (written != static_cast<size_t>(events)) std::abort();
    harness.table.RemoveAllEvents();
    return 0;
}
