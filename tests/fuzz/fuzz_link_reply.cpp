#include "fuzzcheck.h"
#include "modbusengine.h"
#include "registermap.h"
#include "rtucrc.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// Input: a mode byte, then the bytes the controller answers the request with,
// whatever they are. The mode picks the operation and whether the port is opened
// anew first (else the call may follow a failure, and wait for a quiet line).
//
// Invariants: a call that succeeds was answered by a well-formed reply to its
// request, and read exactly the values in it; a call that fails leaves the
// caller's values alone and says why; no call outlives its deadline.

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// At 115200 baud the longest exchange takes 5 ms on the line, so 20 ms is a timeout the
// link accepts.
constexpr int kTimeoutMs = 20;
constexpr std::size_t kMaxReply = 300;
// One timeout for the call, two at most for a quiet line before it, and room for
// a loaded machine: what matters is that no call hangs or waits twice.
constexpr auto kFirstCallLimit = std::chrono::milliseconds(kTimeoutMs + 250);
constexpr auto kAnyCallLimit = std::chrono::milliseconds(3 * kTimeoutMs + 250);
constexpr int32_t kUntouched = 0x5a5a5a5a;

// The whole length of the request that starts the buffer, 0 while more is needed.
std::size_t requestLength(const Bytes &pending)
{
    if (pending.size() < 2)
        return 0;
    if (pending[1] == 16)
        return pending.size() < 7 ? 0 : 7 + std::size_t(pending[6]) + 2;
    return 8;
}

// The controller's side of a pseudo-terminal: for each call, waits for the
// request, then sends the answer it was given.
class Controller
{
public:
    bool start()
    {
        mMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (mMaster < 0 || ::grantpt(mMaster) < 0 || ::unlockpt(mMaster) < 0 ||
            ::ptsname_r(mMaster, name, sizeof name) != 0)
            return false;
        mPath = name;
        // Our own handle on the far side keeps the line up between the link's opens.
        mHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw = {};
        if (mHold < 0 || ::tcgetattr(mHold, &raw) < 0)
            return false;
        ::cfmakeraw(&raw);
        ::tcsetattr(mHold, TCSANOW, &raw);
        ::fcntl(mMaster, F_SETFL, ::fcntl(mMaster, F_GETFL) | O_NONBLOCK);
        std::thread(&Controller::serve, this).detach();
        return true;
    }

    const std::string &path() const { return mPath; }

    // The answer to the next request; the request itself once it came.
    void answerNext(Bytes answer)
    {
        const std::lock_guard lock(mMutex);
        mAnswer = std::move(answer);
        mRequest.clear();
        ++mCall;
        mArmed = true;
        mDone = false;
        mChanged.notify_all();
    }

    // Waits until the answer went out, or gives up on a request that never came.
    Bytes finish()
    {
        std::unique_lock lock(mMutex);
        mChanged.wait_for(lock, std::chrono::milliseconds(500), [this] { return mDone; });
        mArmed = false;
        return mDone ? mRequest : Bytes();
    }

private:
    void serve()
    {
        Bytes pending;
        unsigned call = 0;
        for (;;) {
            {
                std::unique_lock lock(mMutex);
                mChanged.wait(lock, [this] { return mArmed && !mDone; });
                // What a call before left half sent is no part of this one's request.
                if (call != mCall)
                    pending.clear();
                call = mCall;
            }
            pollfd p = {mMaster, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::array<std::uint8_t, 512> buffer{};
            const ssize_t n = ::read(mMaster, buffer.data(), buffer.size());
            if (n <= 0)
                continue;
            pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
            const std::size_t length = requestLength(pending);
            if (length == 0 || pending.size() < length)
                continue;
            const std::lock_guard lock(mMutex);
            if (!mArmed)
                continue;
            mRequest.assign(pending.begin(), pending.begin() + std::ptrdiff_t(length));
            pending.clear();
            std::size_t sent = 0;
            while (sent < mAnswer.size()) {
                const ssize_t w = ::write(mMaster, mAnswer.data() + sent, mAnswer.size() - sent);
                if (w <= 0)
                    break;
                sent += std::size_t(w);
            }
            mDone = true;
            mChanged.notify_all();
        }
    }

    int mMaster = -1;
    int mHold = -1;
    std::string mPath;
    std::mutex mMutex;
    std::condition_variable mChanged;
    Bytes mAnswer;
    Bytes mRequest;
    unsigned mCall = 0;
    bool mArmed = false;
    bool mDone = false;
};

struct Fixture
{
    Controller controller;
    ModbusEngine link;
};

Fixture *fixture()
{
    static Fixture *const f = [] {
        auto *made = new Fixture;
        if (!made->controller.start())
            fuzzFailure("no pseudo-terminal");
        char name[] = "/tmp/zarvo-fuzz-link-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            fuzzFailure("no settings file");
        const std::string settings = "[port1]\ndevice = " + made->controller.path() +
                                     "\nbaud = 115200\ntimeout_ms = " + std::to_string(kTimeoutMs) +
                                     "\n";
        if (::write(fd, settings.data(), settings.size()) != ssize_t(settings.size()))
            fuzzFailure("settings not written");
        ::close(fd);
        ::setenv("ZARVO_LINK_CONFIG", name, 1);
        return made;
    }();
    return f;
}

// Whether reply begins with a well-formed RTU answer to request from unit 1:
// for a read, its data bytes go to data.
bool wellFormed(const Bytes &request, const Bytes &reply, Bytes *data)
{
    const std::uint8_t function = request[1];
    std::size_t length = 0;
    if (function == 1 || function == 3 || function == 4) {
        const int count = request[4] << 8 | request[5];
        const std::size_t bytes = function == 1 ? std::size_t((count + 7) / 8) : 2 * count;
        if (reply.size() < 3 || reply[2] != bytes)
            return false;
        length = 3 + bytes + 2;
    } else {
        length = 8;
    }
    if (reply.size() < length || reply[0] != 1 || reply[1] != function)
        return false;
    const uint16_t crc = Rtu::rtuCrc(std::span(reply.data(), length - 2));
    if (reply[length - 2] != (crc & 0xff) || reply[length - 1] != (crc >> 8))
        return false;
    // A write's reply echoes its address and its value or register count.
    if ((function == 5 || function == 16) &&
        !std::equal(reply.begin() + 2, reply.begin() + 6, request.begin() + 2))
        return false;
    if (function == 1 || function == 3 || function == 4)
        data->assign(reply.begin() + 3, reply.begin() + std::ptrdiff_t(length - 2));
    return true;
}

int32_t valueAt(const Bytes &data, int i)
{
    return RegisterMap::fromWords(uint16_t(data[4 * i] << 8 | data[4 * i + 1]),
                                  uint16_t(data[4 * i + 2] << 8 | data[4 * i + 3]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    if (size < 1 || size > 1 + kMaxReply)
        return 0;
    Fixture *f = fixture();
    const std::uint8_t mode = bytes[0];
    const bool reopen = (mode & 0x10) == 0;
    const bool wasOpen = !f->link.device().empty();
    if (reopen || !wasOpen) {
        fuzzCheck(f->link.openPort(1) == 0, "the port opens");
    }
    f->controller.answerNext(Bytes(bytes + 1, bytes + size));

    std::array<int32_t, 6> values;
    values.fill(kUntouched);
    const int operation = mode % 8;
    const Clock::time_point start = Clock::now();
    int32_t status = 0;
    switch (operation) {
    case 0:
        status = f->link.getVariable(3, &values[0]);
        break;
    case 1:
        status = f->link.getTimer(5, &values[0]);
        break;
    case 2:
        status = f->link.getPoint(2, 7, &values[0]);
        break;
    case 3:
        status = f->link.getIR(&values[0], &values[1], &values[2]);
        break;
    case 4:
        status =
            f->link.getTime(&values[0], &values[1], &values[2], &values[3], &values[4], &values[5]);
        break;
    case 5:
        status = f->link.sendPoint(3, 4, 1);
        break;
    case 6:
        status = f->link.sendIR(17, 3, 9);
        break;
    default:
        status = f->link.setTime(12, 30, 6, 15, 2031, 2);
        break;
    }
    const Clock::duration took = Clock::now() - start;
    const Bytes request = f->controller.finish();

    fuzzCheck(took <= (reopen ? kFirstCallLimit : kAnyCallLimit), "a call ends by its deadline");
    if (status < 0) {
        fuzzCheck(!f->link.errorText().empty(), "a failure says why");
        for (const int32_t value : values)
            fuzzCheck(value == kUntouched, "a failed call leaves the values alone");
        return 0;
    }
    fuzzCheck(!request.empty(), "a call that succeeds sent its request");
    Bytes data;
    fuzzCheck(wellFormed(request, Bytes(bytes + 1, bytes + size), &data),
              "a call that succeeds was answered by a well-formed reply");
    switch (operation) {
    case 0:
    case 1:
        fuzzCheck(values[0] == valueAt(data, 0), "the value read is the reply's");
        break;
    case 2:
        fuzzCheck(values[0] == (data[0] & 1), "the point read is the reply's");
        break;
    case 3:
    case 4:
        for (int i = 0; i < (operation == 3 ? 3 : 6); ++i)
            fuzzCheck(values[std::size_t(i)] == valueAt(data, i),
                      "the values read are the reply's");
        break;
    default:
        for (const int32_t value : values)
            fuzzCheck(value == kUntouched, "a write fills in nothing");
    }
    return 0;
}
