#ifndef ZARVO_SIM_FAULTLOG_H
#define ZARVO_SIM_FAULTLOG_H

#include "framehandler.h"
#include "uniquefd.h"

#include <memory>
#include <string>

namespace Sim {

// "3 unit=1 function=3 address=1000 count=2 fault=none\n"; an exception fault
// adds its code ("fault=exception code=6"), a function that names no address
// shows "address=- count=-".
std::string faultLogLine(const RequestRecord &record);

// The file --fault-log names: one line per request, each written whole the
// moment the request is handled, so a reader sees it before the reply goes out.
class FaultLog
{
public:
    // Creates or empties the file.
    static std::unique_ptr<FaultLog> open(const std::string &path, std::string *error);

    void write(const RequestRecord &record);

private:
    FaultLog(UniqueFd fd, std::string path);

    UniqueFd mFd;
    std::string mPath;
    bool mWarned = false;
};

} // namespace Sim

#endif
