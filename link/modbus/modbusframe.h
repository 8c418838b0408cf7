#ifndef ZARVO_MODBUSFRAME_H
#define ZARVO_MODBUSFRAME_H

#include <cstdint>

// The few pieces of Modbus framing the link does itself: it sends and reads
// frames on the port's descriptor so that it can tell a late reply from the
// one it waits for and log frames where it wants.
namespace ModbusFrame {

inline constexpr int kMaxPdu = 253;
inline constexpr int kRtuOverhead = 3; // unit before the PDU, CRC after it
inline constexpr int kTcpHeader = 7;   // transaction, protocol, length, unit
inline constexpr int kMaxAdu = kTcpHeader + kMaxPdu;

inline constexpr uint8_t kExceptionFlag = 0x80;

// CRC-16 as RTU frames carry it.
uint16_t crc16(const uint8_t *data, int length);

// Write the frame around pdu into adu and return the frame's length.
int buildRtu(uint8_t *adu, uint8_t unit, const uint8_t *pdu, int pduLength);
int buildTcp(uint8_t *adu, uint16_t transaction, uint8_t unit, const uint8_t *pdu, int pduLength);

// The length of the reply frame that begins at frame, judged from the first
// `have` bytes: > 0 the whole length, 0 when more bytes are needed to tell, -1
// when these bytes cannot begin a reply.
int rtuReplyLength(const uint8_t *frame, int have);
int tcpReplyLength(const uint8_t *frame, int have);

bool rtuCrcMatches(const uint8_t *frame, int length);

inline uint16_t tcpTransaction(const uint8_t *frame)
{
    return uint16_t(frame[0] << 8 | frame[1]);
}

} // namespace ModbusFrame

#endif
