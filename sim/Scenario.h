#pragma once
// A scenario file: the installation the simulator plays, what it has to say, and what changes
// over time.
#include "ControlCommand.h"
#include "SimController.h"
#include "SimDevice.h"

#include <array>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::sim {

struct TimedChange {
    int64_t atMs = 0;
    ControlCommand command;
};

// A scenario that cannot be played. A syntax error has the line it was found on; a wrong value
// has its place in the document ("devices[2].number", empty for the document itself).
class ScenarioError : public std::runtime_error {
public:
    ScenarioError(int line, std::string place, const std::string& text)
        : std::runtime_error(text), Line(line), Place(std::move(place)) {}
    int Line;          // 0 for a wrong value
    std::string Place; // empty for a syntax error
};

struct Scenario {
    std::array<SimDevice, MaxDevice + 1> devices{};
    std::deque<Bytes> events;
    FaultSettings faults;
    std::vector<TimedChange> timeline; // ordered by time
    int64_t repeatMs = 0;              // 0: the timeline runs once

    void ApplyTo(SimController& controller) const;
};

// Throws ScenarioError.
Scenario ParseScenario(std::string_view text);

// Reads and parses a file; throws std::runtime_error with "FILE:LINE: reason" for a syntax
// error, "FILE: PLACE: reason" for a wrong value and "FILE: reason" otherwise.
Scenario LoadScenarioFile(const std::string& path);

} // namespace velunor::sim
