/*
 * Times runs on the steady clock, which changes to the system time do not move, and reduces
 * repeated timings to a median.
 */
#ifndef ZR_BENCH_CLOCK_H
#define ZR_BENCH_CLOCK_H

#include <algorithm>
#include <chrono>
#include <vector>

namespace zrbench {

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// The median resists the odd run disturbed by the machine.
inline double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count averages the middle pair: 1, 2, 4, 9 gives 3.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

}  // namespace zrbench

#endif
