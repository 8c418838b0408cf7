#ifndef ZARVO_LINKJOB_H
#define ZARVO_LINKJOB_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class QObject;

// A link call on a thread of its own, whose result is handed to the receiver's thread.
// A call the kernel holds (an open that does not return) cannot be interrupted, so a
// job is waited for only as long as the link's timeout when its owner goes; a job left
// behind then hands its result to no one, and the program must not wait for it at its
// end either.
class LinkJob
{
    struct State;

public:
    // What the work may do while it runs: learn that it was cancelled, and hand the
    // receiver's thread something to show.
    class Progress
    {
    public:
        bool cancelled() const;
        void post(std::function<void()> show) const;

    private:
        friend class LinkJob;
        explicit Progress(std::shared_ptr<State> state) : mState(std::move(state)) {}
        std::shared_ptr<State> mState;
    };

    // Runs on the job's thread and returns what the receiver's thread then does.
    using Work = std::function<std::function<void()>(const Progress &progress)>;

    explicit LinkJob(QObject *receiver);
    // Waits for a running job at most its grace, then leaves it behind.
    ~LinkJob();
    LinkJob(const LinkJob &) = delete;
    LinkJob &operator=(const LinkJob &) = delete;

    // Starts the work unless a job is running; grace is how long the link may take.
    bool start(Work work, std::chrono::milliseconds grace);
    // Until its result has been handed over.
    bool isRunning() const;
    void cancel();
    bool isCancelled() const;

    // Jobs left behind still running, for the program's end.
    static int leftBehind();

private:
    QObject *const mReceiver;
    std::shared_ptr<State> mState;
    std::thread mThread;
    std::chrono::milliseconds mGrace{0};

    static std::atomic<int> sLeftBehind;
};

#endif
