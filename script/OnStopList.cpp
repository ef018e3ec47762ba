/*
 * Reads a text file of commands, one per line, into a list of trimmed commands in file order,
 * leaving out blank lines and those starting with "#". Read loads the whole file and passes the
 * bytes to Parse, which checks each command before adding it and stops at the first bad one.
 * Nothing is run here.
 */
#include "script/OnStopList.h"

#include "core/NumericText.h"
#include "core/ParseCommandString.h"
#include "script/SetupEncoding.h"
#include "text/CaseFold.h"
#include "text/Latin1.h"
#include "text/Utf8.h"

#include <cstdio>
#include <sstream>

namespace {

// What is wrong with a command line; empty when it can be carried out.
std::string CheckCommand(const std::wstring& command) {
    std::vector<std::wstring> words;
    if (!SplitCommandWords(command, words)) return "unmatched double quote";
    // Other commands are checked for their quotes only, so an unknown one passes.
    if (!EqualsIgnoringAsciiCase(words[0], L"-delay")) return std::string();
    // The tests run left to right, so ReadInteger sees only text that IsNumeric accepted.
    if (words.size() != 2 || !IsNumeric(words[1]) || ReadInteger(words[1]) < 0)
        return "-delay takes one number of milliseconds, 0 or above";
    return std::string();
}

std::wstring TrimBlanks(const std::wstring& line) {
    const size_t first = line.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return std::wstring();
    // For two blanks, "-a b" and one blank, first is 2 and the last character is at 5, so 5 + 1 -
    // 2 = 4 characters are kept.
    return line.substr(first, line.find_last_not_of(L" \t") + 1 - first);
}

}  // namespace

int OnStopList::Read(const std::string& path, std::vector<std::wstring>& commands,
                     std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path;
        return -1;
    }
    const bool utf8 = SetupEncoding::ReadsAsUtf8(file);  // and placed after a byte-order mark
    std::string bytes;
    char chunk[4096];
    for (std::size_t size; (size = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, size);
    std::fclose(file);
    return Parse(bytes, utf8, commands, error);
}

int OnStopList::Parse(const std::string& bytes, bool utf8, std::vector<std::wstring>& commands,
                      std::string& error) {
    commands.clear();
    std::istringstream input(bytes);
    std::string line;
    for (int number = 1; std::getline(input, line); ++number) {
        // getline removes only the LF, so the CR of a CR LF goes here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::wstring command = TrimBlanks(utf8 ? FromUtf8(line) : FromLatin1(line));
        if (command.empty() || command[0] == L'#') continue;
        const std::string problem = CheckCommand(command);
        if (!problem.empty()) {
            // Skipped lines are counted too, so the number is that of the physical line. The
            // commands before it remain in the list.
            error = std::to_string(number) + ": " + problem;
            return -1;
        }
        commands.push_back(command);
    }
    return 0;
}
