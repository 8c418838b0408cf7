#include "framehandler.h"

#include "controller.h"
#include "linetiming.h"
#include "rtucrc.h"

namespace Sim {

namespace {

constexpr int kBroadcastUnit = 0;
constexpr int kMaxUnit = 247;
constexpr std::size_t kMinFrameLength = 4;

int word(std::span<const std::uint8_t> pdu, std::size_t at)
{
    return pdu[at] << 8 | pdu[at + 1];
}

// Where the request points and how many it asks for, as far as its function says.
void describe(std::span<const std::uint8_t> pdu, RequestRecord *record)
{
    record->function = pdu[0];
    switch (pdu[0]) {
    case FunctionCode::kReadCoils:
    case FunctionCode::kReadHoldingRegisters:
    case FunctionCode::kReadInputRegisters:
    case FunctionCode::kWriteMultipleCoils:
    case FunctionCode::kWriteMultipleRegisters:
        if (pdu.size() >= 5) {
            record->address = word(pdu, 1);
            record->count = word(pdu, 3);
        }
        break;
    case FunctionCode::kWriteSingleCoil:
    case FunctionCode::kWriteSingleRegister:
        if (pdu.size() >= 3) {
            record->address = word(pdu, 1);
            record->count = 1;
        }
        break;
    default:
        break;
    }
}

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

void FrameHandler::setObserver(std::function<void(const RequestRecord &)> observer)
{
    mObserver = std::move(observer);
}

FrameAction FrameHandler::handle(std::span<const std::uint8_t> request)
{
    if (request.size() < kMinFrameLength || request.size() > kMaxFrameLength)
        return FrameAction();
    RequestRecord record;
    record.number = ++mRequests;
    record.unit = request[0];
    describe(request.subspan(1, request.size() - 3), &record);
    FrameAction action = answer(request, &record);
    if (mObserver)
        mObserver(record);
    return action;
}

FrameAction FrameHandler::answer(std::span<const std::uint8_t> request, RequestRecord *record)
{
    FrameAction action;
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

    action.fault = mFaults.pick(record->number);
    record->fault = action.fault;
    std::vector<std::uint8_t> reply;
    if (action.fault == Fault::Exception) {
        record->exceptionCode = mFaults.exceptionCode();
        reply = {std::uint8_t(pdu[0] | FunctionCode::kExceptionBit), record->exceptionCode};
    } else {
        reply = mController.handle(pdu);
    }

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
        Rtu::appendRtuCrc(action.bytes);
        if (action.fault == Fault::Crc) {
            action.bytes[action.bytes.size() - 2] ^= 0xff;
            action.bytes[action.bytes.size() - 1] ^= 0xff;
        }
        break;
    }

    if (action.fault == Fault::Slow) {
        action.delay = mSettings.slow;
    } else if (mSettings.pace) {
        action.delay = LineTiming::replyDelay(int(request.size()), int(action.bytes.size()),
                                              mSettings.baud, mSettings.characterBits);
    }
    return action;
}

} // namespace Sim
