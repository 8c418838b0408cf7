#ifndef ZARVO_RAWREPLYSERVER_H
#define ZARVO_RAWREPLYSERVER_H

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// A controller of a test's own on a pseudo-terminal that answers each request
// with whatever bytes the test says, well formed or not: the replies the
// simulator cannot be made to give. It frames requests by their function code.
class RawReplyServer
{
public:
    // Given the whole request frame (unit, PDU, CRC), returns the bytes to send back.
    using Replier = std::function<QByteArray(const QByteArray &request)>;

    RawReplyServer() = default;
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer &) = delete;
    RawReplyServer &operator=(const RawReplyServer &) = delete;

    bool start(Replier replier);
    QString path() const { return mPath; }
    QString errorText() const { return mError; }

    // For a replier that wants more than one reply: bytes sent at once, and a flush
    // of what the client has not read yet, as the simulator does when a client goes.
    void send(const QByteArray &bytes) const;
    void flushClientInput() const;
    // After a send: waits until the client has read all it was sent, at most
    // timeoutMs. Bytes still on their way to the terminal look like bytes read,
    // so a client never seen to have bytes waiting counts as done only then.
    void waitForClientToRead(int timeoutMs) const;

    // The proper reply to a request, for the replier to answer normally or to spoil.
    // Holding and input registers hold 0x0100 + their address's low byte; coils are on.
    static QByteArray properReply(const QByteArray &request);
    // Unit 1, the PDU, a good CRC.
    static QByteArray frame(const QByteArray &pdu);

private:
    void serve();
    static qsizetype requestLength(const QByteArray &pending);

    int mMaster = -1;
    int mHold = -1;
    QString mPath;
    QString mError;
    Replier mReplier;
    std::thread mThread;
    std::atomic<bool> mStop{false};
};

#endif
