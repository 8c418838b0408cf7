#ifndef ZARVO_SIM_TCPGATEWAY_H
#define ZARVO_SIM_TCPGATEWAY_H

#include "uniquefd.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <modbus.h>

namespace Sim {

class FrameHandler;
struct FrameAction;

// Modbus TCP on 127.0.0.1, as a gateway in front of the controller serves it:
// libmodbus listens, accepts and frames. One client at a time; a second one's
// connection waits in the listening queue, its requests unread, until the
// first has closed. A client that closes takes every reply still owed to it.
class TcpGateway
{
public:
    // Port 0: one the system picks.
    static std::unique_ptr<TcpGateway> listen(int port, std::string *error);

    ~TcpGateway();
    TcpGateway(const TcpGateway &) = delete;
    TcpGateway &operator=(const TcpGateway &) = delete;

    // The port listened on, the system's pick for 0.
    int port() const { return mPort; }
    // "tcp://127.0.0.1:PORT", as the link's settings name it.
    std::string address() const;

    // Serves until stopFd becomes readable (true) or listening fails (false,
    // error says how).
    bool run(FrameHandler &handler, int stopFd, std::string *error);

private:
    struct ContextFree
    {
        void operator()(modbus_t *ctx) const { modbus_free(ctx); }
    };
    using Context = std::unique_ptr<modbus_t, ContextFree>;

    enum class Wait { Due, Room, Stopped, Gone };
    enum class Framed { Frame, Partial, Broken };

    TcpGateway() = default;
    // False when the listening socket itself failed.
    bool accept(std::string *error);
    void closeConnection();
    // False when the connection is to be closed: the client went, or sent
    // what cannot be framed.
    bool serveConnection(FrameHandler &handler, int stopFd);
    Framed nextFrame(std::span<std::uint8_t> frame, int *length);
    bool makeFramingContext();
    // False when the client went or it is time to stop.
    bool deliver(const FrameAction &action, const timespec &arrived, int stopFd);
    Wait waitUntil(const timespec &deadline, bool forRoom, int stopFd);

    Context mListener;
    UniqueFd mListenFd;
    int mPort = 0;
    UniqueFd mConnection;
    // What the client sent and libmodbus has not yet taken as a request. It
    // frames a copy written to mFeed, read from mFramed, so a request that
    // comes in pieces never blocks the loop.
    std::vector<std::uint8_t> mPending;
    bool mPartial = false;
    Context mFraming;
    UniqueFd mFeed;
    UniqueFd mFramed;
};

} // namespace Sim

#endif
