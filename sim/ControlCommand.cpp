/*
 * Parses the simulator's text control commands into ControlCommand records. ParseControl splits a
 * line into words at blanks, tabs and carriage returns and dispatches on the first word. It then
 * checks the word count for that verb and the range of each argument, and fills only the fields
 * the verb uses. On any mismatch it puts a usage or range message into error and returns nothing.
 * Event data skips the word split: its hex bytes are read from the raw text after the verb by
 * ParseHexBytes.
 */
#include "ControlCommand.h"

#include "bus/BusConstants.h"

#include <charconv>
#include <vector>

namespace velunor::sim {

namespace {

// Runs of separators yield no empty words, so leading or trailing blanks and a trailing carriage
// return leave the word list unchanged.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r'))
            ++p;
        const std::size_t start = p;
        while (p < line.size() && line[p] != ' ' && line[p] != '\t' && line[p] != '\r')
            ++p;
        if (p > start)
            out.push_back(line.substr(start, p - start));
    }
    return out;
}

bool Number(std::string_view word, int low, int high, int& out) {
    int v = 0;
    // from_chars must consume the whole word and takes no sign prefix, so "12x" and "+3" both
    // fail.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || end != word.data() + word.size() || v < low || v > high)
        return false;
    out = v;
    return true;
}

// A byte address: decimal, or hex with 0x in front.
bool Address(std::string_view word, int& out) {
    // The prefix needs at least one digit after it: a bare "0x" falls to decimal and fails there.
    // "0x3C" and "60" both give 60.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    if (hex)
        word.remove_prefix(2);
    int v = 0;
    const auto [end, ec] =
        std::from_chars(word.data(), word.data() + word.size(), v, hex ? 16 : 10);
    if (ec != std::errc() || end != word.data() + word.size() || v < 0 || v > 255)
        return false;
    out = v;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Blanks are dropped wherever they sit, even inside a byte, so "0 1AA" reads as 01 AA. An odd
// digit count fails. out is cleared only once the text is accepted, so a failure leaves it as it
// was.
bool ParseHexBytes(std::string_view text, Bytes& out) {
    std::string digits;
    for (const char c : text) {
        if (c == ' ' || c == '\t')
            continue;
        if (HexDigit(c) < 0)
            return false;
        digits += c;
    }
    if (digits.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<char>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
    return true;
}

std::optional<ControlCommand> ParseControl(std::string_view line, std::string& error) {
    const auto w = Words(line);
    if (w.empty()) {
        error = "empty command";
        return std::nullopt;
    }
    ControlCommand c;
    const std::string_view verb = w[0];
    auto fail = [&](std::string text) -> std::optional<ControlCommand> {
        error = std::move(text);
        return std::nullopt;
    };
    // The count excludes the verb and must match exactly; extra words fail.
    auto arity = [&](std::size_t n) { return w.size() == n + 1; };

    if (verb == "state") {
        c.kind = ControlCommand::Kind::State;
        if (!arity(2))
            return fail("usage: state <device 1..30> <state 0..15>");
        if (!Number(w[1], 1, MaxDevice, c.device))
            return fail("device must be 1..30");
        if (!Number(w[2], 0, 15, c.value))
            return fail("state must be 0..15");
        return c;
    }
    if (verb == "loop") {
        c.kind = ControlCommand::Kind::Loop;
        if (!arity(3))
            return fail("usage: loop <device 1..30> <loop 1..30> <state 0..15>");
        if (!Number(w[1], 1, MaxDevice, c.device))
            return fail("device must be 1..30");
        if (!Number(w[2], 1, MaxLoop, c.loop))
            return fail("loop must be 1..30");
        if (!Number(w[3], 0, 15, c.value))
            return fail("state must be 0..15");
        return c;
    }
    if (verb == "event") {
        c.kind = ControlCommand::Kind::Event;
        // The first "event" in the raw line is the verb itself, since only separators can precede
        // it. Everything after its five letters is hex, so the data may contain blanks. An empty
        // remainder is accepted and gives no bytes.
        const std::size_t at = line.find("event");
        if (!ParseHexBytes(line.substr(at + 5), c.data))
            return fail("event data must be hex bytes, e.g. 'event 01 0A FF'");
        // The length byte of the frame must still fit: L = 5 + data.
        if (c.data.size() > 250)
            return fail("event data longer than 250 bytes");
        return c;
    }
    if (verb == "fault") {
        c.kind = ControlCommand::Kind::Fault;
        // The fault name is read before arity is judged, because each family of faults takes a
        // different number of arguments.
        if (w.size() < 2)
            return fail("usage: fault <kind> <setting>");
        c.fault = std::string(w[1]);
        if (c.fault == "clear") {
            if (!arity(1))
                return fail("usage: fault clear");
            return c;
        }
        if (c.fault == "drop" || c.fault == "corrupt") {
            if (!arity(2) || !Number(w[2], 0, 100, c.value))
                return fail("usage: fault " + c.fault + " <percent 0..100>");
            return c;
        }
        if (c.fault == "drop-read" || c.fault == "stuck") {
            // -1 is preset so that "off" leaves the off marker; Address and Number overwrite it
            // only on success.
            c.value = -1;
            if (!arity(2) || (w[2] != "off" && !Address(w[2], c.value)))
                return fail("usage: fault " + c.fault + " <address 0..255, e.g. 0x3C>|off");
            return c;
        }
        if (c.fault == "mute") {
            c.value = -1;
            if (!arity(2) || (w[2] != "off" && !Number(w[2], 1, MaxDevice, c.value)))
                return fail("usage: fault mute <device 1..30>|off");
            return c;
        }
        if (c.fault == "corrupt-next" || c.fault == "wrong-device" || c.fault == "flood-next") {
            if (!arity(2) || !Number(w[2], 0, 1000000, c.value))
                return fail("usage: fault " + c.fault + " <count>");
            return c;
        }
        if (c.fault == "silent" || c.fault == "noise" || c.fault == "split" ||
            c.fault == "wrongdest" || c.fault == "late" || c.fault == "flood" ||
            c.fault == "ignore-writes" || c.fault == "quiet-ack" || c.fault == "coalesce") {
            // Only split and late take an optional delay and so allow four words; the rest allow
            // exactly three.
            const bool timed = c.fault == "split" || c.fault == "late";
            const std::string usage =
                "usage: fault " + c.fault + " on|off" + (timed ? " [milliseconds]" : "");
            if (w.size() < 3 || w.size() > (timed ? 4u : 3u))
                return fail(usage);
            if (w[2] == "on")
                c.on = true;
            else if (w[2] != "off")
                return fail(usage);
            // -1 keeps the current delay when none is given; "fault late on 300" sets 300 ms.
            c.value = -1;
            if (w.size() == 4 && !Number(w[3], 0, 10000, c.value))
                return fail("milliseconds must be 0..10000");
            return c;
        }
        return fail("unknown fault '" + c.fault +
                    "' (silent, drop, corrupt, noise, split, wrongdest, late, flood, "
                    "ignore-writes, drop-read, mute, stuck, corrupt-next, wrong-device, "
                    "flood-next, quiet-ack, coalesce, clear)");
    }
    if (verb == "dump") {
        c.kind = ControlCommand::Kind::Dump;
        if (!arity(1) || !Number(w[1], 1, MaxDevice, c.device))
            return fail("usage: dump <device 1..30>");
        return c;
    }
    // These three verbs take no arguments and differ only in the kind they set.
    if (verb == "hangup" || verb == "replug" || verb == "quit") {
        c.kind = verb == "hangup"   ? ControlCommand::Kind::Hangup
                 : verb == "replug" ? ControlCommand::Kind::Replug
                                    : ControlCommand::Kind::Quit;
        if (!arity(0))
            return fail(std::string(verb) + " takes no arguments");
        return c;
    }
    return fail("unknown command '" + std::string(verb) + "'");
}

} // namespace velunor::sim
