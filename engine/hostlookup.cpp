/*
 * Turns a host name into numeric addresses within a time limit, although the resolver call itself
 * takes none. lookUpHost answers numeric hosts directly; for others it claims one of a limited
 * number of places, starts a detached thread and waits for it on a condition variable. Caller and
 * thread share one PendingLookup through a shared_ptr, so the last to leave frees it.
 */
#include "hostlookup.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct PendingLookup
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    HostLookup result;
};

// Lookups whose thread has not finished yet, abandoned ones included.
std::atomic<int> gPendingLookups{0};

bool isNumeric(const std::string &host)
{
    // Large enough for either family; only whether the text parses matters, and the bytes are
    // dropped.
    in6_addr address = {};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

HostLookup resolve(const std::string &host, Resolver resolver)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    HostLookup lookup;
    const int rc = resolver(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        // These codes speak of the name itself; others, such as EAI_AGAIN, say the lookup did not
        // work.
        lookup.outcome = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL
                             ? HostLookup::Outcome::NotFound
                             : HostLookup::Outcome::Failed;
        lookup.reason = ::gai_strerror(rc);
        return lookup;
    }
    for (const addrinfo *at = found; at; at = at->ai_next) {
        char text[NI_MAXHOST] = {};
        // NI_NUMERICHOST keeps this from starting a reverse lookup; an address that cannot be
        // written out is skipped.
        if (::getnameinfo(at->ai_addr, at->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0)
            lookup.addresses.emplace_back(text);
    }
    ::freeaddrinfo(found);
    lookup.outcome =
        lookup.addresses.empty() ? HostLookup::Outcome::NotFound : HostLookup::Outcome::Found;
    if (lookup.addresses.empty())
        lookup.reason = "no stream address";
    return lookup;
}

} // namespace

HostLookup lookUpHost(const std::string &host, std::chrono::milliseconds timeout, Resolver resolver)
{
    if (isNumeric(host)) {
        HostLookup lookup;
        lookup.outcome = HostLookup::Outcome::Found;
        lookup.addresses.push_back(host);
        return lookup;
    }
    // The place is claimed before it is judged, so two callers cannot both take the last one. With
    // a limit of 4, the fourth gets 3 and goes on; the fifth gets 4 and gives its place back.
    if (gPendingLookups.fetch_add(1) >= kMaxPendingLookups) {
        gPendingLookups.fetch_sub(1);
        HostLookup lookup;
        lookup.reason = "too many host lookups still waiting for an answer";
        return lookup;
    }
    const auto pending = std::make_shared<PendingLookup>();
    try {
        // Everything is captured by value, since the thread may outlive the caller and its host
        // string.
        std::thread([pending, host, resolver] {
            HostLookup result = resolve(host, resolver);
            gPendingLookups.fetch_sub(1);
            const std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
            pending->finished = true;
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error &error) {
        // No thread started, so none will give the place back.
        gPendingLookups.fetch_sub(1);
        HostLookup lookup;
        lookup.reason = error.what();
        return lookup;
    }
    std::unique_lock lock(pending->mutex);
    // The predicate covers a result that came before the wait began, and spurious wakeups.
    if (!pending->done.wait_for(lock, timeout, [&pending] { return pending->finished; })) {
        HostLookup lookup;
        lookup.outcome = HostLookup::Outcome::TimedOut;
        return lookup;
    }
    return std::move(pending->result);
}
