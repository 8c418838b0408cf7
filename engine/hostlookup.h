#ifndef ZARVO_HOSTLOOKUP_H
#define ZARVO_HOSTLOOKUP_H

#include <chrono>
#include <netdb.h>
#include <string>
#include <vector>

// The system's resolver, or a stand-in with its signature (the tests' slow one).
using Resolver = int (*)(const char *node, const char *service, const addrinfo *hints,
                         addrinfo **result);

struct HostLookup
{
    enum class Outcome { Found, NotFound, TimedOut, Failed };

    Outcome outcome = Outcome::Failed;
    std::vector<std::string> addresses; // numeric, in the resolver's order
    std::string reason;                 // why nothing was found
};

// How many lookups may be left running at once; past that a lookup fails at once.
inline constexpr int kMaxPendingLookups = 4;

// The stream addresses of host, found within timeout. A numeric host is taken as
// it is. The resolver cannot be interrupted (a dead DNS server holds it for
// seconds), so it runs on a thread of its own that is left to finish alone when
// the time is up; it then touches only state it shares with nobody else. At most
// kMaxPendingLookups such threads run at once.
HostLookup lookUpHost(const std::string &host, std::chrono::milliseconds timeout,
                      Resolver resolver = ::getaddrinfo);

#endif
