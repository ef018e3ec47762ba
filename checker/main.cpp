// zelvane-check FILE...: loads each configuration file into a fresh event table
// exactly as the window's Open File does, prints every log line and error box to
// standard error and, for a file that loaded to its end, the setup as it would
// be saved (without the date line) to standard output. What loads but will not
// run as written goes to standard error as "FILE:LINE: warning: TEXT".
// Exit status: 0 every file loaded, 1 a file stopped at an error (or, with
// --strict, had a warning), 2 usage error.

#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "logging/LogFile.h"
#include "logging/LogReceiver.h"
#include "logging/MessageBox.h"
#include "script/CommandProcessor.h"
#include "script/ConfigFileProcessor.h"
#include "script/SetupEncoding.h"
#include "text/Utf8.h"
#include "zelvane/Version.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kAllLoaded = 0;
constexpr int kLoadFailed = 1;
constexpr int kUsageError = 2;

const char* const kUsage =
    "Usage: zelvane-check [--strict] [--] FILE...\n"
    "\n"
    "Loads each Zelvane configuration file into an empty event table, the way the\n"
    "window's Open File button does, without connecting to any server.\n"
    "\n"
    "  standard error   every log line of the load, and the text of the error box\n"
    "                   when a file stops at a failing line\n"
    "  standard output  for each file that loaded to its end (or to -Break), the\n"
    "                   setup as Save File would write it, without the date line\n"
    "\n"
    "A line that loads but will not run as written gives a warning on standard\n"
    "error, as FILE:LINE: warning: TEXT: a -delay whose value is not a whole number\n"
    "of milliseconds, a %NAME that no variable line defined, an event string that\n"
    "will be cut (over 127 characters) or holds characters beyond U+00FF.\n"
    "\n"
    "Exit status: 0 when every file loaded, 1 when a file could not be opened or\n"
    "stopped at an error (or, with --strict, had a warning), 2 on a usage error.\n"
    "\n"
    "Options:\n"
    "  --strict    a warning fails the file\n"
    "  -h, --help  show this text\n"
    "  --version   show the version\n"
    "  --          end of options (for file names that begin with '-')\n";

// Log lines go to standard error as they are written.
class StandardErrorLog : public LogReceiver {
  public:
    void AddLogMessage(const std::wstring& line) override {
        std::fprintf(stderr, "%s\n", ToUtf8(line).c_str());
    }
};

// The configuration-file error box, printed instead of shown.
class StandardErrorBoxes : public MessageBoxPresenter {
  public:
    void ShowMessageBox(const std::wstring& caption, const std::wstring& text,
                        MessageBoxIcon) override {
        std::wstring plain = text;
        for (size_t found = plain.find(L"\r\n"); found != std::wstring::npos;
             found = plain.find(L"\r\n", found))
            plain.replace(found, 2, L"\n");
        std::fprintf(stderr, "%s:\n%s", ToUtf8(caption).c_str(), ToUtf8(plain).c_str());
    }
};

// "FILE:LINE: warning: TEXT" for each warning, as compilers write them.
void PrintWarnings(const std::string& fileName, const std::vector<SetupWarning>& warnings) {
    for (const SetupWarning& warning : warnings) {
        std::fprintf(stderr, "%s:%d: warning: %s\n", fileName.c_str(), warning.lineNumber,
                     ToUtf8(warning.text).c_str());
    }
}

// Loads one file into a fresh table; prints its warnings, and the setup when it
// loaded. True when it loaded (without warnings, when strict).
bool CheckFile(VymWirelace::WirelaceClient& client, const std::string& fileName, bool strict) {
    EventProcessor eventTable(client);
    CommandProcessor commandProcessor(eventTable);
    ConfigFileProcessor configFiles(eventTable, commandProcessor);
    eventTable.RemoveAllEvents();
    const int loaded = configFiles.ProcessScript(FromUtf8(fileName));
    PrintWarnings(fileName, configFiles.Warnings());
    std::fflush(stderr);
    if (loaded != 0) return false;
    const std::string bytes = SetupEncoding::Encode(configFiles.BuildSetupText(std::nullopt));
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    return !(strict && !configFiles.Warnings().empty());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    bool optionsEnded = false;
    bool strict = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!optionsEnded && std::strcmp(argument, "--") == 0) {
            optionsEnded = true;
        } else if (!optionsEnded &&
                   (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)) {
            std::fputs(kUsage, stdout);
            return kAllLoaded;
        } else if (!optionsEnded && std::strcmp(argument, "--strict") == 0) {
            strict = true;
        } else if (!optionsEnded && std::strcmp(argument, "--version") == 0) {
            std::printf("zelvane-check %s\n", ToUtf8(ZelvaneVersion::kLabel).c_str());
            return kAllLoaded;
        } else if (!optionsEnded && argument[0] == '-' && argument[1] != '\0') {
            std::fprintf(stderr, "zelvane-check: unknown option %s\n\n%s", argument, kUsage);
            return kUsageError;
        } else {
            files.push_back(argument);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "zelvane-check: no configuration file named\n\n%s", kUsage);
        return kUsageError;
    }

    StandardErrorLog log;
    StandardErrorBoxes boxes;
    LogFile::SetReceiver(&log);
    MessageBox::Install(&boxes);
    VymWirelace::WirelaceClient client;
    int status = kAllLoaded;
    for (const std::string& file : files) {
        if (!CheckFile(client, file, strict)) status = kLoadFailed;
    }
    MessageBox::Install(nullptr);
    LogFile::SetReceiver(nullptr);
    return status;
}
