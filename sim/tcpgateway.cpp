#include "tcpgateway.h"

#include "deadline.h"
#include "framehandler.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Sim {

namespace {

constexpr const char *kAddress = "127.0.0.1";
// Clients the listening queue holds while one is served.
constexpr int kQueuedClients = 8;
// libmodbus frames a copy that is already whole in the feed: a frame not yet
// whole is a timeout at once.
constexpr std::uint32_t kFeedWaitUs = 1;
// Room for a whole frame behind the part of one.
constexpr std::size_t kPendingLimit = 2 * MODBUS_TCP_MAX_ADU_LENGTH;
constexpr std::chrono::seconds kRoomWait{1};

std::string failure(const std::string &what)
{
    return what + ": " + modbus_strerror(errno);
}

} // namespace

std::unique_ptr<TcpGateway> TcpGateway::listen(int port, std::string *error)
{
    std::unique_ptr<TcpGateway> gateway(new TcpGateway);
    const std::string where = std::string(kAddress) + ":" + std::to_string(port);
    gateway->mListener.reset(modbus_new_tcp(kAddress, port));
    if (!gateway->mListener) {
        *error = failure(where);
        return nullptr;
    }
    gateway->mListenFd.reset(modbus_tcp_listen(gateway->mListener.get(), kQueuedClients));
    if (!gateway->mListenFd.isValid()) {
        *error = failure("cannot listen on " + where);
        return nullptr;
    }
    sockaddr_in bound = {};
    socklen_t length = sizeof bound;
    if (getsockname(gateway->mListenFd.get(), reinterpret_cast<sockaddr *>(&bound), &length) ==
        -1) {
        *error = failure("cannot listen on " + where);
        return nullptr;
    }
    gateway->mPort = ntohs(bound.sin_port);
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == -1) {
        *error = std::string("cannot make the framing feed: ") + std::strerror(errno);
        return nullptr;
    }
    gateway->mFeed.reset(fds[0]);
    gateway->mFramed.reset(fds[1]);
    if (!gateway->makeFramingContext()) {
        *error = failure("cannot make the framing context");
        return nullptr;
    }
    return gateway;
}

TcpGateway::~TcpGateway() = default;

std::string TcpGateway::address() const
{
    return "tcp://" + std::string(kAddress) + ":" + std::to_string(mPort);
}

bool TcpGateway::makeFramingContext()
{
    // Never connected: it only frames what is written to the feed.
    mFraming.reset(modbus_new_tcp(kAddress, mPort));
    return mFraming && modbus_set_socket(mFraming.get(), mFramed.get()) == 0 &&
           modbus_set_byte_timeout(mFraming.get(), 0, kFeedWaitUs) == 0 &&
           modbus_set_indication_timeout(mFraming.get(), 0, kFeedWaitUs) == 0;
}

bool TcpGateway::run(FrameHandler &handler, int stopFd, std::string *error)
{
    for (;;) {
        if (!mConnection.isValid()) {
            std::array<pollfd, 2> fds = {{{stopFd, POLLIN, 0}, {mListenFd.get(), POLLIN, 0}}};
            if (poll(fds.data(), fds.size(), -1) == -1) {
                if (errno == EINTR)
                    continue;
                *error = std::string("poll: ") + std::strerror(errno);
                return false;
            }
            if (fds[0].revents)
                return true;
            if (fds[1].revents && !accept(error))
                return false;
            continue;
        }
        if (!serveConnection(handler, stopFd))
            closeConnection();
        pollfd stop = {stopFd, POLLIN, 0};
        if (poll(&stop, 1, 0) == 1)
            return true;
    }
}

bool TcpGateway::accept(std::string *error)
{
    // Some libmodbus versions close the socket they were given when accept
    // fails; they get a duplicate of ours to close.
    int listening = ::fcntl(mListenFd.get(), F_DUPFD_CLOEXEC, 0);
    if (listening == -1) {
        *error = std::string("cannot accept a client: ") + std::strerror(errno);
        return false;
    }
    const int s = modbus_tcp_accept(mListener.get(), &listening);
    const int saved = errno;
    if (listening >= 0)
        ::close(listening);
    modbus_set_socket(mListener.get(), -1);
    if (s >= 0) {
        mConnection.reset(s);
        return true;
    }
    // A client that gave up before it was accepted, or a passing shortage.
    if (saved == EBADF || saved == EINVAL || saved == ENOTSOCK) {
        errno = saved;
        *error = failure("cannot accept a client");
        return false;
    }
    return true;
}

void TcpGateway::closeConnection()
{
    // Whatever it sent and was not yet answered goes with it.
    mConnection.reset();
    mPending.clear();
    mPartial = false;
}

bool TcpGateway::serveConnection(FrameHandler &handler, int stopFd)
{
    std::array<pollfd, 2> fds = {{{stopFd, POLLIN, 0}, {mConnection.get(), POLLIN | POLLRDHUP, 0}}};
    const bool whole = !mPending.empty() && !mPartial;
    if (poll(fds.data(), fds.size(), whole ? 0 : -1) == -1)
        return errno == EINTR;
    if (fds[0].revents)
        return true;
    // A client that has closed is owed nothing, not even the answers to
    // requests it sent before it went.
    if (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR))
        return false;
    if (fds[1].revents & POLLIN) {
        std::uint8_t buffer[kPendingLimit];
        const ssize_t n =
            ::recv(mConnection.get(), buffer, kPendingLimit - mPending.size(), MSG_DONTWAIT);
        if (n == 0)
            return false;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        mPending.insert(mPending.end(), buffer, buffer + n);
        mPartial = false;
    }
    std::array<std::uint8_t, MODBUS_TCP_MAX_ADU_LENGTH> frame{};
    int length = 0;
    switch (nextFrame(frame, &length)) {
    case Framed::Partial:
        // Nothing more can come while the held bytes fill the feed.
        return mPending.size() < kPendingLimit;
    case Framed::Broken:
        // A stream that cannot be framed cannot be found again: a gateway
        // drops the connection.
        return false;
    case Framed::Frame:
        break;
    }
    const timespec arrived = Deadline::now();
    return deliver(handler.handle(std::span(frame.data(), std::size_t(length))), arrived, stopFd);
}

TcpGateway::Framed TcpGateway::nextFrame(std::span<std::uint8_t> frame, int *length)
{
    if (mPending.empty()) {
        mPartial = true;
        return Framed::Partial;
    }
    // The feed is empty before each try, so what libmodbus leaves in it is
    // exactly what follows the frame it took.
    const ssize_t fed = ::write(mFeed.get(), mPending.data(), mPending.size());
    if (fed != ssize_t(mPending.size()))
        return Framed::Broken;
    std::array<std::uint8_t, MODBUS_MAX_ADU_LENGTH> received{};
    const int rc = modbus_receive(mFraming.get(), received.data());
    const int saved = errno;
    std::uint8_t scrap[kPendingLimit];
    while (::read(mFramed.get(), scrap, sizeof scrap) > 0) {
    }
    if (rc > 0 && std::size_t(rc) <= frame.size()) {
        std::copy(received.begin(), received.begin() + rc, frame.begin());
        mPending.erase(mPending.begin(), mPending.begin() + rc);
        *length = rc;
        return Framed::Frame;
    }
    if (rc == -1 && saved == ETIMEDOUT) {
        mPartial = true;
        return Framed::Partial;
    }
    // libmodbus may be left mid-frame: a fresh context starts clean.
    makeFramingContext();
    return Framed::Broken;
}

bool TcpGateway::deliver(const FrameAction &action, const timespec &arrived, int stopFd)
{
    for (const Transmission &send : coalesced(action)) {
        if (waitUntil(Deadline::later(arrived, send.due), false, stopFd) != Wait::Due)
            return false;
        std::span<const std::uint8_t> rest(send.bytes);
        while (!rest.empty()) {
            const ssize_t n =
                ::send(mConnection.get(), rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                rest = rest.subspan(std::size_t(n));
                continue;
            }
            if (n == -1 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return false;
            if (waitUntil(Deadline::later(Deadline::now(), kRoomWait), true, stopFd) != Wait::Room)
                return false;
        }
    }
    return true;
}

TcpGateway::Wait TcpGateway::waitUntil(const timespec &deadline, bool forRoom, int stopFd)
{
    // The client's next requests wait in the socket; only its going is watched.
    std::array<pollfd, 2> fds = {
        {{stopFd, POLLIN, 0}, {mConnection.get(), short(POLLRDHUP | (forRoom ? POLLOUT : 0)), 0}}};
    for (;;) {
        if (Deadline::reached(deadline))
            return Wait::Due;
        timespec left = Deadline::left(deadline);
        const int ready = ppoll(fds.data(), fds.size(), &left, nullptr);
        if (ready == -1 && errno != EINTR)
            return Wait::Gone;
        if (ready <= 0)
            continue;
        if (fds[0].revents)
            return Wait::Stopped;
        if (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))
            return Wait::Gone;
        if (fds[1].revents & POLLOUT)
            return Wait::Room;
    }
}

} // namespace Sim
