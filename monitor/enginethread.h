#ifndef ZARVO_ENGINETHREAD_H
#define ZARVO_ENGINETHREAD_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class ModbusEngine;
class QObject;

// One thread that owns a link engine and makes its calls, one task at a time, so that
// the port stays open from one round of reads to the next and a slow controller never
// holds up the window. A task's result is handed to the receiver's thread. A call the
// kernel holds cannot be interrupted, so when the owner goes the thread is waited for
// only as long as the link may take; a thread left behind then hands its result to no
// one, closes its port when its call returns, and the program must not wait for it at
// its end either.
class EngineThread
{
    struct State;

public:
    // Runs on the engine's thread and returns what the receiver's thread then does.
    // `cancelled` turns true when the owner asks the task to stop early.
    using Task = std::function<std::function<void()>(ModbusEngine &engine,
                                                     const std::atomic<bool> &cancelled)>;

    explicit EngineThread(QObject *receiver);
    // Asks a running task to stop and waits for it at most the grace, then leaves it behind.
    ~EngineThread();
    EngineThread(const EngineThread &) = delete;
    EngineThread &operator=(const EngineThread &) = delete;

    // Starts the task unless one runs (until its result has been handed over).
    bool run(Task task);
    bool isBusy() const;
    void cancel();
    // How long a task may take, for the owner's end.
    void setGrace(std::chrono::milliseconds grace) { mGrace = grace; }

    // Threads left behind still running, for the program's end.
    static int leftBehind();

private:
    static void serve(const std::shared_ptr<State> &state);

    QObject *const mReceiver;
    std::shared_ptr<State> mState;
    std::thread mThread;
    std::chrono::milliseconds mGrace{0};

    static std::atomic<int> sLeftBehind;
};

#endif
