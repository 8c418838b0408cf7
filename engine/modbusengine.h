#ifndef ZARVO_MODBUSENGINE_H
#define ZARVO_MODBUSENGINE_H

#include "line.h"
#include "linertu.h"
#include "linkengine.h"
#include "linkfailure.h"
#include "linksettings.h"
#include "modbusframe.h"
#include "trace.h"

#include <functional>
#include <memory>
#include <string>

// The controller link over Modbus RTU (or Modbus TCP to a gateway), on libmodbus's
// own master: libmodbus frames, checks and times each request and its reply, and
// the line proves that the reply answers that request. Port numbers map to devices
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
    // The last error's cause alone, without the operation errorText() starts with.
    std::string errorCause() const;

    // Settings every later openPort applies on top of the file (zarvo-ctl's options).
    void setOverrides(SettingOverrides overrides);

    // The device of the open port; empty when none is open.
    std::string device() const;

private:
    // Runs one operation; a LinkFailure thrown in it is caught here, and only here.
    int32_t run(const char *operation, const std::function<void()> &body);

    void open(int32_t port);
    Line &line() const;

    void readValues(const char *operation, int function, int address, int32_t *values, int count);
    void writeValues(const char *operation, int address, const int32_t *values, int count);
    void transact(const char *operation, const ModbusFrame::Request &request, uint16_t *words,
                  uint8_t *bits);
    void trace(const char *operation, const ModbusFrame::Request &request,
               const LinkFailure *failure, const uint16_t *words, const uint8_t *bits,
               Line::Clock::duration took, Line::Clock::duration settling);

    void toRegisters(const int32_t *values, int count, uint16_t *words) const;
    void fromRegisters(const uint16_t *words, int count, int32_t *values) const;

    PortSettings mPort;
    SettingOverrides mOverrides;
    std::unique_ptr<Line> mLine;
    Trace mTrace;
    RtuLine::UnsettledLines mUnsettledLines;

    int mErrorNumber = 0;
    std::string mErrorText;
    std::string mErrorCause;
};

#endif
