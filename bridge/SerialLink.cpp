/*
 * Keeps a serial port open as the device's stream, moving between open and waiting to retry.
 * tryOpen either attaches the port or arms a one-second timer that calls it again; the end of
 * reading closes the port and goes back to that timer. Two flags steer this: stopped ends the
 * cycle for good, and failureSaid keeps repeated failures from repeating the notice.
 */
#include "bridge/SerialLink.h"

#include "text/SystemError.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct BaudRate {
    int rate;
    speed_t code;
};

// Both the list of offered rates and the lookup of termios codes read this table, so a rate added
// here is offered and can be set.
constexpr BaudRate kBaudRates[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

// A rate outside the table falls back to 115200; the command line checks --baud against the same
// table first.
speed_t BaudCode(int rate) {
    for (const BaudRate& baud : kBaudRates) {
        if (baud.rate == rate) return baud.code;
    }
    return B115200;
}

// Raw 8N1: no echo, no line editing, no translation of CR or LF, no flow
// control; a read returns as soon as one byte is there.
bool MakeRaw(int fd, int rate, std::string& why) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        why = SystemErrorText(errno);
        return false;
    }
    cfmakeraw(&settings);
    // Size, parity, stop bits and hardware flow control are cleared before CS8 is set, because the
    // port keeps whatever its last user left. CLOCAL ignores the modem's carrier line and CREAD
    // turns the receiver on.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    // The two speed calls change only the struct; tcsetattr applies everything to the port at
    // once.
    if (cfsetispeed(&settings, BaudCode(rate)) != 0 ||
        cfsetospeed(&settings, BaudCode(rate)) != 0 || tcsetattr(fd, TCSANOW, &settings) != 0) {
        why = SystemErrorText(errno);
        return false;
    }
    return true;
}

}  // namespace

SerialLink::SerialLink(asio::io_context& io, std::string path, int baud, Handlers handlers)
    : DeviceLink(std::move(handlers)),
      path(std::move(path)),
      baud(baud),
      port(io),
      retryTimer(io) {}

SerialLink::~SerialLink() {
    std::error_code ignored;
    port.close(ignored);
}

const std::vector<int>& SerialLink::SupportedBauds() {
    static const std::vector<int> rates = [] {
        std::vector<int> list;
        for (const BaudRate& baud : kBaudRates) list.push_back(baud.rate);
        return list;
    }();
    return rates;
}

void SerialLink::Start() {
    tryOpen();
}

void SerialLink::Stop() {
    // Set before the cancel: a timer that has already expired may have its handler queued, where
    // cancel can't reach it, and tryOpen then returns on this flag.
    stopped = true;
    retryTimer.cancel();
    std::error_code ignored;
    port.close(ignored);
    Detach();
}

// The descriptor belongs to this method until port.assign succeeds, so each earlier failure closes
// it by hand; afterwards port closes it. O_NOCTTY keeps the device from becoming the bridge's
// controlling terminal.
bool SerialLink::open(std::string& why) {
    // Non-blocking, so that a port waiting for its carrier does not hold the open.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = SystemErrorText(errno);
        return false;
    }
    // A path such as /dev/null opens without error but is no terminal, so it is turned away here.
    if (!isatty(fd)) {
        why = "not a serial device";
        ::close(fd);
        return false;
    }
    if (!MakeRaw(fd, baud, why)) {
        ::close(fd);
        return false;
    }
    std::error_code error;
    port.assign(fd, error);
    if (error) {
        why = error.message();
        ::close(fd);
        return false;
    }
    return true;
}

void SerialLink::tryOpen() {
    if (stopped) return;
    std::string why;
    if (!open(why)) {
        if (!failureSaid) {
            handlers.notice("cannot open device " + path + ": " + why +
                            "; trying again every second");
            failureSaid = true;
        }
        return retryLater();
    }
    handlers.notice("device " + path + " open (" + std::to_string(baud) + " baud, 8N1)");
    // Cleared on success, so the next stretch of failures is reported afresh.
    failureSaid = false;
    Attach(port, port);
}

void SerialLink::retryLater() {
    retryTimer.expires_after(kRetryPeriod);
    // A cancelled wait arrives with an error and must not reopen the port.
    retryTimer.async_wait([this](const std::error_code& error) {
        if (!error) tryOpen();
    });
}

void SerialLink::OnReadEnd(const std::error_code& error) {
    std::error_code ignored;
    port.close(ignored);
    Detach();
    handlers.notice("device " + path + " lost (" +
                    (error == asio::error::eof ? std::string("closed") : error.message()) +
                    "); trying again every second");
    // The loss notice already promises the retries, so failed opens that follow stay silent until
    // the port is back.
    failureSaid = true;
    handlers.lost();
    retryLater();
}
