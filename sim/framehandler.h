#ifndef ZARVO_SIM_FRAMEHANDLER_H
#define ZARVO_SIM_FRAMEHANDLER_H

#include "faults.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace Sim {

class Controller;

// The RTU maximum: unit id, 253 bytes of PDU, CRC.
inline constexpr std::size_t kMaxFrameLength = 256;
// Modbus TCP's: the 7-byte MBAP header and the same PDU.
inline constexpr std::size_t kMaxTcpFrameLength = 260;

// How requests and replies are framed: RTU on a serial line (unit id, PDU,
// CRC), or Modbus TCP as a gateway serves it (the MBAP header: transaction
// identifier, protocol 0, length, unit id; then the PDU).
enum class Framing { Rtu, Tcp };

struct FrameSettings
{
    Framing framing = Framing::Rtu;
    int unit = 1;
    int baud = 19200;
    // Start, data, parity and stop bits of one character, for the pace.
    int characterBits = 11;
    bool pace = false;
    std::chrono::milliseconds slow{750};
    // From a duplicate reply's first copy's last byte to the second copy's first.
    std::chrono::milliseconds duplicateGap{0};
    // How long after the gateway's own exception a gateway-late reply comes.
    std::chrono::milliseconds late{20};
};

// One write of a reply: the whole frame, due when its last byte would have
// arrived, counted from the moment the request's last byte arrived.
struct Transmission
{
    std::vector<std::uint8_t> bytes;
    std::chrono::nanoseconds due{0};
};

// What to put on the line for one request, and when.
struct FrameAction
{
    // In the order they go out, each due no sooner than the one before;
    // empty: send nothing.
    std::vector<Transmission> sends;
    Fault fault = Fault::None;
};

// The action's frames with those due at the same moment joined, to go out in
// one write: a copy sent straight after the first must never let the client's
// next request in between.
std::vector<Transmission> coalesced(const FrameAction &action);

// One request as it came in, numbered from 1, and the fault played on it.
struct RequestRecord
{
    std::uint64_t number = 0;
    int unit = 0;
    int function = 0;
    std::optional<int> address; // none for a function that names no address
    std::optional<int> count;
    Fault fault = Fault::None;
    std::uint8_t exceptionCode = 0; // what an exception fault answered
};

// Turns a request frame that came in whole (RTU with a good CRC, or TCP as
// libmodbus framed it) into the reply frames, playing the faults. Faults that
// lose, spoil, delay or repeat the reply still carry the request out: the
// controller did the work and only its answer went astray. An exception fault
// carries nothing out, as an exception reply always means.
class FrameHandler
{
public:
    FrameHandler(Controller &controller, FaultPicker faults, const FrameSettings &settings);

    FrameAction handle(std::span<const std::uint8_t> request);

    // Told of every request handled for our unit and of every broadcast,
    // before its reply goes out.
    void setObserver(std::function<void(const RequestRecord &)> observer);

    // The unit id a wrong-unit reply carries.
    static int otherUnit(int unit);

    // Exception 0x0B: what a gateway answers when the device behind it does not.
    static constexpr std::uint8_t kGatewayTargetFailed = 0x0b;

private:
    struct Request
    {
        int unit = 0;
        std::span<const std::uint8_t> pdu;
        std::uint16_t transaction = 0;
        // As long as an RTU frame of the same PDU, for the pace.
        int lineLength = 0;
    };

    std::optional<Request> parse(std::span<const std::uint8_t> frame) const;
    FrameAction answer(const Request &request, RequestRecord *record);
    std::vector<std::uint8_t> frameReply(const Request &request, int unit,
                                         std::span<const std::uint8_t> pdu) const;
    std::chrono::nanoseconds pacedDue(const Request &request, std::size_t replyLength) const;

    Controller &mController;
    FaultPicker mFaults;
    FrameSettings mSettings;
    std::function<void(const RequestRecord &)> mObserver;
    std::uint64_t mRequests = 0;
};

} // namespace Sim

#endif
