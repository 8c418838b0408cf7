#ifndef ZARVO_LINETCP_H
#define ZARVO_LINETCP_H

#include "line.h"
#include "linksettings.h"

#include <string>

// The Modbus TCP master to a gateway, through libmodbus. Each request carries a
// transaction identifier of its own, and only a reply carrying it can answer it;
// after a failure the connection is made anew, so no old reply can arrive on it.
class TcpLine final : public Line
{
public:
    // Connects, the name lookup included, within the port's timeout.
    explicit TcpLine(const PortSettings &port);

    void settle() override;
    void exchange(const ModbusFrame::Request &request, uint16_t *words, uint8_t *bits) override;

private:
    void connect();
    void reconnect();

    const PortSettings mPort;
    ModbusContext mContext;
    bool mUnsettled = false;
    uint16_t mTransaction = 0; // the identifier of the last request
};

#endif
