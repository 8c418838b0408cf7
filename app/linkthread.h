#ifndef ZARVO_LINKTHREAD_H
#define ZARVO_LINKTHREAD_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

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
    // Guarded by mMutex.
    const std::function<void()> *mCall = nullptr;
    QEventLoop *mWaitingLoop = nullptr;
    bool mDone = false;
    bool mStop = false;
    // The calling thread's own.
    bool mCalling = false;
};

#endif
