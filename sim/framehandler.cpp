#include "framehandler.h"

#include "controller.h"
#include "linetiming.h"
#include "rtucrc.h"

namespace Sim {

namespace {

constexpr int kBroadcastUnit = 0;
constexpr int kMaxUnit = 247;
constexpr std::size_t kMinFrameLength = 4;

} // namespace

FrameHandler::FrameHandler(Controller &controller, FaultPicker faults,
                           const FrameSettings &settings)
    : mController(controller), mFaults(std::move(faults)), mSettings(settings)
{
}

int FrameHandler::otherUnit(int unit)
{
    return unit % kMaxUnit + 1;
}

FrameAction FrameHandler::handle(std::span<const std::uint8_t> request)
{
    FrameAction action;
    if (request.size() < kMinFrameLength || request.size() > kMaxFrameLength)
        return action;
    const int unit = request[0];
    const auto pdu = request.subspan(1, request.size() - 3);

    // A broadcast is carried out (writes only) and never answered.
    if (unit == kBroadcastUnit) {
        if (Controller::isWrite(pdu[0]))
            mController.handle(pdu);
        return action;
    }
    if (unit != mSettings.unit)
        return action;

    action.fault = mFaults.pick();
    std::vector<std::uint8_t> reply;
    if (action.fault == Fault::Exception)
        reply = {std::uint8_t(pdu[0] | FunctionCode::kExceptionBit), mFaults.exceptionCode()};
    else
        reply = mController.handle(pdu);

    switch (action.fault) {
    case Fault::Drop:
        return action;
    case Fault::Garbage:
        action.bytes = mFaults.garbage();
        break;
    default:
        action.bytes.reserve(kMaxFrameLength);
        action.bytes.push_back(std::uint8_t(
            action.fault == Fault::WrongUnit ? otherUnit(mSettings.unit) : mSettings.unit));
        action.bytes.insert(action.bytes.end(), reply.begin(), reply.end());
        appendRtuCrc(action.bytes);
        if (action.fault == Fault::Crc) {
            action.bytes[action.bytes.size() - 2] ^= 0xff;
            action.bytes[action.bytes.size() - 1] ^= 0xff;
        }
        break;
    }

    if (action.fault == Fault::Slow) {
        action.delay = mSettings.slow;
    } else if (mSettings.pace) {
        action.delay =
            LineTiming::replyDelay(int(request.size()), int(action.bytes.size()), mSettings.baud);
    }
    return action;
}

} // namespace Sim
