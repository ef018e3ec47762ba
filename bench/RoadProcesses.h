// The processes of the road benchmark (bench/RoadBench.cpp): the measuring server,
// the floor client, and the driver's handles on them. The server and the floor
// are roles of the benchmark's own program, started as child processes, so that
// each runs in a process of its own as the real server and the window do.
// One thread at a time for each object.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

struct RoadOptions {
    int events = 500;
    int gapMilliseconds = 20;
    int tableSize = 1;
    // -1: the road of an event, from the record to the first command. Otherwise
    // the step of a pause: the list answers each record with "-Mark A", a
    // "-delay pauseMilliseconds" (none when pauseCommand is false) and "-Mark B",
    // and the server measures how much later than pauseMilliseconds after its
    // reply to A the command B arrives.
    int pauseMilliseconds = -1;
    bool pauseCommand = true;
};

// The running program's own path.
std::string SelfPath();

// A child process running argv; killed (if still running) and reaped on destruction.
// With an output path its standard output and error go to that file.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::filesystem::path& output = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the child to end; true when it exited with 0.
    bool Wait();

  private:
    pid_t pid = -1;
};

// "serve": a server in a child process, on one thread, for one client: it answers
// every request at once and waits for the event stream to open, then emits events
// "TrialStart" ID 1, each GAP_MS after the previous one was answered, and writes
// each emit-to-first-command time (microseconds) as a line of its file; with a
// pause, each overshoot of the second command beyond the pause instead.
class RoadServerProcess {
  public:
    RoadServerProcess(const std::filesystem::path& portFile,
                      const std::filesystem::path& latencyFile, const RoadOptions& options);

    bool WaitForPort();  // false when the server did not start within 5 s
    unsigned short Port() const { return port; }
    bool Wait() { return process.Wait(); }
    bool ReadLatencies(std::vector<double>& micros) const;

  private:
    std::filesystem::path portFile;
    std::filesystem::path latencyFile;
    ChildProcess process;
    unsigned short port = 0;
};

// The two roles, as main entries: argv as the driver passed it
// ("serve PORT_FILE N GAP_MS OUT_FILE [PAUSE_MS]", "floor PORT [PAUSE_MS]").
int ServeRoad(int argc, char** argv);
int RunFloorClient(int argc, char** argv);
