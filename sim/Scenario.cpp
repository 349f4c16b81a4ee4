/*
 * Turns a scenario text into a Scenario. Qt's JSON parser checks the syntax, and a syntax error is
 * reported by the line worked out from its byte offset. Every later check walks the document
 * through Node, which carries the path of each value, so a wrong value is reported by its place
 * instead of a line. ParseScenario reads the devices first, then events, faults, timeline and
 * repeat. Timed state and loop changes are checked against devices already marked present, and
 * repeat is checked against the last time of the sorted timeline. LoadScenarioFile reads the whole
 * file and turns a ScenarioError into a runtime_error that begins with the file path.
 */
#include "Scenario.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velunor::sim {

namespace {

// A value of the document and where it sits, for the error messages.
struct Node {
    // toObject and toArray give an empty result for a value of another kind, so Member, Has, Items
    // and Members on a wrong kind yield nothing instead of throwing; callers check the kind first
    // where it matters.
    QJsonValue value;
    // A path such as "devices[2].memory.0x10"; it is empty for the document root.
    std::string place;

    // A root member gets no leading dot: "devices" at the root, then "devices[0].number" one level
    // down.
    Node Member(const std::string& name) const {
        return {value.toObject().value(QString::fromStdString(name)),
                place.empty() ? name : place + "." + name};
    }
    Node Item(qsizetype index) const {
        return {value.toArray().at(index), place + "[" + std::to_string(index) + "]"};
    }
    bool Has(const std::string& name) const {
        return value.toObject().contains(QString::fromStdString(name));
    }
    // One Node per element, each with its own indexed place; it is empty when the value is not an
    // array.
    std::vector<Node> Items() const {
        std::vector<Node> items;
        for (qsizetype i = 0; i < value.toArray().size(); ++i)
            items.push_back(Item(i));
        return items;
    }
    std::vector<std::pair<std::string, Node>> Members() const {
        std::vector<std::pair<std::string, Node>> members;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            members.emplace_back(it.key().toStdString(), Member(it.key().toStdString()));
        return members;
    }
    std::string Text() const { return value.toString().toStdString(); }
};

[[noreturn]] void Fail(const Node& at, const std::string& text) {
    throw ScenarioError(0, at.place, text);
}

// The first member whose name is not in the allowed list fails, at that member's own place. A
// value that is not an object has no members and passes.
void OnlyMembers(const Node& v, std::initializer_list<std::string_view> allowed,
                 const std::string& what) {
    for (const auto& [name, value] : v.Members())
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
            Fail(value, "unknown member \"" + name + "\" in " + what);
}

int Integer(const Node& v, int low, int high, const std::string& what) {
    const double number = v.value.toDouble();
    if (!v.value.isDouble() || number != std::floor(number) || number < low || number > high)
        Fail(v,
             what + " must be a whole number " + std::to_string(low) + ".." + std::to_string(high));
    return static_cast<int>(number);
}

Node Need(const Node& object, const std::string& key, const std::string& what) {
    if (!object.Has(key))
        Fail(object, what + " needs \"" + key + "\"");
    return object.Member(key);
}

// Accepts two forms: hex text read by ParseHexBytes, or an array of whole numbers 0..255, such as
// [1, 10, 255].
Bytes ByteList(const Node& v, const std::string& what) {
    Bytes out;
    if (v.value.isString()) {
        if (!ParseHexBytes(v.Text(), out))
            Fail(v, what + " must be hex bytes like \"01 0A FF\"");
        return out;
    }
    if (!v.value.isArray())
        Fail(v, what + " must be hex text or an array of bytes");
    for (const Node& item : v.Items())
        out.push_back(static_cast<char>(Integer(item, 0, 255, what + " byte")));
    return out;
}

// Base 0 lets std::stol accept "0x3E", "62" and, as octal, "010" (8). The whole name must be used,
// so "12ab" fails. A name that stol cannot read sets used to 0, so it fails too.
int Address(const Node& where, const std::string& name) {
    std::size_t used = 0;
    long a = -1;
    try {
        a = std::stol(name, &used, 0); // "0x3E" or "62"
    } catch (...) {
        used = 0;
    }
    if (used != name.size() || a < 0 || a >= MemorySize)
        Fail(where, "memory address \"" + name + "\" must be 0..255 (decimal or 0x..)");
    return static_cast<int>(a);
}

ControlCommand Command(const Node& v, const std::string& text) {
    std::string why;
    auto c = ParseControl(text, why);
    if (!c)
        Fail(v, "bad command \"" + text + "\": " + why);
    return *c;
}

// The 1-based line of a byte offset.
int LineAt(std::string_view text, qsizetype offset) {
    const auto end = text.begin() + std::clamp<qsizetype>(offset, 0, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), end, '\n'));
}

// Fills s.devices at the device's own number, so the index is the device number.
void ReadDevice(const Node& v, Scenario& s) {
    if (!v.value.isObject())
        Fail(v, "a device must be an object");
    OnlyMembers(v,
                {"number", "type", "loops", "state", "loop_states", "memory", "relay_time", "name"},
                "a device");
    const int number = Integer(Need(v, "number", "a device"), 1, MaxDevice, "\"number\"");
    SimDevice& d = s.devices[number];
    if (d.present)
        Fail(v.Member("number"), "device " + std::to_string(number) + " is listed twice");
    d.present = true;
    if (v.Has("type"))
        d.type = static_cast<uint8_t>(Integer(v.Member("type"), 0, 1, "\"type\""));
    // Read before "memory", because the variant byte in memory is checked against it.
    const int loops = Integer(Need(v, "loops", "a device"), 0, MaxLoop, "\"loops\"");
    if (v.Has("state"))
        d.state = static_cast<uint8_t>(Integer(v.Member("state"), 0, 15, "\"state\""));
    if (v.Has("loop_states")) {
        const Node ls = v.Member("loop_states");
        if (ls.value.isArray()) {
            // Array form: the first item sets loop 1, the second loop 2, and so on; loops not
            // listed keep their defaults.
            const std::vector<Node> items = ls.Items();
            if (items.size() > MaxLoop)
                Fail(ls, "\"loop_states\" has more than 30 entries");
            for (std::size_t k = 0; k < items.size(); ++k)
                d.loopStates[k + 1] =
                    static_cast<uint8_t>(Integer(items[k], 0, 15, "a loop state"));
        } else if (ls.value.isObject()) {
            // Object form: each key is a decimal loop number. A key stoi cannot read, or one with
            // trailing text, leaves loop at 0 and fails the range check.
            for (const auto& [name, value] : ls.Members()) {
                int loop = 0;
                try {
                    std::size_t used = 0;
                    loop = std::stoi(name, &used);
                    if (used != name.size())
                        loop = 0;
                } catch (...) {
                }
                if (loop < 1 || loop > MaxLoop)
                    Fail(value, "loop \"" + name + "\" must be 1..30");
                d.loopStates[loop] = static_cast<uint8_t>(Integer(value, 0, 15, "a loop state"));
            }
        } else {
            Fail(ls, "\"loop_states\" must be an array or an object of loop: state");
        }
    }
    if (v.Has("memory")) {
        const Node mem = v.Member("memory");
        if (!mem.value.isObject())
            Fail(mem, "\"memory\" must be an object of address: bytes");
        // Each entry writes its bytes from its address upward; for example "0x10": "01 02" sets
        // memory[0x10] and memory[0x11].
        for (const auto& [name, value] : mem.Members()) {
            const int address = Address(value, name);
            const Bytes bytes = ByteList(value, "memory at " + name);
            // An entry must fit in the memory: two bytes at the last address would run one past
            // the end.
            if (address + bytes.size() > MemorySize)
                Fail(value, "memory at " + name + " runs past the end of the 256 bytes");
            // Only an entry whose range covers VariantAddress is checked. An entry at 0x10 with 8
            // bytes covers it at offset 5, and that byte must equal loops.
            if (address <= VariantAddress && VariantAddress < address + bytes.size() &&
                ByteAt(bytes, VariantAddress - address) != loops)
                Fail(value, "the variant byte at 0x15 must equal \"loops\" (" +
                                std::to_string(loops) + ")");
            std::copy(bytes.begin(), bytes.end(), d.memory.begin() + address);
        }
    }
    // Written after all memory entries, so the variant byte equals "loops" even when "memory"
    // leaves it out.
    d.memory[VariantAddress] = static_cast<uint8_t>(loops);
    if (v.Has("relay_time"))
        d.relayTime = static_cast<uint8_t>(Integer(v.Member("relay_time"), 1, 2, "\"relay_time\""));
}

void ReadTimeline(const Node& v, Scenario& s) {
    if (!v.value.isArray())
        Fail(v, "\"timeline\" must be an array");
    for (const Node& step : v.Items()) {
        if (!step.value.isObject())
            Fail(step, "a timeline step must be an object {\"at\": seconds, \"do\": command}");
        OnlyMembers(step, {"at", "do"}, "a timeline step");
        const Node at = Need(step, "at", "a timeline step");
        const double seconds = at.value.toDouble();
        if (!at.value.isDouble() || seconds < 0 || seconds > 86400)
            Fail(at, "\"at\" must be seconds from the start, 0..86400");
        const Node what = Need(step, "do", "a timeline step");
        std::vector<Node> commands;
        // "do" may be one command or an array of them. Any other kind, or an empty array, leaves
        // commands empty and fails.
        if (what.value.isString())
            commands.push_back(what);
        else if (what.value.isArray())
            commands = what.Items();
        if (commands.empty())
            Fail(what, "\"do\" must be a command or an array of commands");
        for (const Node& c : commands) {
            if (!c.value.isString())
                Fail(c, "a command must be text");
            // Seconds become whole milliseconds: 2.5 gives 2500.
            TimedChange change{static_cast<int64_t>(std::llround(seconds * 1000)),
                               Command(c, c.Text())};
            using K = ControlCommand::Kind;
            const K kind = change.command.kind;
            if (kind != K::State && kind != K::Loop && kind != K::Event && kind != K::Fault)
                Fail(c, "\"" + c.Text() + "\" cannot be timed (state, loop, event, fault can)");
            // Relies on ParseScenario reading the devices before the timeline, so "present" is
            // already set.
            if ((kind == K::State || kind == K::Loop) && !s.devices[change.command.device].present)
                Fail(c, "device " + std::to_string(change.command.device) + " is not on the bus");
            s.timeline.push_back(change);
        }
    }
    // A stable sort keeps the file order for equal times, so the commands of one "do" array run in
    // the order given.
    std::stable_sort(s.timeline.begin(), s.timeline.end(),
                     [](const TimedChange& a, const TimedChange& b) { return a.atMs < b.atMs; });
}

} // namespace

// Copies the devices, events and faults. The timeline and repeat are not part of it.
void Scenario::ApplyTo(SimController& controller) const {
    controller.Devices = devices;
    controller.Events = events;
    controller.Faults = faults;
}

Scenario ParseScenario(std::string_view text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    // A syntax error carries its line and an empty place.
    if (error.error != QJsonParseError::NoError)
        throw ScenarioError(LineAt(text, error.offset), {}, error.errorString().toStdString());
    // A document that is not an object becomes an undefined root, so Fail reports it with the
    // empty place of the document.
    const Node root{document.isObject() ? QJsonValue(document.object()) : QJsonValue(), {}};
    if (!document.isObject())
        Fail(root, "a scenario must be a JSON object");
    OnlyMembers(root, {"name", "description", "devices", "events", "faults", "timeline", "repeat"},
                "the scenario");
    Scenario s;
    const Node devices = Need(root, "devices", "the scenario");
    if (!devices.value.isArray())
        Fail(devices, "\"devices\" must be an array");
    for (const Node& d : devices.Items())
        ReadDevice(d, s);
    if (root.Has("events")) {
        const Node events = root.Member("events");
        if (!events.value.isArray())
            Fail(events, "\"events\" must be an array of hex texts");
        for (const Node& e : events.Items()) {
            Bytes data = ByteList(e, "an event");
            if (data.size() > 250)
                Fail(e, "an event longer than 250 bytes");
            s.events.push_back(std::move(data));
        }
    }
    if (root.Has("faults")) {
        const Node faults = root.Member("faults");
        if (!faults.value.isArray())
            Fail(faults, "\"faults\" must be an array like [\"drop 10\", \"noise on\"]");
        // Each fault text is run as a "fault ..." command on a throwaway controller, using the
        // same code as live commands. Only its resulting Faults are kept.
        SimController scratch;
        for (const Node& f : faults.Items()) {
            if (!f.value.isString())
                Fail(f, "a fault must be text like \"drop 10\"");
            scratch.Execute(Command(f, "fault " + f.Text()));
        }
        s.faults = scratch.Faults;
    }
    if (root.Has("timeline"))
        ReadTimeline(root.Member("timeline"), s);
    if (root.Has("repeat")) {
        const Node repeat = root.Member("repeat");
        const double seconds = repeat.value.toDouble();
        if (!repeat.value.isDouble() || seconds <= 0 || seconds > 86400)
            Fail(repeat, "\"repeat\" must be seconds, more than 0");
        s.repeatMs = std::llround(seconds * 1000);
        // The timeline is already sorted, so its back holds the latest time. That time must come
        // strictly before repeat.
        if (!s.timeline.empty() && s.timeline.back().atMs >= s.repeatMs)
            Fail(repeat, "\"repeat\" must be longer than the last \"at\" of the timeline");
    }
    return s;
}

Scenario LoadScenarioFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": cannot read the scenario: " + std::strerror(errno));
    std::ostringstream text;
    // Reads the whole file into memory before parsing.
    text << in.rdbuf();
    try {
        return ParseScenario(text.str());
    } catch (const ScenarioError& e) {
        // The line is tried first, then the place, then neither, matching the three forms in the
        // header.
        if (e.Line > 0)
            throw std::runtime_error(path + ":" + std::to_string(e.Line) + ": " + e.what());
        if (!e.Place.empty())
            throw std::runtime_error(path + ": " + e.Place + ": " + e.what());
        throw std::runtime_error(path + ": " + e.what());
    }
}

} // namespace velunor::sim
