// The tokenizer shared by the command interpreter, the script variables and the
// response worker: splits a command string at blanks and keeps a word that starts
// with a double quote together up to the next double quote.
// Stateless: safe from several threads at once, each with its own word list.
#pragma once

#include <string>
#include <vector>

// Empties words and fills it with the words of text. Returns 0, or -1 after
// logging an unmatched double quote; the message begins with className (for
// example "CommandProcessor"), and the words found before it stay in words.
int ParseCommandString(const std::wstring& text, std::vector<std::wstring>& words,
                       const wchar_t* className);

// ParseCommandString without the log line: false on an unmatched double quote.
bool SplitCommandWords(const std::wstring& text, std::vector<std::wstring>& words);
