#ifndef ZARVO_SIM_FAULTS_H
#define ZARVO_SIM_FAULTS_H

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace Sim {

enum class Fault { None, Drop, Crc, Exception, Slow, Garbage, WrongUnit };

const char *faultName(Fault fault);

struct FaultRate
{
    Fault fault = Fault::None;
    double rate = 0.0;
};

// Which faults to play and how often, as given by --fault "kind:rate,...".
class FaultPlan
{
public:
    FaultPlan() = default;

    // Rates lie in 0..1 and add up to at most 1, each kind at most once.
    static std::optional<FaultPlan> parse(std::string_view text, std::string *error);

    const std::vector<FaultRate> &rates() const { return mRates; }

private:
    std::vector<FaultRate> mRates;
};

// Draws the fault for each request. One draw per request against the rates
// laid end to end, so each kind fires at its own rate and the sequence is the
// same for the same starting value. With a limit, once that many faults have
// been played every request is answered normally.
class FaultPicker
{
public:
    FaultPicker(FaultPlan plan, std::uint32_t startingValue,
                std::optional<std::uint64_t> limit = std::nullopt);

    Fault pick();
    // Server device failure or Server device busy.
    std::uint8_t exceptionCode();
    // Between 1 and kMaxGarbage random bytes.
    std::vector<std::uint8_t> garbage();

    static constexpr int kMaxGarbage = 64;

private:
    double uniform();

    FaultPlan mPlan;
    std::mt19937 mRng;
    std::optional<std::uint64_t> mLimit;
    std::uint64_t mPlayed = 0;
};

} // namespace Sim

#endif
