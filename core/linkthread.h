#ifndef ZARVO_LINKTHREAD_H
#define ZARVO_LINKTHREAD_H

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QEventLoop;
class QThread;

// The one thread that makes every link call, so that a slow controller holds up
// the call's handler but never the window: while a call runs, the calling thread
// keeps its event loop going (repaints, timers, the window manager's pings),
// user input is discarded and, once the call takes a while, the busy cursor shows.
class LinkThread
{
public:
    // How long a call may run before the busy cursor shows.
    static constexpr std::chrono::milliseconds kBusyCursorDelay{50};
    // How long the caller waits for the call directly before it runs its event
    // loop: a call that ends this soon costs no more than a call made in place,
    // and half a millisecond without events is far below what anyone notices.
    static constexpr std::chrono::microseconds kDirectWait{500};
    // How long the link thread stays awake after a call of a quick succession,
    // so that the next call starts without waiting for the thread to wake.
    static constexpr std::chrono::microseconds kStayAwake{2000};
    // A call is one of a quick succession when it starts within this time of
    // the previous call's end: calls a program makes one after another, not a
    // person's clicks. A call on its own, as the start-up's or a click's, leaves
    // the thread to sleep: awake, it took a core from the window's first paint.
    static constexpr std::chrono::milliseconds kSuccession{50};

    LinkThread();
    // Waits for the thread to end; it must not be running a call.
    ~LinkThread();
    LinkThread(const LinkThread &) = delete;
    LinkThread &operator=(const LinkThread &) = delete;

    // Runs the call on the link thread and returns once it has ended.
    // One call at a time: not to be entered again while a call runs.
    void run(const std::function<void()> &call);

    // True from the start of run() to its return.
    bool isCalling() const noexcept { return mCalling; }

private:
    void serve();
    void waitForEnd();

    std::unique_ptr<QThread> mThread;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mEnded;
    const std::function<void()> *mCall = nullptr;
    QEventLoop *mWaitingLoop = nullptr;
    std::atomic<bool> mDone = false;
    std::atomic<bool> mCallPending = false;
    bool mStop = false;
    bool mCalling = false;
    // The link thread's own: when its last call ended, and whether that call
    // came in a quick succession.
    std::optional<std::chrono::steady_clock::time_point> mLastEnded;
    bool mInSuccession = false;
};

#endif
