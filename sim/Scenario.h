#pragma once
// A scenario file: the installation the simulator plays, what it has to say, and what changes
// over time.
#include "ControlCommand.h"
#include "SimController.h"
#include "SimDevice.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::sim {

struct TimedChange {
    int64_t atMs = 0;
    ControlCommand command;
    int line = 0;
};

struct Scenario {
    std::array<SimDevice, MaxDevice + 1> devices{};
    std::deque<Bytes> events;
    FaultSettings faults;
    std::vector<TimedChange> timeline; // ordered by time
    int64_t repeatMs = 0;              // 0: the timeline runs once

    void ApplyTo(SimController& controller) const;
};

// Throws SimError naming the line of the fault.
Scenario ParseScenario(std::string_view text);

// Reads and parses a file; throws std::runtime_error with "FILE:LINE: reason" (or "FILE: reason").
Scenario LoadScenarioFile(const std::string& path);

} // namespace velunor::sim
