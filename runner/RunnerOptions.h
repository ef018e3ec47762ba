// The options of one zelvane-run session, as the command line gave them.
// Plain data.
#pragma once

#include <string>

struct RunnerOptions {
    std::string setup;                 // SETUP.cfg
    std::string server = "localhost";  // HOST[:PORT]
    std::string logDirectory = ".";
    double durationSeconds = 0;  // 0: until SIGINT or SIGTERM
    double graceSeconds = 10;    // how long the end waits for the runs in progress
    bool reconnect = true;
    std::string record;        // empty: no session record
    std::string replay;        // empty: a live session against server
    std::string onStop;        // commands sent once at the end; empty: none
    double speed = 1;          // replay spacing scale; 0: each event after the runs before
    std::string summary;       // empty: the summary goes to standard error only
    double statusSeconds = 0;  // 0: no status lines
    bool quiet = false;        // print only warnings and errors of the log, 10 a second
    std::string tokenFile;     // the token the server asks for in the greeting; empty: none
    std::string metrics;       // [HOST:]PORT to serve /metrics on; empty: none
};
