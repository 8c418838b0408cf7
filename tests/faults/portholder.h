#ifndef ZARVO_PORTHOLDER_H
#define ZARVO_PORTHOLDER_H

#include <QProcess>
#include <QString>

// Another program holding a port open through the link: zarvo-test-holder,
// which opens port 1 of the settings file it is given and keeps it until told.
class PortHolder
{
public:
    PortHolder() = default;
    ~PortHolder();
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;

    // Returns once the port is held; false (and errorText) if it could not be.
    bool hold(const QString &linkConfig);
    QString errorText() const { return mError; }
    // Closes the port and waits for the holder to end.
    void release();

private:
    QProcess mProcess;
    QString mError;
};

#endif
