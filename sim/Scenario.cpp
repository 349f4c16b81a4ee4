#include "Scenario.h"

#include "Json.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velunor::sim {

namespace {

[[noreturn]] void Fail(const JsonValue& at, const std::string& text) {
    throw SimError(at.line, text);
}

void OnlyMembers(const JsonValue& v, std::initializer_list<std::string_view> allowed,
                 const std::string& what) {
    for (const auto& [name, value] : v.members)
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
            Fail(value, "unknown member \"" + name + "\" in " + what);
}

int Integer(const JsonValue& v, int low, int high, const std::string& what) {
    if (!v.IsNumber() || v.number != std::floor(v.number) || v.number < low || v.number > high)
        Fail(v,
             what + " must be a whole number " + std::to_string(low) + ".." + std::to_string(high));
    return static_cast<int>(v.number);
}

const JsonValue& Need(const JsonValue& object, std::string_view key, const std::string& what) {
    const JsonValue* v = object.Find(key);
    if (!v)
        Fail(object, what + " needs \"" + std::string(key) + "\"");
    return *v;
}

Bytes ByteList(const JsonValue& v, const std::string& what) {
    Bytes out;
    if (v.IsString()) {
        if (!ParseHexBytes(v.text, out))
            Fail(v, what + " must be hex bytes like \"01 0A FF\"");
        return out;
    }
    if (!v.IsArray())
        Fail(v, what + " must be hex text or an array of bytes");
    for (const auto& item : v.items)
        out.push_back(static_cast<char>(Integer(item, 0, 255, what + " byte")));
    return out;
}

int Address(const JsonValue& where, const std::string& name) {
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

ControlCommand Command(const JsonValue& v, const std::string& text) {
    std::string why;
    auto c = ParseControl(text, why);
    if (!c)
        Fail(v, "bad command \"" + text + "\": " + why);
    return *c;
}

void ReadDevice(const JsonValue& v, Scenario& s) {
    if (!v.IsObject())
        Fail(v, "a device must be an object");
    OnlyMembers(v,
                {"number", "type", "loops", "state", "loop_states", "memory", "relay_time", "name"},
                "a device");
    const int number = Integer(Need(v, "number", "a device"), 1, MaxDevice, "\"number\"");
    SimDevice& d = s.devices[number];
    if (d.present)
        Fail(v, "device " + std::to_string(number) + " is listed twice");
    d.present = true;
    if (const JsonValue* t = v.Find("type"))
        d.type = static_cast<uint8_t>(Integer(*t, 0, 1, "\"type\""));
    const int loops = Integer(Need(v, "loops", "a device"), 0, MaxDevice, "\"loops\"");
    if (const JsonValue* st = v.Find("state"))
        d.state = static_cast<uint8_t>(Integer(*st, 0, 15, "\"state\""));
    if (const JsonValue* ls = v.Find("loop_states")) {
        if (ls->IsArray()) {
            if (ls->items.size() > MaxDevice)
                Fail(*ls, "\"loop_states\" has more than 30 entries");
            for (std::size_t k = 0; k < ls->items.size(); ++k)
                d.loopStates[k + 1] =
                    static_cast<uint8_t>(Integer(ls->items[k], 0, 15, "a loop state"));
        } else if (ls->IsObject()) {
            for (const auto& [name, value] : ls->members) {
                int loop = 0;
                try {
                    std::size_t used = 0;
                    loop = std::stoi(name, &used);
                    if (used != name.size())
                        loop = 0;
                } catch (...) {
                }
                if (loop < 1 || loop > MaxDevice)
                    Fail(value, "loop \"" + name + "\" must be 1..30");
                d.loopStates[loop] = static_cast<uint8_t>(Integer(value, 0, 15, "a loop state"));
            }
        } else {
            Fail(*ls, "\"loop_states\" must be an array or an object of loop: state");
        }
    }
    if (const JsonValue* mem = v.Find("memory")) {
        if (!mem->IsObject())
            Fail(*mem, "\"memory\" must be an object of address: bytes");
        for (const auto& [name, value] : mem->members) {
            const int address = Address(value, name);
            const Bytes bytes = ByteList(value, "memory at " + name);
            if (address + bytes.size() > MemorySize)
                Fail(value, "memory at " + name + " runs past the end of the 256 bytes");
            if (address <= VariantAddress && VariantAddress < address + bytes.size() &&
                ByteAt(bytes, VariantAddress - address) != loops)
                Fail(value, "the variant byte at 0x15 must equal \"loops\" (" +
                                std::to_string(loops) + ")");
            std::copy(bytes.begin(), bytes.end(), d.memory.begin() + address);
        }
    }
    d.memory[VariantAddress] = static_cast<uint8_t>(loops);
    if (const JsonValue* rt = v.Find("relay_time"))
        d.relayTime = static_cast<uint8_t>(Integer(*rt, 1, 2, "\"relay_time\""));
}

void ReadTimeline(const JsonValue& v, Scenario& s) {
    if (!v.IsArray())
        Fail(v, "\"timeline\" must be an array");
    for (const auto& step : v.items) {
        if (!step.IsObject())
            Fail(step, "a timeline step must be an object {\"at\": seconds, \"do\": command}");
        OnlyMembers(step, {"at", "do"}, "a timeline step");
        const JsonValue& at = Need(step, "at", "a timeline step");
        if (!at.IsNumber() || at.number < 0 || at.number > 86400)
            Fail(at, "\"at\" must be seconds from the start, 0..86400");
        const JsonValue& what = Need(step, "do", "a timeline step");
        std::vector<const JsonValue*> commands;
        if (what.IsString())
            commands.push_back(&what);
        else if (what.IsArray())
            for (const auto& item : what.items)
                commands.push_back(&item);
        if (commands.empty())
            Fail(what, "\"do\" must be a command or an array of commands");
        for (const JsonValue* c : commands) {
            if (!c->IsString())
                Fail(*c, "a command must be text");
            TimedChange change{static_cast<int64_t>(std::llround(at.number * 1000)),
                               Command(*c, c->text), c->line};
            using K = ControlCommand::Kind;
            const K kind = change.command.kind;
            if (kind != K::State && kind != K::Loop && kind != K::Event && kind != K::Fault)
                Fail(*c, "\"" + c->text + "\" cannot be timed (state, loop, event, fault can)");
            if ((kind == K::State || kind == K::Loop) && !s.devices[change.command.device].present)
                Fail(*c, "device " + std::to_string(change.command.device) + " is not on the bus");
            s.timeline.push_back(change);
        }
    }
    std::stable_sort(s.timeline.begin(), s.timeline.end(),
                     [](const TimedChange& a, const TimedChange& b) { return a.atMs < b.atMs; });
}

} // namespace

void Scenario::ApplyTo(SimController& controller) const {
    controller.Devices = devices;
    controller.Events = events;
    controller.Faults = faults;
}

Scenario ParseScenario(std::string_view text) {
    const JsonValue root = ParseJson(text);
    if (!root.IsObject())
        Fail(root, "a scenario must be a JSON object");
    OnlyMembers(root, {"name", "description", "devices", "events", "faults", "timeline", "repeat"},
                "the scenario");
    Scenario s;
    const JsonValue& devices = Need(root, "devices", "the scenario");
    if (!devices.IsArray())
        Fail(devices, "\"devices\" must be an array");
    for (const auto& d : devices.items)
        ReadDevice(d, s);
    if (const JsonValue* events = root.Find("events")) {
        if (!events->IsArray())
            Fail(*events, "\"events\" must be an array of hex texts");
        for (const auto& e : events->items) {
            Bytes data = ByteList(e, "an event");
            if (data.size() > 250)
                Fail(e, "an event longer than 250 bytes");
            s.events.push_back(std::move(data));
        }
    }
    if (const JsonValue* faults = root.Find("faults")) {
        if (!faults->IsArray())
            Fail(*faults, "\"faults\" must be an array like [\"drop 10\", \"noise on\"]");
        SimController scratch;
        for (const auto& f : faults->items) {
            if (!f.IsString())
                Fail(f, "a fault must be text like \"drop 10\"");
            const ControlCommand c = Command(f, "fault " + f.text);
            scratch.Execute(c);
        }
        s.faults = scratch.Faults;
    }
    if (const JsonValue* timeline = root.Find("timeline"))
        ReadTimeline(*timeline, s);
    if (const JsonValue* repeat = root.Find("repeat")) {
        if (!repeat->IsNumber() || repeat->number <= 0 || repeat->number > 86400)
            Fail(*repeat, "\"repeat\" must be seconds, more than 0");
        s.repeatMs = std::llround(repeat->number * 1000);
        if (!s.timeline.empty() && s.timeline.back().atMs >= s.repeatMs)
            Fail(*repeat, "\"repeat\" must be longer than the last \"at\" of the timeline");
    }
    return s;
}

Scenario LoadScenarioFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": cannot read the scenario: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return ParseScenario(text.str());
    } catch (const SimError& e) {
        throw std::runtime_error(path + ":" + std::to_string(e.Line) + ": " + e.what());
    }
}

} // namespace velunor::sim
