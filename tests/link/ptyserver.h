#ifndef ZARVO_PTYSERVER_H
#define ZARVO_PTYSERVER_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <modbus.h>
#include <mutex>
#include <thread>

// A stand-in controller on a pseudo-terminal: a thread answers Modbus RTU requests
// from a libmodbus register map, and a test can make chosen replies go wrong.
class PtyServer
{
public:
    enum class Fault {
        None,
        Drop,      // no reply
        Slow,      // the reply, after slowMs
        Crc,       // the reply with its CRC spoilt
        Exception, // Slave device or server failure
        WrongUnit, // the reply from the next unit up
        Garbage,   // bytes that are no frame
    };

    explicit PtyServer(int unit = 1);
    ~PtyServer();
    PtyServer(const PtyServer &) = delete;
    PtyServer &operator=(const PtyServer &) = delete;

    // Opens the pseudo-terminal and starts answering; false (and errorText) on failure.
    bool start();
    QString errorText() const { return mError; }
    QString path() const { return mPath; }

    // Faults for the coming requests, in order; later ones are answered normally.
    void queueFaults(std::initializer_list<Fault> faults);
    void clearFaults();
    void setSlowMs(int ms) { mSlowMs = ms; }
    // The same fault on every reply from now on; Fault::None ends it.
    void setFaultOnEveryReply(Fault fault) { mEveryReply = fault; }

    void setRegisters(int address, const QList<uint16_t> &values);
    void setInputRegisters(int address, const QList<uint16_t> &values);
    void setCoil(int address, bool on);
    QList<uint16_t> registers(int address, int count) const;
    bool coil(int address) const;

    // The request frames received so far.
    QList<QByteArray> requests() const;

    // The device goes away: stop answering and close the terminal's master side.
    void vanish();

private:
    void serve();
    void answer(const uint8_t *request, int length, Fault fault);

    int mUnit;
    int mMaster = -1;
    int mHold = -1;
    int mCapture[2] = {-1, -1};
    QString mPath;
    QString mError;
    modbus_t *mContext = nullptr;
    modbus_t *mCaptureContext = nullptr;
    modbus_mapping_t *mMap = nullptr;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<Fault> mEveryReply{Fault::None};
    std::atomic<int> mSlowMs{0};
    mutable std::mutex mMutex;
    std::deque<Fault> mFaults;
    QList<QByteArray> mRequests;
};

#endif
