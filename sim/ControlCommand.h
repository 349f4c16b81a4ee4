#pragma once
// The line commands that steer a running simulator (stdin, the control socket and the
// scenario's timeline all speak them).
#include "bus/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace velunor::sim {

struct ControlCommand {
    enum class Kind { State, Loop, Event, Fault, Hangup, Replug, Dump, Quit };
    Kind kind = Kind::Quit;
    int device = 0;
    int loop = 0;
    // state, the share of a drop / corrupt fault, a delay in ms (-1: keep), the address of a
    // drop-read or stuck fault or the device of a mute fault (-1: off), or a count of replies
    // (corrupt-next, wrong-device, flood-next)
    int value = 0;
    bool on = false;
    std::string fault; // silent, drop, corrupt, noise, split, wrongdest, late, flood,
                       // ignore-writes, drop-read, mute, stuck, corrupt-next, wrong-device,
                       // flood-next, quiet-ack, coalesce, clear
    Bytes data;        // event data
};

// Parses one line; on failure returns nothing and puts a short reason into error.
std::optional<ControlCommand> ParseControl(std::string_view line, std::string& error);

// Parses "01 02 AA" or "0102AA" into bytes; false on anything else.
bool ParseHexBytes(std::string_view text, Bytes& out);

} // namespace velunor::sim
