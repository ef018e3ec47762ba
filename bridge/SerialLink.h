// SerialLink is a device on a serial port, opened raw 8N1 at a chosen baud rate.
// When the port cannot be opened, or goes (a USB adapter pulled out), the link
// says so once and tries to open it again every second until it is back.
// Runs on its context's thread as DeviceLink says.
#pragma once

#include "bridge/DeviceLink.h"

#include <chrono>
#include <string>
#include <vector>

class SerialLink : public DeviceLink {
  public:
    static constexpr int kDefaultBaud = 115200;
    static constexpr std::chrono::seconds kRetryPeriod{1};

    SerialLink(asio::io_context& io, std::string path, int baud, Handlers handlers);
    ~SerialLink() override;

    // The rates a port can be set to.
    static const std::vector<int>& SupportedBauds();

    void Start() override;
    void Stop() override;

  private:
    // Opens and sets up the port; false with why filled.
    bool open(std::string& why);
    void tryOpen();
    void retryLater();
    void OnReadEnd(const std::error_code& error) override;

    std::string path;
    int baud;
    asio::posix::stream_descriptor port;
    asio::steady_timer retryTimer;
    bool stopped = false;
    bool failureSaid = false;  // the current stretch of failed opens has been reported
};
