// TimeStampedFiles creates the files one start of a program writes under its
// start time (the program log, the client library's log), so that two programs
// started in the same second in one folder never share one: each file is created
// here, exclusively, and when a name is taken the next free one is used, with
// "_2", "_3", ... before ".txt", the same number for every file of the set.
// The files are left empty for their writers to open. Stateless; safe from any
// thread and from several processes at once.
#pragma once

#include <string>
#include <vector>

class TimeStampedFiles {
  public:
    // stems: paths without ".txt" (".../ZelvaneLogFile_2026-03-01_14-05-09").
    // Returns the paths created, in the order of stems; empty when they could not
    // be created (a missing or read-only folder, say).
    static std::vector<std::wstring> Create(const std::vector<std::wstring>& stems);

  private:
    enum class Outcome { Created, Taken, Failed };
    static Outcome CreateNew(const std::wstring& path);
};
