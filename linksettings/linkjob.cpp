#include "linkjob.h"

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <mutex>

// Shared by the job's thread and its owner, so that a thread left behind still has it.
struct LinkJob::State
{
    std::mutex mutex;
    std::condition_variable ended;
    QObject *receiver = nullptr; // null once the owner has gone
    bool done = false;           // the work has returned
    bool running = false;        // until its result has been handed over
    std::atomic<bool> cancelled = false;

    // Queued to the receiver's thread while there is a receiver; an event not yet
    // delivered goes with the receiver.
    void post(std::function<void()> call)
    {
        const std::lock_guard lock(mutex);
        if (receiver)
            QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
    }
};

std::atomic<int> LinkJob::sLeftBehind = 0;

bool LinkJob::Progress::cancelled() const
{
    return mState->cancelled;
}

void LinkJob::Progress::post(std::function<void()> show) const
{
    mState->post(std::move(show));
}

LinkJob::LinkJob(QObject *receiver) : mReceiver(receiver) {}

LinkJob::~LinkJob()
{
    if (!mState)
        return;
    std::unique_lock lock(mState->mutex);
    mState->receiver = nullptr;
    mState->cancelled = true;
    if (mState->ended.wait_for(lock, mGrace, [this] { return mState->done; })) {
        lock.unlock();
        mThread.join();
        return;
    }
    lock.unlock();
    mThread.detach();
    ++sLeftBehind;
}

bool LinkJob::isRunning() const
{
    return mState && mState->running;
}

bool LinkJob::start(Work work, std::chrono::milliseconds grace)
{
    if (isRunning())
        return false;
    // The last job has handed its result over, so its thread is at its end.
    if (mThread.joinable())
        mThread.join();
    mState = std::make_shared<State>();
    mState->receiver = mReceiver;
    mState->running = true;
    mGrace = grace;
    mThread = std::thread([state = mState, work = std::move(work)] {
        std::function<void()> result = work(Progress(state));
        state->post([state, result = std::move(result)] {
            state->running = false;
            result();
        });
        const std::lock_guard lock(state->mutex);
        state->done = true;
        state->ended.notify_all();
    });
    return true;
}

void LinkJob::cancel()
{
    if (mState)
        mState->cancelled = true;
}

bool LinkJob::isCancelled() const
{
    return mState && mState->cancelled;
}

int LinkJob::leftBehind()
{
    return sLeftBehind;
}
