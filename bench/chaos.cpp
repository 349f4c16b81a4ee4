// The long chaos run: seeded schedules of the core against the simulator's controller in virtual
// time, as the short run of unit_chaos plays them, for a number of schedules or of seconds.
// Prints schedules per second, how many ran clean, and each one that did not, with its replay.
#include "unit/chaos/Schedule.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

int main(int argc, char** argv) {
    // "5000" schedules, or "60s" seconds; FIRST is the first seed.
    const std::string amount = argc > 1 ? argv[1] : "60s";
    const uint32_t first = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;
    const bool bySeconds = !amount.empty() && amount.back() == 's';
    const unsigned long limit = std::strtoul(amount.c_str(), nullptr, 10);
    if (limit == 0) {
        std::cerr << "usage: bench_chaos [SCHEDULES | SECONDSs] [FIRST_SEED]\n";
        return 2;
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    unsigned long ran = 0, clean = 0;
    std::map<std::string, long> counts;
    for (uint32_t seed = first;; ++seed) {
        if (bySeconds ? elapsed() >= static_cast<double>(limit) : ran >= limit)
            break;
        const velunor::chaos::Result r = velunor::chaos::RunSchedule(seed);
        ++ran;
        ++counts[r.Kind + " schedules"];
        for (const auto& [what, n] : r.Counts)
            counts[what] += n;
        if (r.Clean())
            ++clean;
        else
            std::cout << r.Describe() << "replay with VELUNOR_CHAOS_SEED=" << seed << "\n\n";
    }
    const double seconds = elapsed();
    for (const auto& [what, n] : counts)
        std::cout << what << ": " << n << "\n";
    std::cout << ran << " schedules (seeds " << first << ".." << first + ran - 1 << ") in "
              << seconds << " s, " << static_cast<long>(ran / (seconds > 0 ? seconds : 1))
              << " per second; " << clean << " clean, " << ran - clean << " broken\n";
    return clean == ran ? 0 : 1;
}
