#ifndef ZARVO_CTLFORMAT_H
#define ZARVO_CTLFORMAT_H

#include "ctlcommand.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One operation's outcome as the formats write it: a line of standard input gives
// one, whether it was made, failed or did not parse, so that records never shift.
struct CtlRecord
{
    std::chrono::system_clock::time_point time; // when the call ended
    int line = 0;                               // its line on standard input; 0: none
    std::string operation;          // zarvo-ctl's word for it, or the first word of a bad line
    std::vector<int32_t> arguments; // as sent to the controller
    std::vector<int32_t> values;    // what it read
    bool failed = false;
    int errorNumber = 0;
    std::string errorText;
};

// Writes records in one format. Text is zarvo-ctl's own: the values as a run has always
// printed them and nothing for a failure, which goes to standard error; or, for a watch,
// each result or failure on a line of its own after its time and operation. csv has a
// header row; json is one object a line (JSON Lines).
class CtlFormatter
{
public:
    CtlFormatter(CtlFormat format, bool timed);

    // What goes before the first record: csv's header row, else nothing.
    std::string header() const;
    std::string record(const CtlRecord &record) const;

private:
    std::string text(const CtlRecord &record) const;
    std::string csv(const CtlRecord &record) const;
    std::string json(const CtlRecord &record) const;

    CtlFormat mFormat;
    bool mTimed;
};

// The names a csv header and a json object give, in zarvo-ctl(1)'s words.
namespace CtlFormatNames {
inline constexpr const char *kCsvHeader =
    "time,line,operation,arguments,values,datetime,error_number,error_text";
} // namespace CtlFormatNames

// get-time's six values as an ISO 8601 date and time, "2026-12-24T14:05"; empty when
// they are no date and time (month 13, say), which the controller is left to judge.
std::string ctlClockIso(const std::vector<int32_t> &values);

// The text as a JSON string, quotes included: '"', '\' and controls escaped, bytes
// that are not UTF-8 as U+FFFD, so that every line is valid JSON.
std::string ctlJsonString(std::string_view text);

// The text as a CSV field (RFC 4180): in double quotes, doubled inside, when it holds
// a comma, a quote or a line break; bytes that are not UTF-8 as U+FFFD.
std::string ctlCsvField(std::string_view text);

// The local time as ISO 8601 with milliseconds and the offset, as trace lines have it.
std::string ctlTimeText(std::chrono::system_clock::time_point time);

#endif
