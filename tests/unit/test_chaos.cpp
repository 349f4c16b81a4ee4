// Seeded chaos of the core in virtual time: operator scripts at the device editor and restores
// through the transfer engine, against the simulator's controller with faults at every step.
// VELUNOR_CHAOS_SCHEDULES sets how many schedules the short run plays; VELUNOR_CHAOS_SEED=N
// plays that one schedule alone and prints its replay.
#include "unit/chaos/Schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

using namespace velunor;

namespace {

std::optional<uint32_t> Env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

TEST(Chaos, SeededSchedulesKeepEveryInvariant) {
    if (const std::optional<uint32_t> seed = Env("VELUNOR_CHAOS_SEED")) {
        const chaos::Result r = chaos::RunSchedule(*seed, true);
        std::cout << r.Describe();
        EXPECT_TRUE(r.Clean());
        return;
    }
    const uint32_t count = Env("VELUNOR_CHAOS_SCHEDULES").value_or(2000);
    int failures = 0;
    for (uint32_t seed = 1; seed <= count && failures < 3; ++seed) {
        const chaos::Result r = chaos::RunSchedule(seed);
        if (!r.Clean()) {
            ++failures;
            ADD_FAILURE() << r.Describe() << "replay with VELUNOR_CHAOS_SEED=" << seed;
        }
    }
}

// Seeds that once broke an invariant, kept as they were found.
struct Regression {
    uint32_t seed;
    const char* found;
};
const Regression regressions[] = {
    {130, "a restore whose line hung up while a write awaited its answer reported that range "
          "as not written, though the device held it"},
    {210, "the same, for another relay record"},
    {1266, "loop 7 read 0xAA and spilled into loop 8's half of the working copy: a loop-types "
           "save wrote loop 8 changed"},
    {1724, "the same with loops 19 and 20"},
    // The ones below broke the run's own first reading of the protocol; they hold the cases it
    // must allow.
    {6, "a request the operator handed over while a reply was being read went out in place of "
        "the reply's acknowledgement"},
    {111, "a request made just before the panel closed leaves after it, naming its own device"},
    {32222, "a burst of 32 queued events held the thread acknowledging past the read-back's bound: "
            "a section save the device kept is told not confirmed"},
};

TEST(Chaos, RegressionSeedsStayClean) {
    for (const Regression& r : regressions) {
        const chaos::Result result = chaos::RunSchedule(r.seed);
        EXPECT_TRUE(result.Clean()) << r.found << "\n" << result.Describe();
    }
}

} // namespace
