// MetricsServer serves the rig's metrics (RigCollector) at /metrics in
// Prometheus' text format over HTTP, through prometheus-cpp's exposer, on the
// address --metrics named. It answers GETs of /metrics only; nothing can be
// changed through it. Without Start nothing listens.
//
// Ownership: owns the labels, the collector and the exposer; borrows the
// statistics and the connection, which must outlive it. The destructor stops
// serving (and waits for a scrape in progress) before the collector goes.
// Threads: Start and the destructor on the owner's thread; Labels() may be set
// from the owner's thread while scrapes read them on the exposer's threads.
// Copying is deleted.
#pragma once

#include "core/RunStatistics.h"
#include "core/ServerConnection.h"
#include "metrics/MetricsAddress.h"
#include "metrics/RigCollector.h"
#include "metrics/RigLabels.h"

#include <memory>
#include <string>

namespace prometheus {
class Exposer;
}

class MetricsServer {
  public:
    MetricsServer(const RunStatistics& statistics, const ServerConnection& connection);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Starts listening on address. Returns 0 after the NOTICE line "Metrics are
    // served at http://HOST:PORT/metrics", or -1 after an ERROR line, with error
    // saying why (the address cannot be listened on: taken, not this machine's).
    // Once only.
    int Start(const MetricsAddress& address, std::string& error);
    // The port it listens on (the one picked for port 0); 0 before Start.
    int Port() const { return exposer ? listening.port : 0; }

    RigLabels& Labels() { return labels; }

  private:
    RigLabels labels;
    std::shared_ptr<RigCollector> collector;
    std::unique_ptr<prometheus::Exposer> exposer;  // after the collector: goes first
    MetricsAddress listening;                      // with the port it listens on
};
