#ifndef ZARVO_BENCH_SILENTLINE_H
#define ZARVO_BENCH_SILENTLINE_H

#include "report.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace Bench {

// A pseudo-terminal nobody answers on; its far end only swallows what is written.
class SilentLine
{
public:
    SilentLine()
    {
        mMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128] = {};
        if (mMaster == -1 || grantpt(mMaster) == -1 || unlockpt(mMaster) == -1 ||
            ptsname_r(mMaster, name, sizeof name) != 0)
            fail(std::string("cannot set up a pseudo-terminal: ") + std::strerror(errno));
        mPath = name;
    }
    ~SilentLine() { ::close(mMaster); }
    SilentLine(const SilentLine &) = delete;
    SilentLine &operator=(const SilentLine &) = delete;

    const std::string &path() const { return mPath; }

    // So requests never fill the pty's buffer and block the writer.
    void drain() const
    {
        char buffer[512];
        while (::read(mMaster, buffer, sizeof buffer) > 0) {
        }
    }

private:
    int mMaster = -1;
    std::string mPath;
};

} // namespace Bench

#endif
