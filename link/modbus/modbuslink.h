#ifndef ZARVO_MODBUSLINK_H
#define ZARVO_MODBUSLINK_H

#include "controllerlink.h"
#include "linksettings.h"
#include "modbusframe.h"

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <modbus.h>

// The controller link over Modbus RTU (or Modbus TCP to a gateway), on libmodbus.
// Port numbers map to devices only through the link's settings file, read anew
// at each OpenPort. Errors carry libmodbus's or the system's errno, or one of
// ours: ENOTCONN (port not open), EINVAL (bad argument or setting), ENODEV
// (port number with no device), EBUSY (device held by another program).
class ModbusLink : public ControllerLink
{
public:
    ModbusLink();
    ~ModbusLink() override;
    ModbusLink(const ModbusLink &) = delete;
    ModbusLink &operator=(const ModbusLink &) = delete;

    qint32 OpenPort(qint32 port) override;
    qint32 SendIR(qint32 number, qint32 module, qint32 zone) override;
    qint32 ClosePort() override;
    qint32 GetIR(qint32 *number, qint32 *module, qint32 *zone) override;
    qint32 SendPoint(qint32 module, qint32 point, qint32 value) override;
    qint32 GetPoint(qint32 module, qint32 point, qint32 *status) override;
    qint32 GetTimer(qint32 timer, qint32 *value) override;
    qint32 GetVariable(qint32 variable, qint32 *value) override;
    qint32 GetTime(qint32 *hour, qint32 *minute, qint32 *month, qint32 *date, qint32 *year,
                   qint32 *day) override;
    qint32 SetTime(qint32 hour, qint32 minute, qint32 month, qint32 date, qint32 year,
                   qint32 day) override;

    qint32 lastErrorNumber() const override;
    QString lastErrorText() const override;

    // The device of the open port; empty when none is open.
    QString device() const;

private:
    using Clock = std::chrono::steady_clock;

    // What came instead of a probe's answer.
    struct Stray
    {
        int unit = -1;
        bool badCrc = false;
        bool garbled = false;
    };

    struct ContextDeleter
    {
        void operator()(modbus_t *context) const;
    };

    bool openPort(qint32 port);
    bool fail(const char *operation, int number, const QString &cause);
    bool failIo(const char *operation, int error);
    bool failTimeout(const char *operation, int received);
    bool failOpen(int error);

    bool ready(const char *operation);
    bool inRange(const char *operation, const char *what, qint32 value, int low, int high);
    bool hasPlaces(const char *operation, std::initializer_list<const qint32 *> places);

    bool readNumbered(const char *operation, const char *what, qint32 n, int count, int address,
                      qint32 *value);
    bool readBits(const char *operation, int address, uint8_t *bits);
    bool writeBit(const char *operation, int address, bool on);
    bool readValues(const char *operation, uint8_t function, int address, qint32 *values,
                    int count);
    bool writeValues(const char *operation, int address, const qint32 *values, int count);

    bool exchange(const char *operation, const uint8_t *pdu, int pduLength, int dataBytes,
                  uint8_t *data);
    uint8_t nextProbeSize();
    void probeAnswered(uint8_t registers);
    bool resynchronise(const char *operation, Clock::time_point deadline);
    bool noteStrays(const char *operation, Stray *stray);
    bool send(const char *operation, const uint8_t *pdu, int pduLength, Clock::time_point deadline);
    bool receive(const char *operation, const uint8_t *pdu, int dataBytes, uint8_t *data,
                 Clock::time_point deadline);
    bool readFrame(const char *operation, Clock::time_point deadline, int *length);
    int fillInput(int wanted, Clock::time_point deadline);
    int waitFor(short events, Clock::time_point deadline) const;
    void consumeInput(int length);
    void trace(const char *direction, const uint8_t *bytes, int length, const char *note) const;

    uint16_t toRegister(qint32 value, int half) const;
    qint32 fromRegisters(const uint8_t *bytes) const;

    std::unique_ptr<modbus_t, ContextDeleter> mContext;
    PortSettings mPort;
    int mFd = -1;
    int mLockFd = -1; // holds the device's lock for as long as the port is open
    bool mTcp = false;
    // Set after a failure that may leave a reply still on its way, so that the
    // next call first brings the line back in step (see resynchronise()).
    bool mResync = false;
    std::deque<uint8_t> mProbesInFlight; // sizes of the probes not yet answered, oldest first
    uint16_t mTransaction = 0;
    std::array<uint8_t, 2 * ModbusFrame::kMaxAdu> mInput{};
    int mInputLength = 0;

    qint32 mErrorNumber = 0;
    QString mErrorText;
};

#endif
