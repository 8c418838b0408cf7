#ifndef ZARVO_MODBUSENGINE_H
#define ZARVO_MODBUSENGINE_H

#include "linkengine.h"
#include "linksettings.h"
#include "modbusframe.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <modbus.h>
#include <sys/types.h>
#include <vector>

// The controller link over Modbus RTU (or Modbus TCP to a gateway), on libmodbus's
// own master: libmodbus frames, checks and times each request and its reply, and
// the link proves that the reply answers that request. Port numbers map to devices
// only through the link's settings file, read anew at each openPort, and the
// overrides given to it. Errors carry libmodbus's or the system's errno, or one of
// ours: ENOTCONN (port not open), EINVAL (bad argument or setting), ENODEV (port
// number with no device), EBUSY (device held by another program).
class ModbusEngine final : public LinkEngine
{
public:
    ModbusEngine();
    ~ModbusEngine() override;
    ModbusEngine(const ModbusEngine &) = delete;
    ModbusEngine &operator=(const ModbusEngine &) = delete;

    int32_t openPort(int32_t port) override;
    int32_t sendIR(int32_t number, int32_t module, int32_t zone) override;
    int32_t closePort() override;
    int32_t getIR(int32_t *number, int32_t *module, int32_t *zone) override;
    int32_t sendPoint(int32_t module, int32_t point, int32_t value) override;
    int32_t getPoint(int32_t module, int32_t point, int32_t *status) override;
    int32_t getTimer(int32_t timer, int32_t *value) override;
    int32_t getVariable(int32_t variable, int32_t *value) override;
    int32_t getTime(int32_t *hour, int32_t *minute, int32_t *month, int32_t *date, int32_t *year,
                    int32_t *day) override;
    int32_t setTime(int32_t hour, int32_t minute, int32_t month, int32_t date, int32_t year,
                    int32_t day) override;

    int errorNumber() const override;
    std::string errorText() const override;

    // Settings every later openPort applies on top of the file (zarvo-ctl's options).
    void setOverrides(SettingOverrides overrides);

    // The device of the open port; empty when none is open.
    std::string device() const;

private:
    using Clock = std::chrono::steady_clock;

    struct ContextDeleter
    {
        void operator()(modbus_t *context) const;
    };
    struct FileCloser
    {
        void operator()(std::FILE *file) const;
    };

    // What one transaction asks of the controller.
    struct Request
    {
        const char *operation;
        ModbusFrame::Request frame;
    };

    bool open(int32_t port);
    bool checkTimeout(const LinkSettings &settings, int32_t port);
    void configure(modbus_t *context) const;
    bool openRtu(const char *operation);
    void findStableName();
    bool setUpRs485(const char *operation, modbus_t *context);
    bool connectTcp(const char *operation);
    bool openTrace();
    void closeContext();

    bool fail(const char *operation, int number, const std::string &cause);
    bool failCall(const char *operation, int error);
    bool failIo(const char *operation, int error);
    bool failConnect(const char *operation, int error);
    bool failGone(const char *operation, int error);
    std::string goneAdvice() const;

    bool ready(const char *operation);
    bool inRange(const char *operation, const char *what, int32_t value, int low, int high);
    bool hasPlaces(const char *operation, std::initializer_list<const int32_t *> places);

    bool readNumbered(const char *operation, const char *what, int32_t n, int count, int address,
                      int32_t *value);
    bool readValues(const char *operation, int function, int address, int32_t *values, int count);
    bool writeValues(const char *operation, int address, const int32_t *values, int count);

    bool transact(const Request &request, uint16_t *words, uint8_t *bits);
    bool rtuExchange(const Request &request, uint16_t *words, uint8_t *bits);
    bool readEcho(const Request &request, const std::vector<uint8_t> &sent,
                  Clock::time_point deadline);
    bool tcpExchange(const Request &request, uint16_t *words, uint8_t *bits);
    bool settle(const char *operation);
    bool settleRtu(const char *operation);
    bool reconnectTcp(const char *operation);
    bool waitForQuiet(const char *operation, Clock::time_point lastActivity, const char *after,
                      std::vector<uint8_t> *dropped = nullptr);
    void markUnsettled();
    Clock::duration frameGap() const;
    void traceTransaction(const Request &request, bool done, const uint16_t *words,
                          const uint8_t *bits, Clock::duration took,
                          Clock::duration settling) const;

    void toRegisters(const int32_t *values, int count, uint16_t *words) const;
    void fromRegisters(const uint16_t *words, int count, int32_t *values) const;

    std::unique_ptr<modbus_t, ContextDeleter> mContext;
    std::unique_ptr<std::FILE, FileCloser> mTraceFile;
    PortSettings mPort;
    SettingOverrides mOverrides;
    std::string mDefaultNote; // why a port with no settings of its own has its device
    int mLockFd = -1;         // holds the device's lock for as long as the port is open
    bool mTcp = false;
    dev_t mLine = 0; // the open serial line's device number
    // After a failed call a reply may still be on its way. Over RTU the next call
    // on that line waits until it has been quiet for one timeout since the last
    // activity, whatever ports were opened meanwhile; over TCP it starts a new
    // connection, where no old reply can arrive.
    std::map<dev_t, Clock::time_point> mUnsettledLines;
    bool mTcpUnsettled = false;
    uint16_t mTransaction = 0; // the identifier of the last TCP request

    // Over RTU a reply names nothing of its request: the line is known to be in step
    // only when nothing has arrived since the last reply, kept to tell its copies.
    Clock::time_point mLastByteAt;
    std::vector<uint8_t> mLastReply;

    // A serial device that went away is closed; a name that follows its adapter
    // (a symbolic link, as /dev/serial/by-id/ holds) is opened again by the next call.
    bool mGone = false;
    bool mFollowsAdapter = false;
    std::string mStableName; // the by-id name of the open device, for the message

    int mErrorNumber = 0;
    std::string mErrorText;
};

#endif
