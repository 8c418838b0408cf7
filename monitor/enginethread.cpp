#include "enginethread.h"

#include "modbusengine.h"

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <mutex>

// Shared by the thread and its owner, so that a thread left behind still has it.
struct EngineThread::State
{
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    QObject *receiver = nullptr; // null once the owner has gone
    Task pending;
    bool stop = false;
    bool done = false; // the thread has ended
    std::atomic<bool> cancelled = false;
    // The receiver's thread's own: from run() until the result has been handed over.
    bool busy = false;
    ModbusEngine engine;
};

std::atomic<int> EngineThread::sLeftBehind = 0;

EngineThread::EngineThread(QObject *receiver) : mReceiver(receiver) {}

EngineThread::~EngineThread()
{
    if (!mState)
        return;
    std::unique_lock lock(mState->mutex);
    mState->receiver = nullptr;
    mState->stop = true;
    mState->cancelled = true;
    mState->wake.notify_one();
    if (mState->ended.wait_for(lock, mGrace, [this] { return mState->done; })) {
        lock.unlock();
        mThread.join();
        return;
    }
    lock.unlock();
    mThread.detach();
    ++sLeftBehind;
}

bool EngineThread::isBusy() const
{
    return mState && mState->busy;
}

bool EngineThread::run(Task task)
{
    if (isBusy())
        return false;
    if (!mState) {
        mState = std::make_shared<State>();
        mState->receiver = mReceiver;
        mThread = std::thread(serve, mState);
    }
    mState->busy = true;
    {
        const std::lock_guard lock(mState->mutex);
        mState->cancelled = false;
        mState->pending = std::move(task);
    }
    mState->wake.notify_one();
    return true;
}

void EngineThread::cancel()
{
    if (mState)
        mState->cancelled = true;
}

void EngineThread::serve(const std::shared_ptr<State> &state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&state] { return state->pending || state->stop; });
        if (state->stop)
            break;
        const Task task = std::move(state->pending);
        state->pending = nullptr;
        lock.unlock();
        std::function<void()> result = task(state->engine, state->cancelled);
        lock.lock();
        // Queued while there is a receiver; an event not yet delivered goes with it.
        if (state->receiver) {
            QMetaObject::invokeMethod(
                state->receiver,
                [state, result = std::move(result)] {
                    state->busy = false;
                    result();
                },
                Qt::QueuedConnection);
        }
    }
    lock.unlock();
    state->engine.closePort();
    lock.lock();
    state->done = true;
    state->ended.notify_all();
}

int EngineThread::leftBehind()
{
    return sLeftBehind;
}
