#ifndef ZARVO_MODBUSLINK_H
#define ZARVO_MODBUSLINK_H

#include "controllerlink.h"
#include "linksettings.h"

#include <chrono>
#include <functional>
#include <memory>
#include <modbus.h>

// The controller link over Modbus RTU (or Modbus TCP to a gateway), on libmodbus's
// own master: each operation is one libmodbus call. Port numbers map to devices
// only through the link's settings file, read anew at each OpenPort. Errors carry
// libmodbus's or the system's errno, or one of ours: ENOTCONN (port not open),
// EINVAL (bad argument or setting), ENODEV (port number with no device), EBUSY
// (device held by another program).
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

    struct ContextDeleter
    {
        void operator()(modbus_t *context) const;
    };

    // What one transaction asks of the controller, for the trace.
    struct Request
    {
        const char *operation;
        int function;
        int address;
        int count;
    };

    bool openPort(qint32 port);
    void configure(modbus_t *context) const;
    bool openRtu();
    bool connectTcp(const char *operation);
    void closeContext();

    bool fail(const char *operation, int number, const QString &cause);
    bool failCall(const char *operation, int error);
    bool failIo(const char *operation, int error);
    bool failConnect(const char *operation, int error);

    bool ready(const char *operation);
    bool inRange(const char *operation, const char *what, qint32 value, int low, int high);
    bool hasPlaces(const char *operation, std::initializer_list<const qint32 *> places);

    bool readNumbered(const char *operation, const char *what, qint32 n, int count, int address,
                      qint32 *value);
    bool readValues(const char *operation, int function, int address, qint32 *values, int count);
    bool writeValues(const char *operation, int address, const qint32 *values, int count);

    bool transact(const Request &request, const std::function<int(modbus_t *)> &call,
                  const uint16_t *words, const uint8_t *bits);
    bool settle(const char *operation);
    bool waitForQuiet(const char *operation);
    void traceTransaction(const Request &request, bool done, const uint16_t *words,
                          const uint8_t *bits, Clock::duration took,
                          Clock::duration settling) const;

    void toRegisters(const qint32 *values, int count, uint16_t *words) const;
    void fromRegisters(const uint16_t *words, int count, qint32 *values) const;

    std::unique_ptr<modbus_t, ContextDeleter> mContext;
    PortSettings mPort;
    int mLockFd = -1; // holds the device's lock for as long as the port is open
    bool mTcp = false;
    // After a failed call a reply may still be on its way. Over RTU the next call
    // waits until the line has been quiet for one timeout since mLastActivity;
    // over TCP it starts a new connection, where no old reply can arrive. It holds
    // across ClosePort and OpenPort of the same device.
    bool mUnsettled = false;
    QString mUnsettledDevice;
    Clock::time_point mLastActivity;

    qint32 mErrorNumber = 0;
    QString mErrorText;
};

#endif
