/*
 * Answers Modbus RTU requests on a pseudo-terminal from a background thread. start() opens the
 * terminal and launches serve(), which gathers bytes, cuts them into whole requests and passes
 * each to the replier. Whatever the replier returns is written back unchanged, so a test can build
 * on properReply() or frame() and then spoil the bytes.
 */
#include "rawreplyserver.h"

#include "ptypair.h"

#include "rtucrc.h"

#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

RawReplyServer::~RawReplyServer()
{
    // The thread sees this within one 20 ms poll, or once a running replier returns. The
    // descriptors are closed only after the join, since serve() still uses mMaster.
    mStop = true;
    if (mThread.joinable())
        mThread.join();
    for (const int fd : {mMaster, mHold}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool RawReplyServer::start(Replier replier)
{
    mReplier = std::move(replier);
    PtyPair pty;
    const bool opened = openPtyPair(&pty, &mError);
    // Taken over before the result is checked, so that the destructor also closes whatever a
    // failed open left behind.
    mMaster = std::exchange(pty.master, -1);
    mHold = std::exchange(pty.hold, -1);
    mPath = pty.path;
    if (!opened)
        return false;
    // Started last, because serve() reads mMaster and mReplier without a lock.
    mThread = std::thread(&RawReplyServer::serve, this);
    return true;
}

QByteArray RawReplyServer::frame(const QByteArray &pdu)
{
    // One byte longer than the PDU and filled with 1: the first byte stays as the unit number, the
    // rest is overwritten.
    std::vector<std::uint8_t> bytes(size_t(pdu.size()) + 1, 1);
    std::copy(pdu.begin(), pdu.end(), bytes.begin() + 1);
    Rtu::appendRtuCrc(bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray RawReplyServer::properReply(const QByteArray &request)
{
    const auto byte = [&request](int at) { return uint8_t(request.at(at)); };
    const uint8_t function = byte(1);
    const int address = byte(2) << 8 | byte(3);
    const int count = byte(4) << 8 | byte(5);
    QByteArray pdu(1, char(function));
    switch (function) {
    case 1:
        // Eight coils to a byte, rounded up: 10 coils give 2 bytes.
        pdu.append(char((count + 7) / 8));
        pdu.append(QByteArray((count + 7) / 8, '\xff'));
        break;
    case 3:
    case 4:
        pdu.append(char(2 * count));
        for (int i = 0; i < count; ++i) {
            pdu.append('\x01');
            pdu.append(char((address + i) & 0xff));
        }
        break;
    default:
        // The writes echo their address and count, or address and value.
        pdu.append(request.mid(2, 4));
        break;
    }
    return frame(pdu);
}

void RawReplyServer::send(const QByteArray &bytes) const
{
    [[maybe_unused]] const ssize_t written =
        ::write(mMaster, bytes.constData(), size_t(bytes.size()));
}

void RawReplyServer::flushClientInput() const
{
    ::tcflush(mHold, TCIFLUSH);
}

void RawReplyServer::waitForClientToRead(int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    bool seenWaiting = false;
    do {
        int waiting = 0;
        if (::ioctl(mHold, FIONREAD, &waiting) < 0)
            return;
        if (waiting > 0)
            seenWaiting = true;
        else if (seenWaiting)
            return;
        // The client reads within microseconds: a sleep would miss the bytes waiting.
        ::sched_yield();
    } while (timer.elapsed() < timeoutMs);
}

qsizetype RawReplyServer::requestLength(const QByteArray &pending)
{
    if (pending.size() < 2)
        return 0;
    switch (uint8_t(pending.at(1))) {
    case 15:
    case 16:
        // Seven bytes up to and including the byte count, then the data and a two-byte CRC:
        // writing 3 registers gives 7 + 6 + 2 = 15. 0 means too little has arrived to tell.
        return pending.size() < 7 ? 0 : 7 + uint8_t(pending.at(6)) + 2;
    default:
        return 8;
    }
}

void RawReplyServer::serve()
{
    QByteArray pending;
    while (!mStop) {
        pollfd p = {mMaster, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(mMaster, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        pending.append(buffer, n);
        // One read may bring part of a request or several; a partial one stays in pending for the
        // next read.
        for (qsizetype length = requestLength(pending); length > 0 && pending.size() >= length;
             length = requestLength(pending)) {
            const QByteArray request = pending.left(length);
            pending.remove(0, length);
            // Runs on this thread, so a slow replier holds up later requests; an empty result
            // leaves the request unanswered.
            const QByteArray reply = mReplier(request);
            if (!reply.isEmpty())
                send(reply);
        }
    }
}
