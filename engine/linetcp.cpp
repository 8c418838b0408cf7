#include "linetcp.h"

#include "hostlookup.h"
#include "lineerrors.h"
#include "text.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace {

// An exception a gateway sends for a controller it could not reach.
bool isGatewayException(int error)
{
    return error == EMBXGPATH || error == EMBXGTAR;
}

std::string lowerFirst(std::string text)
{
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

std::string hostAndPort(const std::string &host, const std::string &service)
{
    return host.find(':') != host.npos ? '[' + host + "]:" + service : host + ':' + service;
}

// Whether the peer of an idle connection has closed it: it is readable, and what
// it reads is the end of the stream (nothing is due on an idle connection).
bool isClosedByPeer(int fd)
{
    pollfd descriptor = {fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&descriptor, 1, 0) <= 0)
        return false;
    if (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return true;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

TcpLine::TcpLine(const PortSettings &port) : mPort(port)
{
    connect();
}

// The whole of it, name lookup included, within the port's timeout. libmodbus would
// look the name up itself without a bound, so it is handed a numeric address.
void TcpLine::connect()
{
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const std::string host = mPort.tcpHost();
    const std::string service = mPort.tcpService();
    const auto budget = std::chrono::milliseconds(mPort.timeoutMs);
    const Clock::time_point deadline = Clock::now() + budget;

    const HostLookup lookup = lookUpHost(host, budget);
    switch (lookup.outcome) {
    case HostLookup::Outcome::Found:
        break;
    case HostLookup::Outcome::TimedOut:
        throw LineErrors::timedOut(mPort, "looking up " + host);
    case HostLookup::Outcome::NotFound:
        throw LinkFailure{ENXIO, mPort.device + ": no such host (" + lookup.reason + ")"};
    case HostLookup::Outcome::Failed:
        throw LinkFailure{EAGAIN, mPort.device + ": the host could not be looked up (" +
                                      lookup.reason + ")"};
    }

    int error = ETIMEDOUT;
    std::string address;
    for (const std::string &numeric : lookup.addresses) {
        address = numeric;
        const auto left = LineTiming::left(deadline);
        if (left.count() <= 0)
            break;
        ModbusContext context(modbus_new_tcp_pi(numeric.c_str(), service.c_str()));
        if (!context)
            throw LineErrors::connect(mPort, errno);
        LineTiming::configure(context.get(), mPort.unit, mPort.timeoutMs);
        // libmodbus bounds its connect by the response timeout.
        LineTiming::setResponseTimeout(context.get(), left);
        if (modbus_connect(context.get()) == 0) {
            LineTiming::setResponseTimeout(context.get(), budget);
            mContext = std::move(context);
            return;
        }
        // A connect libmodbus gave up on is still in progress.
        error = errno == EINPROGRESS ? ETIMEDOUT : errno;
        if (error != ECONNREFUSED && error != ENETUNREACH && error != EHOSTUNREACH &&
            error != EADDRNOTAVAIL && error != EAFNOSUPPORT)
            break;
    }
    if (error == ETIMEDOUT) {
        std::string where = hostAndPort(host, service);
        if (!address.empty() && address != host)
            where += " (" + address + ")";
        throw LineErrors::timedOut(mPort, "connecting to " + where);
    }
    throw LineErrors::connect(mPort, error);
}

void TcpLine::reconnect()
{
    modbus_close(mContext.get());
    if (modbus_connect(mContext.get()) == 0)
        return;
    const int error = errno;
    if (error == EINPROGRESS) {
        throw LineErrors::timedOut(mPort, "connecting again to " +
                                              hostAndPort(mPort.tcpHost(), mPort.tcpService()));
    }
    throw LineErrors::connect(mPort, error);
}

// A new connection carries no reply meant for the old one; a gateway that closed an
// idle connection gets a new one before the request, not after it fails.
void TcpLine::settle()
{
    if (!mUnsettled && !isClosedByPeer(modbus_get_socket(mContext.get())))
        return;
    reconnect();
    mUnsettled = false;
}

// libmodbus sends every raw request as transaction 0 and its own calls fail on a
// reply to another transaction, so the link writes the MBAP header itself, numbering
// each request, and has libmodbus frame and time the replies. A reply to an earlier
// request (a gateway's late or repeated answer) is passed over; only one carrying
// this request's number can answer it. Header, unit and PDU are then checked here.
void TcpLine::exchange(const ModbusFrame::Request &request, uint16_t *words, uint8_t *bits)
{
    modbus_t *context = mContext.get();
    const int fd = modbus_get_socket(context);
    const std::vector<uint8_t> frame = ModbusFrame::encode(request);
    const uint16_t transaction = ++mTransaction;
    std::vector<uint8_t> adu = {uint8_t(transaction >> 8),  uint8_t(transaction & 0xff), 0, 0,
                                uint8_t(frame.size() >> 8), uint8_t(frame.size() & 0xff)};
    adu.insert(adu.end(), frame.begin(), frame.end());
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(mPort.timeoutMs);
    const ssize_t sent = ::send(fd, adu.data(), adu.size(), MSG_NOSIGNAL);
    if (sent != ssize_t(adu.size())) {
        mUnsettled = true;
        throw LineErrors::io(mPort, sent < 0 ? errno : EIO);
    }
    constexpr size_t kHeader = 6; // before the unit identifier
    uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
    int rc = ETIMEDOUT;
    for (;;) {
        const auto wait = LineTiming::left(deadline);
        if (wait.count() <= 0)
            break;
        LineTiming::setResponseTimeout(context, wait);
        const int got = modbus_receive_confirmation(context, reply);
        if (got < 0) {
            rc = errno;
            break;
        }
        if (size_t(got) < kHeader + 2) {
            rc = EMBBADDATA;
            break;
        }
        if (((reply[0] << 8) | reply[1]) != transaction)
            continue;
        rc = reply[2] != 0 || reply[3] != 0
                 ? EMBBADDATA
                 : ModbusFrame::decode(std::span(reply + kHeader, size_t(got) - kHeader), request,
                                       words, bits);
        break;
    }
    LineTiming::setResponseTimeout(context, std::chrono::milliseconds(mPort.timeoutMs));
    if (rc == 0)
        return;
    // A controller's exception to this request leaves the connection in step; a
    // gateway's own, or any other failure, may have a reply still to come on it.
    if (!LineErrors::isException(rc) || isGatewayException(rc))
        mUnsettled = true;
    if (isGatewayException(rc)) {
        throw LinkFailure{rc, "the gateway at " + Text::shown(mPort.device) +
                                  " answered: " + lowerFirst(modbus_strerror(rc))};
    }
    throw LineErrors::call(mPort, rc);
}
