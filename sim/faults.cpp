#include "faults.h"

#include "controller.h"

#include <charconv>
#include <cmath>

namespace Sim {

namespace {

struct KindName
{
    Fault fault;
    const char *name;
};

constexpr KindName kKinds[] = {
    {Fault::Drop, "drop"}, {Fault::Crc, "crc"},         {Fault::Exception, "exception"},
    {Fault::Slow, "slow"}, {Fault::Garbage, "garbage"}, {Fault::WrongUnit, "wrong-unit"},
};

std::optional<Fault> faultByName(std::string_view name)
{
    for (const KindName &k : kKinds) {
        if (name == k.name)
            return k.fault;
    }
    return std::nullopt;
}

bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

bool parseRate(std::string_view text, double *rate)
{
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, *rate);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(*rate) && *rate >= 0.0 &&
           *rate <= 1.0;
}

bool parseEntry(std::string_view entry, std::vector<FaultRate> *rates, std::string *error)
{
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos)
        return fail(error, "'" + std::string(entry) + "' is not KIND:RATE");
    const std::string_view name = entry.substr(0, colon);
    const std::string_view rateText = entry.substr(colon + 1);
    const std::optional<Fault> fault = faultByName(name);
    if (!fault) {
        return fail(error, "unknown fault kind '" + std::string(name) +
                               "' (drop, crc, exception, slow, garbage, wrong-unit)");
    }
    for (const FaultRate &r : *rates) {
        if (r.fault == *fault)
            return fail(error, "fault kind '" + std::string(name) + "' given twice");
    }
    double rate = 0.0;
    if (!parseRate(rateText, &rate)) {
        return fail(error, "rate '" + std::string(rateText) + "' of '" + std::string(name) +
                               "' is not a number from 0 to 1");
    }
    rates->push_back({*fault, rate});
    return true;
}

} // namespace

const char *faultName(Fault fault)
{
    for (const KindName &k : kKinds) {
        if (k.fault == fault)
            return k.name;
    }
    return "none";
}

std::optional<FaultPlan> FaultPlan::parse(std::string_view text, std::string *error)
{
    FaultPlan plan;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view entry = text.substr(start, comma - start);
        if (!parseEntry(entry, &plan.mRates, error))
            return std::nullopt;
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    double sum = 0.0;
    for (const FaultRate &r : plan.mRates)
        sum += r.rate;
    if (sum > 1.0 + 1e-9) {
        fail(error, "the fault rates add up to more than 1");
        return std::nullopt;
    }
    return plan;
}

FaultPicker::FaultPicker(FaultPlan plan, std::uint32_t startingValue,
                         std::optional<std::uint64_t> limit)
    : mPlan(std::move(plan)), mRng(startingValue), mLimit(limit)
{
}

double FaultPicker::uniform()
{
    // Spelled out rather than std::uniform_real_distribution so a starting
    // value gives the same run with every standard library.
    return double(mRng()) / 4294967296.0;
}

Fault FaultPicker::pick()
{
    if (mPlan.rates().empty() || (mLimit && mPlayed >= *mLimit))
        return Fault::None;
    const double u = uniform();
    double edge = 0.0;
    for (const FaultRate &r : mPlan.rates()) {
        edge += r.rate;
        if (u < edge) {
            ++mPlayed;
            return r.fault;
        }
    }
    return Fault::None;
}

std::uint8_t FaultPicker::exceptionCode()
{
    return mRng() % 2 == 0 ? ExceptionCode::kServerDeviceFailure : ExceptionCode::kServerDeviceBusy;
}

std::vector<std::uint8_t> FaultPicker::garbage()
{
    std::vector<std::uint8_t> bytes(1 + mRng() % kMaxGarbage);
    for (std::uint8_t &b : bytes)
        b = std::uint8_t(mRng());
    return bytes;
}

} // namespace Sim
