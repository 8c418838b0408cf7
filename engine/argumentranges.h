#ifndef ZARVO_ARGUMENTRANGES_H
#define ZARVO_ARGUMENTRANGES_H

#include "registermap.h"

#include <cstdint>

// The arguments each link operation gives a meaning to, as the engine checks them
// before anything goes on the line. A front end that checks them sooner (zarvo-ctl,
// before it opens the port) takes the same limits and says them in its own words.
namespace ArgumentRanges {

struct Range
{
    int32_t low;
    int32_t high;

    constexpr bool contains(int32_t value) const { return value >= low && value <= high; }
    // The same range counted from elsewhere: module numbers from 1 for indexes from 0.
    constexpr Range shifted(int32_t by) const { return {low + by, high + by}; }
};

// GetPoint takes a module's index, SendPoint its number, as the client's frames pass them.
inline constexpr Range kGetPointModule{0, RegisterMap::kModules - 1};
inline constexpr Range kSendPointModule{1, RegisterMap::kModules};
inline constexpr Range kPoint{0, RegisterMap::kPointsPerModule - 1};
inline constexpr Range kPointValue{0, 1};

inline constexpr Range kIrNumber{0, RegisterMap::kIrNumberMax};
inline constexpr Range kIrModule{0, RegisterMap::kIrModuleMax};
inline constexpr Range kIrZone{0, RegisterMap::kIrZoneMax};

inline constexpr Range kVariable{0, RegisterMap::kVariableCount - 1};
inline constexpr Range kTimer{0, RegisterMap::kTimerCount - 1};

} // namespace ArgumentRanges

#endif
