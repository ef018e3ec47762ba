/*
 * Starts a program with fork and exec and talks to it through three pipes. What it prints passes
 * through pump, which moves bytes from both output pipes into two strings; the reading methods
 * search those strings and call pump again until they find what they want or their deadline
 * passes. A descriptor of -1 means closed throughout, and exited records that the process has been
 * reaped.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/WaitFor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Clamped at zero because poll takes a negative timeout as "wait for ever". The cast drops
// fractions, so 0.4 ms left counts as 0 and the callers treat the deadline as reached.
std::chrono::milliseconds Left(std::chrono::steady_clock::time_point end) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now()));
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, std::vector<std::string> arguments) {
    int input[2], output[2], errorOutput[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 ||
        pipe2(errorOutput, O_CLOEXEC) != 0)
        return;
    // Built before the fork, so the child has nothing to allocate before execv. The pointers lead
    // into program and arguments, which both outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        // The copies made by dup2 do not inherit close-on-exec, so these three stay open in the
        // new program while the original pipe ends vanish at execv.
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(errorOutput[1], STDERR_FILENO);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held a write end of an output pipe, reading that pipe could never report
    // its end.
    close(input[0]);
    close(output[1]);
    close(errorOutput[1]);
    toChild = input[1];
    fromChild = output[0];
    errorsFromChild = errorOutput[0];
}

ChildProcess::~ChildProcess() {
    CloseInput();
    // A reaped pid may already belong to another process, so the signal is sent only while Wait
    // has not collected this one.
    if (pid > 0 && !exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (fromChild >= 0) close(fromChild);
    if (errorsFromChild >= 0) close(errorsFromChild);
}

bool ChildProcess::pump(std::chrono::milliseconds limit) {
    // poll skips negative descriptors and leaves their revents at 0, so a pipe that has ended
    // simply drops out.
    pollfd watch[2] = {{fromChild, POLLIN, 0}, {errorsFromChild, POLLIN, 0}};
    if (poll(watch, 2, static_cast<int>(limit.count())) <= 0) return false;
    bool more = false;
    for (pollfd& one : watch) {
        // A hangup with no data left comes as POLLHUP alone; the read below then returns 0 and the
        // pipe is closed.
        if (one.fd < 0 || !(one.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        ssize_t size = read(one.fd, buffer, sizeof buffer);
        if (size <= 0) {
            // The end of this pipe: stop watching it.
            (one.fd == fromChild ? fromChild : errorsFromChild) = -1;
            close(one.fd);
            continue;
        }
        (one.fd == fromChild ? output : errors).append(buffer, static_cast<std::size_t>(size));
        more = true;
    }
    return more || fromChild >= 0 || errorsFromChild >= 0;
}

std::string ChildProcess::ReadLine(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Lines already buffered are served before any waiting: with "a\nb\n" held, this call
        // returns "a" and leaves "b\n" for the next.
        auto newline = output.find('\n');
        if (newline != std::string::npos) {
            std::string line = output.substr(0, newline);
            output.erase(0, newline + 1);
            return line;
        }
        if (fromChild < 0 || Left(end).count() == 0) return "";
        pump(Left(end));
    }
}

bool ChildProcess::WaitForError(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The search resumes after the line matched last. For "ready" in "a ready\nb" the match is
        // at 2 and the newline at 7, so errorsSeen becomes 8 and the same line is not reported
        // twice.
        auto found = errors.find(text, errorsSeen);
        if (found != std::string::npos) {
            auto lineEnd = errors.find('\n', found);
            errorsSeen = lineEnd == std::string::npos ? errors.size() : lineEnd + 1;
            return true;
        }
        if (Left(end).count() == 0 || (errorsFromChild < 0 && fromChild < 0)) return false;
        pump(Left(end));
    }
}

std::string ChildProcess::ErrorText() {
    for (int round = 0; round < 1000; ++round) {  // bounded: the program may write on and on
        pollfd watch[2] = {{fromChild, POLLIN, 0}, {errorsFromChild, POLLIN, 0}};
        if (poll(watch, 2, 0) <= 0) break;
        pump(std::chrono::milliseconds(0));
    }
    return errors;
}

void ChildProcess::WriteLine(const std::string& line) {
    std::string text = line + "\n";
    if (toChild >= 0) (void)!write(toChild, text.data(), text.size());
}

void ChildProcess::CloseInput() {
    if (toChild >= 0) close(toChild);
    toChild = -1;
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
    int status = 0;
    // Pumping while waiting matters: a program blocked on a full pipe would never exit. With
    // WNOHANG, waitpid returns 0 while the program still runs.
    bool ended = WaitFor(
        [&] {
            pump(std::chrono::milliseconds(0));
            return waitpid(pid, &status, WNOHANG) == pid;
        },
        limit);
    if (!ended) return -1;
    exited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::ReadListeningPort() {
    const std::string prefix = "listening on 127.0.0.1:";
    std::string first = ReadLine();
    if (first.rfind(prefix, 0) != 0) return 0;
    std::string port = first.substr(prefix.size());
    // The empty case needs its own test, since find_first_not_of finds nothing wrong in "" and
    // std::stoi would throw on it.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoi(port);
}
