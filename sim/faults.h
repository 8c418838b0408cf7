#ifndef ZARVO_SIM_FAULTS_H
#define ZARVO_SIM_FAULTS_H

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace Sim {

enum class Fault { None, Drop, Crc, Exception, Slow, Garbage, WrongUnit, Duplicate, GatewayLate };

const char *faultName(Fault fault);

struct FaultRate
{
    Fault fault = Fault::None;
    double rate = 0.0;
};

// A fault played on the request of that number, counting from 1.
struct ScheduledFault
{
    std::uint64_t request = 0;
    Fault fault = Fault::None;
};

// Which faults to play: at random, each kind at its rate, as given by --fault
// "kind:rate,..."; or on given requests, as given by --fault-at "n:kind,...".
class FaultPlan
{
public:
    FaultPlan() = default;

    // Rates lie in 0..1 and add up to at most 1, each kind at most once.
    static std::optional<FaultPlan> parse(std::string_view text, std::string *error);
    // Request numbers from 1, each at most once.
    static std::optional<FaultPlan> parseSchedule(std::string_view text, std::string *error);

    const std::vector<FaultRate> &rates() const { return mRates; }
    // Sorted by request number.
    const std::vector<ScheduledFault> &schedule() const { return mSchedule; }
    bool isEmpty() const { return mRates.empty() && mSchedule.empty(); }
    // Whether the plan names this kind, at any rate.
    bool names(Fault fault) const;

private:
    std::vector<FaultRate> mRates;
    std::vector<ScheduledFault> mSchedule;
};

// Picks the fault for each request. With rates, one draw per request against
// the rates laid end to end, so each kind fires at its own rate and the
// sequence is the same for the same starting value; with a schedule, the
// fault scheduled for the request's number. With a limit, once that many
// faults have been played every request is answered normally.
class FaultPicker
{
public:
    FaultPicker(FaultPlan plan, std::uint32_t startingValue,
                std::optional<std::uint64_t> limit = std::nullopt);

    // For each request in turn, given its number (from 1): the draws of the
    // rates do not depend on it, the schedule does.
    Fault pick(std::uint64_t request);
    // Server device failure or Server device busy.
    std::uint8_t exceptionCode();
    // Between 1 and kMaxGarbage random bytes.
    std::vector<std::uint8_t> garbage();

    static constexpr int kMaxGarbage = 64;

private:
    double uniform();

    Fault played(Fault fault);

    FaultPlan mPlan;
    std::mt19937 mRng;
    std::optional<std::uint64_t> mLimit;
    std::uint64_t mPlayed = 0;
    std::size_t mNextScheduled = 0;
};

} // namespace Sim

#endif
