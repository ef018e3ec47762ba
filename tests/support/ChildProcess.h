// ChildProcess runs one of our programs for a test, with pipes on its standard
// input, output and error, and reads its lines with a time limit. Both output
// pipes are drained whenever either is read, so a chatty standard error never
// stalls the program. The program is killed and reaped when the object goes.
// POSIX only. One thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class ChildProcess {
  public:
    // program: a path; arguments: without the program name.
    ChildProcess(const std::string& program, std::vector<std::string> arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid; }

    // One line of standard output without its end, or "" after the limit or at its end.
    std::string ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Reads standard error until a line holding text has arrived (now or before);
    // false after the limit.
    bool WaitForError(const std::string& text,
                      std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Everything read from standard error so far, after taking what is waiting now.
    std::string ErrorText();

    void WriteLine(const std::string& line);
    void CloseInput();
    // The exit code; -1 when it has not ended within the limit or ended by a signal.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // "listening on 127.0.0.1:PORT" as the first line gives PORT; 0 otherwise.
    int ReadListeningPort();

  private:
    // Waits up to limit for either pipe and appends what came; false when neither
    // has anything more to give.
    bool pump(std::chrono::milliseconds limit);

    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    int errorsFromChild = -1;
    bool exited = false;
    std::string output;          // standard output not yet returned as lines
    std::string errors;          // all of standard error
    std::size_t errorsSeen = 0;  // where WaitForError looks from
};
