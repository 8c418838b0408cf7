#ifndef ZARVO_BUSYCURSOR_H
#define ZARVO_BUSYCURSOR_H

#include <QCursor>
#include <QGuiApplication>

// Shows the busy cursor for as long as it lives, so no early exit leaves it behind.
class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

#endif
