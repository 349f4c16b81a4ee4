/*
 * Plays the controller on the bus. HandleRequest takes one unescaped request frame. Respond checks
 * the frame and hands its command and data to Answer, which acts on Devices, Events and keys and
 * builds the reply. Respond then applies the active FaultSettings and escapes the reply into the
 * bytes for the line. Events form a queue: a poll or an acknowledgement sends the front event, and
 * only an acknowledgement that comes right after that event removes it, tracked by eventDelivered.
 * Execute applies state, loop, event, fault and dump commands, and DumpJson writes one device as a
 * one-line JSON object.
 */
#include "SimController.h"

#include "bus/Commands.h"
#include "bus/FrameCodec.h"
#include "bus/RecordFields.h"

#include <algorithm>

namespace velunor::sim {

namespace {

// Two nibbles fit in a byte, so the nibble area of a record takes MaxDevice / 2 bytes. Device
// records use the same size for their loop nibbles.
constexpr uint8_t NibbleBytes = MaxDevice / 2; // one nibble per device or loop
// Largest data part a frame can carry: the length byte L = 5 + data must fit in one byte.
constexpr std::size_t MaxReplyData = 250;
// Nibble positions of a record counted within its data part (the frame's header is five bytes).
constexpr uint8_t DataRecordBase = RecordBase - 5;

// The dump quotes only digits, hex and fixed words: nothing to escape.
std::string JsonQuote(const std::string& s) {
    return '"' + s + '"';
}

// ToHex output with its spaces removed, so the dump shows memory and key codes as one unbroken hex
// string.
std::string Hex(const Bytes& b) {
    std::string s = ToHex(b);
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// An unescaped reply to the PC with its checksum.
Bytes Reply(uint8_t command, const Bytes& data) {
    return BuildFrame(PcAddress, ControllerAddress, command, data);
}

} // namespace

// The seed fixes every random draw (drop, corrupt, noise), so a run with the same seed and the
// same requests repeats its faults.
SimController::SimController(uint32_t seed) : random(seed) {}

// The Poll command with no data: the answer when there is nothing else to say.
Bytes SimController::PlainReply() {
    return Reply(cmd::Poll, {});
}

// Four header bytes, then a zeroed nibble area. Device n's nibble holds its state's low four bits,
// or AbsentState when the slot is not present.
Bytes SimController::ControllerRecord() const {
    Bytes data = MakeBytes({0, 0, ControllerType, MaxDevice});
    data += FillString(0x00, NibbleBytes);
    for (int n = 1; n <= MaxDevice; ++n) {
        const SimDevice& d = Devices[n];
        SetNibble(static_cast<uint8_t>(n), d.present ? (d.state & 0x0F) : AbsentState, data,
                  DataRecordBase);
    }
    return Reply(cmd::StateRecordReply, data);
}

// The same layout as the controller record, with one nibble per loop taken from
// loopStates[1..MaxLoop].
Bytes SimController::DeviceRecord(int device) const {
    const SimDevice& d = Devices[device];
    Bytes data = MakeBytes({0, device, d.type, d.LoopCount()});
    data += FillString(0x00, NibbleBytes);
    for (int k = 1; k <= MaxLoop; ++k)
        SetNibble(static_cast<uint8_t>(k), d.loopStates[k] & 0x0F, data, DataRecordBase);
    return Reply(cmd::StateRecordReply, data);
}

// Guards every Devices index that comes from request data: 0, a number above MaxDevice and an
// absent slot all give null.
SimDevice* SimController::Present(uint8_t device) {
    if (device < 1 || device > MaxDevice || !Devices[device].present)
        return nullptr;
    return &Devices[device];
}

// 0 or less is never, 100 or more is always, and anything between is compared with a draw of
// 0..99. For example, 30 is true for draws 0..29, 30 times in 100.
bool SimController::Chance(int percent) {
    if (percent <= 0)
        return false;
    if (percent >= 100)
        return true;
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
}

// Sends the front event without removing it. The removal waits for the acknowledgement that Answer
// sees next.
Bytes SimController::NextEventOrPlain() {
    if (Events.empty())
        return PlainReply();
    eventDelivered = true;
    return Reply(cmd::EventMessage, Events.front());
}

// nullopt means the controller stays silent for this request.
std::optional<Bytes> SimController::Answer(uint8_t command, const Bytes& data) {
    // A missing byte reads as -1, so it never matches a device number, 0 or mutedDevice.
    auto at = [&](std::size_t i) -> int { return i < data.size() ? ByteAt(data, i) : -1; };
    // An acknowledgement answers the last reply only: an event that went out before a record
    // (its acknowledgement lost) must not be taken as delivered by the record's.
    const bool eventAcknowledged = command == cmd::Acknowledge && eventDelivered;
    eventDelivered = false;
    // A device the controller lists but cannot reach: whatever names it goes unanswered.
    const bool forDevice = command != cmd::Poll && command != cmd::Acknowledge;
    if (forDevice && Faults.mutedDevice > 0 && at(0) == Faults.mutedDevice)
        return std::nullopt;
    switch (command) {
    case cmd::Poll:
        return NextEventOrPlain();
    // Pops the front event only when the reply just before was that event, then sends the next
    // event or a plain reply. With quietAck on and the queue empty, nothing is sent.
    case cmd::Acknowledge:
        if (eventAcknowledged && !Events.empty())
            Events.pop_front();
        if (Faults.quietAck && Events.empty())
            return std::nullopt;
        return NextEventOrPlain();
    // Device 0 asks for the controller's own record. An absent device gets no reply.
    case cmd::RequestState: {
        if (data.empty())
            return std::nullopt;
        if (at(0) == 0)
            return ControllerRecord();
        if (!Present(ByteAt(data, 0)))
            return std::nullopt;
        return DeviceRecord(ByteAt(data, 0));
    }
    case cmd::ReadConfig: {
        // Data is device, count, address. A read at dropReadAddress goes unanswered.
        if (data.size() < 3 || !Present(ByteAt(data, 0)) ||
            ByteAt(data, 2) == Faults.dropReadAddress)
            return std::nullopt;
        const SimDevice& d = Devices[ByteAt(data, 0)];
        const std::size_t address = ByteAt(data, 2);
        // A read past the end of memory returns what there is.
        const std::size_t count = std::min(
            {static_cast<std::size_t>(ByteAt(data, 1)), MemorySize - address, MaxReplyData - 3});
        int named = at(0);
        // The reply names the next device, wrapping from MaxDevice to 1: a read for device 3
        // answers as device 4.
        if (Faults.wrongDeviceNext > 0) {
            --Faults.wrongDeviceNext;
            named = named % MaxDevice + 1;
        }
        Bytes reply = MakeBytes({named, static_cast<int>(count), static_cast<int>(address)});
        for (std::size_t i = 0; i < count; ++i)
            reply.push_back(static_cast<char>(d.memory[address + i]));
        return Reply(cmd::ReadConfig, reply);
    }
    case cmd::WriteConfig: {
        SimDevice* d = data.size() >= 3 ? Present(ByteAt(data, 0)) : nullptr;
        if (!d)
            return std::nullopt;
        const std::size_t address = ByteAt(data, 2);
        // Only the bytes that came, and never past the end of memory.
        const std::size_t count = std::min(
            {static_cast<std::size_t>(ByteAt(data, 1)), data.size() - 3, MemorySize - address});
        // ignoreWrites skips every byte and stuckAddress keeps its one byte. The reply is still a
        // plain one in both cases, so the PC sees success.
        for (std::size_t i = 0; i < count && !Faults.ignoreWrites; ++i)
            if (static_cast<int>(address + i) != Faults.stuckAddress)
                d->memory[address + i] = ByteAt(data, 3 + i);
        return PlainReply();
    }
    case cmd::AddSecurityKey:
    // Data is device, channel and either nothing or six code bytes; substr(2) takes the code,
    // which is empty for the two-byte form. A channel that already holds MaxKeysPerChannel keys
    // keeps its list, yet the reply is still plain.
    case cmd::AddAccessKey: {
        SimDevice* d = data.size() >= 2 ? Present(ByteAt(data, 0)) : nullptr;
        if (!d || (data.size() != 2 && data.size() != 8))
            return std::nullopt;
        auto& list = d->keys[ByteAt(data, 1)];
        if (list.size() < MaxKeysPerChannel)
            list.push_back({command == cmd::AddSecurityKey ? KeyKind::Security : KeyKind::Access,
                            data.substr(2)});
        return PlainReply();
    }
    case cmd::ClearKeys: {
        SimDevice* d = data.size() >= 2 ? Present(ByteAt(data, 0)) : nullptr;
        if (!d)
            return std::nullopt;
        // Removes every key of the channel. A channel that has no keys is not an error.
        d->keys.erase(ByteAt(data, 1));
        return PlainReply();
    }
    case cmd::SetRelayTime: {
        SimDevice* d = data.size() >= 2 ? Present(ByteAt(data, 0)) : nullptr;
        if (!d)
            return std::nullopt;
        d->relayTime = ByteAt(data, 1);
        return PlainReply();
    }
    // A command not handled above still gets a plain reply.
    default:
        return PlainReply();
    }
}

// With coalesce on, a reply is held back and sent together with the reply to the next request.
// Once a reply is held, the next request releases it even if coalesce has been switched off since.
// While silent is on, the held reply stays held.
std::optional<Transmission> SimController::HandleRequest(const Bytes& frame) {
    std::optional<Transmission> t = Respond(frame);
    if (!held) {
        if (!Faults.coalesce || !t)
            return t;
        held = std::move(t);
        return std::nullopt;
    }
    // The held reply leaves now, with this one if there is one.
    if (Faults.silent)
        return std::nullopt;
    Transmission out = std::move(*held);
    held.reset();
    if (t) {
        // Frames and line bytes are joined in order, and the fault names are merged before
        // "coalesce" is added.
        out.frame += t->frame;
        out.line += t->line;
        if (!t->fault.empty())
            out.fault += (out.fault.empty() ? "" : ",") + t->fault;
    }
    out.fault += out.fault.empty() ? "coalesce" : ",coalesce";
    return out;
}

std::optional<Transmission> SimController::Respond(const Bytes& frame) {
    // A controller cut off from the line hears nothing and changes nothing.
    if (Faults.silent)
        return std::nullopt;
    // A request needs at least six bytes, a start byte, L of at least 5, a valid checksum and the
    // controller as destination. Data runs from offset 5 up to L - 1: with L = 8 that is the three
    // bytes at 5..7.
    if (frame.size() < 6 || ByteAt(frame, 0) != StartByte || ByteAt(frame, 1) < 5 ||
        !FrameIsValid(frame) || ByteAt(frame, 2) != cmd::ControllerAddress)
        return std::nullopt;
    const std::size_t length = ByteAt(frame, 1);
    const uint8_t command = ByteAt(frame, 4);
    // Answer runs before any fault, so the request takes effect even when its reply is replaced or
    // lost.
    auto reply = Answer(command, frame.substr(5, length - 5));

    Transmission t;
    std::string faults;
    auto note = [&](const char* name) {
        faults += faults.empty() ? name : std::string(",") + name;
    };
    // A controller whose queue never empties: whatever was asked, an event comes back. The
    // request itself still takes effect; the queued events are not touched.
    if (Faults.flood || Faults.floodNext > 0) {
        if (!Faults.flood)
            --Faults.floodNext;
        // Cleared so that the acknowledgement to a flood event does not pop the real queue.
        eventDelivered = false;
        reply = Reply(cmd::EventMessage, MakeBytes({0xF1, 0x00}));
        note("flood");
    }
    if (!reply)
        return std::nullopt;
    // A lost reply is lost after the request took effect; a delivered event stays queued
    // because no acknowledgement will come for it.
    if (Chance(Faults.dropPercent))
        return std::nullopt;
    // EncodeFrame recomputes the checksum, so the frame stays valid but is addressed to the
    // controller.
    if (Faults.wrongDest) {
        (*reply)[2] = static_cast<char>(ControllerAddress);
        EncodeFrame(*reply); // its checksum over the changed address
        note("wrongdest");
    }
    const bool corruptNext = Faults.corruptNext > 0;
    if (corruptNext)
        --Faults.corruptNext;
    // The byte at offset L is the last byte of the frame. XOR with 0x5A always changes it, so its
    // checksum no longer matches. This runs after wrongdest, so the recomputed checksum cannot
    // undo the corruption.
    if (corruptNext || Chance(Faults.corruptPercent)) {
        const std::size_t l = ByteAt(*reply, 1);
        (*reply)[l] = static_cast<char>(ByteAt(*reply, l) ^ 0x5A);
        note("corrupt");
    }
    // Escaping comes after every change to the frame; t.frame keeps the unescaped form.
    t.line = EscapeFrame(*reply);
    t.frame = *reply;
    if (Faults.noise) {
        // Bytes that are neither a start nor an escape, so the frame after them stays whole.
        Bytes noise;
        // One to four bytes are drawn from 0..253. A draw at or above StartByte moves up by two,
        // skipping StartByte and the value after it: 0xAA becomes 0xAC, and 253 becomes 255.
        const int n = std::uniform_int_distribution<int>(1, 4)(random);
        for (int i = 0; i < n; ++i) {
            int b = std::uniform_int_distribution<int>(0, 253)(random);
            if (b >= StartByte)
                b += 2;
            noise.push_back(static_cast<char>(b));
        }
        // The noise goes onto the line bytes only; t.frame stays clean.
        t.line = noise + t.line;
        note("noise");
    }
    if (Faults.late) {
        t.delayMs = Faults.lateMs;
        note("late");
    }
    // The line is cut at its middle: 10 bytes go out as 5 and 5, with gapMs between them.
    if (Faults.split && t.line.size() > 1) {
        t.splitAt = t.line.size() / 2;
        t.gapMs = Faults.splitGapMs;
        note("split");
    }
    // The fault names are listed in the order they were applied.
    t.fault = faults;
    return t;
}

// Only state, loop and dump name a device that must be present.
std::string SimController::Check(const ControlCommand& c) const {
    using K = ControlCommand::Kind;
    if ((c.kind == K::State || c.kind == K::Loop || c.kind == K::Dump) &&
        (c.device < 1 || c.device > MaxDevice || !Devices[c.device].present))
        return "device " + std::to_string(c.device) + " is not on the bus";
    return {};
}

// Returns "ok", an "error: ..." text, or the dump's JSON.
std::string SimController::Execute(const ControlCommand& c) {
    using K = ControlCommand::Kind;
    if (const std::string why = Check(c); !why.empty())
        return "error: " + why;
    switch (c.kind) {
    case K::State:
        Devices[c.device].state = static_cast<uint8_t>(c.value);
        return "ok";
    case K::Loop:
        Devices[c.device].loopStates[c.loop] = static_cast<uint8_t>(c.value);
        return "ok";
    case K::Event:
        Events.push_back(c.data);
        return "ok";
    case K::Fault:
        // "clear" resets every fault setting, counters included.
        if (c.fault == "clear")
            Faults = FaultSettings{};
        else if (c.fault == "silent")
            Faults.silent = c.on;
        else if (c.fault == "drop")
            Faults.dropPercent = c.value;
        else if (c.fault == "corrupt")
            Faults.corruptPercent = c.value;
        else if (c.fault == "noise")
            Faults.noise = c.on;
        else if (c.fault == "wrongdest")
            Faults.wrongDest = c.on;
        else if (c.fault == "split") {
            Faults.split = c.on;
            // A value below 0 keeps the previous gap or delay, so switching the fault on without a
            // number reuses it.
            if (c.value >= 0)
                Faults.splitGapMs = c.value;
        } else if (c.fault == "late") {
            Faults.late = c.on;
            if (c.value >= 0)
                Faults.lateMs = c.value;
        } else if (c.fault == "flood")
            Faults.flood = c.on;
        else if (c.fault == "ignore-writes")
            Faults.ignoreWrites = c.on;
        else if (c.fault == "drop-read")
            Faults.dropReadAddress = c.value;
        else if (c.fault == "mute")
            Faults.mutedDevice = c.value;
        else if (c.fault == "stuck")
            Faults.stuckAddress = c.value;
        else if (c.fault == "corrupt-next")
            Faults.corruptNext = c.value;
        else if (c.fault == "wrong-device")
            Faults.wrongDeviceNext = c.value;
        else if (c.fault == "flood-next")
            Faults.floodNext = c.value;
        else if (c.fault == "quiet-ack")
            Faults.quietAck = c.on;
        else if (c.fault == "coalesce")
            Faults.coalesce = c.on;
        else
            return "error: unknown fault '" + c.fault + "'";
        return "ok";
    case K::Dump:
        return DumpJson(c.device);
    default:
        return "error: not a simulator command";
    }
}

// The device number is not checked here; the Dump path in Execute reaches this only after Check
// has found the device present.
std::string SimController::DumpJson(int device) const {
    const SimDevice& d = Devices[device];
    std::string s = "{\"device\":" + std::to_string(device) +
                    ",\"type\":" + std::to_string(d.type) +
                    ",\"loops\":" + std::to_string(d.LoopCount()) +
                    ",\"state\":" + std::to_string(d.state) + ",\"loop_states\":[";
    for (int k = 1; k <= MaxDevice; ++k) {
        if (k > 1)
            s += ',';
        s += std::to_string(d.loopStates[k]);
    }
    // The whole memory is written as one hex string.
    s += "],\"memory\":\"" + Hex(Bytes(d.memory.begin(), d.memory.end())) + "\",\"keys\":{";
    std::string security, access;
    bool first = true;
    // Keys appear three times: "keys" gives each channel's [kind, code] pairs in the order they
    // were added, while "security" and "access" split the codes by kind. A channel with no key of
    // one kind shows an empty array there.
    for (const auto& [channel, list] : d.keys) {
        const std::string name = JsonQuote(std::to_string(channel));
        s += (first ? "" : ",") + name + ":[";
        std::string sec, acc;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const bool isSecurity = list[i].kind == KeyKind::Security;
            const std::string code = JsonQuote(Hex(list[i].code));
            s +=
                (i ? ",[" : "[") + JsonQuote(isSecurity ? "security" : "access") + "," + code + "]";
            std::string& mine = isSecurity ? sec : acc;
            mine += (mine.empty() ? "" : ",") + code;
        }
        s += "]";
        security += (first ? "" : ",") + name + ":[" + sec + "]";
        access += (first ? "" : ",") + name + ":[" + acc + "]";
        first = false;
    }
    // relay_time is null while unset, and events_queued counts the events not yet acknowledged.
    s += "},\"security\":{" + security + "},\"access\":{" + access +
         "},\"relay_time\":" + (d.relayTime ? std::to_string(*d.relayTime) : std::string("null")) +
         ",\"events_queued\":" + std::to_string(Events.size()) + "}";
    return s;
}

} // namespace velunor::sim
