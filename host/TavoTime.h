#ifndef TAVO_TIME_H
#define TAVO_TIME_H

#include <ctime>

namespace TAVO {

// A date-time value in seconds since the epoch (0 when default-constructed).
struct TavoTime {
    std::time_t seconds = 0;

    TavoTime() = default;
    explicit TavoTime(std::time_t s) : seconds(s) {}
};

}  // namespace TAVO

#endif
