#ifndef ZARVO_BUSYCURSOR_H
#define ZARVO_BUSYCURSOR_H

#include <QCursor>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>

// Shows the busy cursor once the given delay has passed, for as long as it lives,
// so a call that ends at once never makes it flash and no early exit leaves it behind.
class BusyCursor
{
public:
    explicit BusyCursor(std::chrono::milliseconds delay)
    {
        mTimer.setSingleShot(true);
        mTimer.callOnTimeout([this] {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            mShown = true;
        });
        mTimer.start(delay);
    }
    ~BusyCursor()
    {
        if (mShown)
            QGuiApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;

private:
    QTimer mTimer;
    bool mShown = false;
};

#endif
