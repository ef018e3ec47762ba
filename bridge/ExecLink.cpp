/*
 * Runs a child process over three pipes, with a fourth that tells the parent whether exec worked.
 * Start forks and hooks the pipes to asynchronous reads; when the child's output ends, the link
 * polls for its exit and gives its standard error time to drain before reporting the end. The
 * flags reaped, errorsEnded, finished and stopped decide which of the competing callbacks makes
 * that report, and Stop silences them.
 */
#include "bridge/ExecLink.h"

#include "text/SystemError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both ends of a pipe, closed unless released.
struct Pipe {
    int ends[2] = {-1, -1};
    bool Open() { return pipe2(ends, O_CLOEXEC) == 0; }
    // Leaves -1 behind, so the destructor won't close a descriptor that now has another owner.
    int Release(int end) { return std::exchange(ends[end], -1); }
    void Close(int end) {
        if (ends[end] >= 0) ::close(Release(end));
    }
    ~Pipe() {
        Close(0);
        Close(1);
    }
};

std::string DescribeExit(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* signalName = strsignal(WTERMSIG(status));
        return "was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               (signalName ? signalName : "unknown") + ")";
    }
    return "ended";
}

}  // namespace

ExecLink::ExecLink(asio::io_context& io, std::vector<std::string> command, Handlers handlers)
    : DeviceLink(std::move(handlers)),
      command(std::move(command)),
      toChild(io),
      fromChild(io),
      childErrors(io),
      exitTimer(io) {
    // The parameter has been moved from, so this-> is needed to reach the member; "/usr/bin/tool"
    // gives "tool".
    if (!this->command.empty()) name = std::filesystem::path(this->command[0]).filename().string();
}

ExecLink::~ExecLink() {
    if (!stopped) Stop();
}

void ExecLink::Start() {
    std::string why;
    if (command.empty() || !spawn(why)) {
        handlers.notice("cannot start " +
                        (command.empty() ? std::string("a program") : command[0]) + ": " + why);
        reaped = errorsEnded = true;
        finished = true;
        handlers.finished();
        return;
    }
    Attach(fromChild, toChild);
    readErrors();
}

bool ExecLink::spawn(std::string& why) {
    Pipe input, output, errors, status;
    if (!input.Open() || !output.Open() || !errors.Open() || !status.Open()) {
        why = SystemErrorText(errno);
        return false;
    }
    // Built before the fork, because allocating memory in the child is not async-signal-safe. The
    // pointers refer into command, which stays unchanged until exec.
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        why = SystemErrorText(errno);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec; a failed exec reports its errno.
        // Its own process group: a Ctrl-C at the terminal reaches the bridge only,
        // which then ends the program in order.
        setpgid(0, 0);
        // An ignored signal stays ignored across exec, so the default is put back for the program.
        std::signal(SIGPIPE, SIG_DFL);
        dup2(input.ends[0], STDIN_FILENO);
        dup2(output.ends[1], STDOUT_FILENO);
        dup2(errors.ends[1], STDERR_FILENO);
        execvp(argv[0], argv.data());
        const int code = errno;
        (void)!::write(status.ends[1], &code, sizeof code);
        _exit(127);
    }
    input.Close(0);
    output.Close(1);
    errors.Close(1);
    // The parent's copy of the write end has to go, or the read below would never see the end of
    // the pipe. A successful exec closes the child's copy and the read gives 0 bytes; a failed one
    // gives a whole errno.
    status.Close(1);
    int code = 0;
    ssize_t size;
    do {
        size = ::read(status.ends[0], &code, sizeof code);
    } while (size < 0 && errno == EINTR);
    if (size == static_cast<ssize_t>(sizeof code)) {
        waitpid(pid, nullptr, 0);
        why = SystemErrorText(code);
        return false;
    }
    child = pid;
    toChild.assign(input.Release(1));
    fromChild.assign(output.Release(0));
    childErrors.assign(errors.Release(0));
    return true;
}

void ExecLink::readErrors() {
    childErrors.async_read_some(
        asio::buffer(errorBuffer), [this](const std::error_code& error, std::size_t size) {
            if (stopped) return;
            if (error) {
                errorsEnded = true;
                // The end is reported by whichever comes second, the exit or the end of standard
                // error.
                if (reaped) finish();
                return;
            }
            for (DeviceLine& line : errorLines.Feed(std::string_view(errorBuffer.data(), size))) {
                handlers.notice(line.tooLong ? name + ": a line of more than " +
                                                   std::to_string(LineSplitter::kMaxLine) +
                                                   " bytes on its standard error was not shown"
                                             : name + ": " + line.text);
            }
            readErrors();
        });
}

// The program's output ended: it has closed it or is ending.
void ExecLink::OnReadEnd(const std::error_code&) {
    Detach();
    handlers.lost();
    waitForExit();
}

void ExecLink::waitForExit() {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
        reaped = true;
        exitStatus = status;
        child = -1;
        if (errorsEnded) return finish();
        // A process the program left behind can hold standard error open, so the wait for its end
        // is bounded.
        exitTimer.expires_after(kErrorsGrace);
        exitTimer.async_wait([this](const std::error_code& error) {
            if (!error) finish();
        });
        return;
    }
    exitTimer.expires_after(kExitPoll);
    exitTimer.async_wait([this](const std::error_code& error) {
        if (!error) waitForExit();
    });
}

void ExecLink::finish() {
    // The grace timer and the end of standard error can both lead here; the first one reports.
    if (finished || stopped) return;
    finished = true;
    exitTimer.cancel();
    handlers.notice(name + " " + DescribeExit(exitStatus));
    handlers.finished();
}

// The flag is set first, so that a read handler still to run sees it and reports nothing. Blocks
// the calling thread for about a second if the program ignores SIGTERM.
void ExecLink::Stop() {
    stopped = true;
    exitTimer.cancel();
    closeAll();
    Detach();
    // Covers a child never started or already reaped; kill with -1 would signal every process it
    // may reach.
    if (child <= 0) return;
    // Its input is closed; SIGTERM asks it to end, SIGKILL makes it a second later.
    kill(child, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (waitpid(child, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child = -1;
}

void ExecLink::closeAll() {
    std::error_code ignored;
    toChild.close(ignored);
    fromChild.close(ignored);
    childErrors.close(ignored);
}
