/*
 * Runs seeded schedules of random faults against the bus core in virtual time and reports what
 * broke. EditorSchedule drives a DeviceEditor through a BusEngine whose line is a WatchedLine over
 * a SimController: the line's write and read hooks check each request and reply as they pass, the
 * schedule itself serves the engine as panel, error sink and configuration observer, and
 * CheckMemory checks device memory after each step. RunRestoreSchedule restores and then backs up
 * one device through Transfer, drawing new faults as requests leave. Each draw comes from one
 * Random made from the seed.
 */
#pragma once
// Seeded schedules of the Qt-free core in virtual time. An operator works the device editor over
// the polling engine against the simulator's controller, while the line and the controller
// misbehave at random; or a restore of a device runs through the transfer engine under the same
// faults. After every step the schedule checks what the installer relies on. A schedule is a
// function of its seed alone, so a failure is replayed by its seed.
#include "bus/BusEngine.h"
#include "bus/Commands.h"
#include "bus/ConfigMemory.h"
#include "bus/DeviceConfig.h"
#include "bus/DeviceEditor.h"
#include "bus/FrameCodec.h"
#include "bus/ProgrammingFunctions.h"
#include "bus/RecordFields.h"
#include "bus/SerialPortException.h"
#include "bus/Transfer.h"
#include "bus/TransferJobs.h"
#include "sim/SimController.h"
#include "sim/SimLine.h"
#include "unit/FakeSeams.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velunor::chaos {

// Outcome of one schedule. The editor schedule takes no further steps once Violations is not
// empty, so its first violation is usually the cause.
struct Result {
    uint32_t Seed = 0;
    std::string Kind;                    // "editor" or "restore"
    std::vector<std::string> Replay;     // steps and faults, in order
    std::vector<std::string> Violations; // what broke, with the step it broke at
    // Free-text keys; the map's order makes Describe print them alphabetically.
    std::map<std::string, int> Counts;   // what the schedule went through, for the long run
    bool Clean() const { return Violations.empty(); }
    // Header, violations, counts, then the replay, one entry per line, indented by level.
    std::string Describe() const {
        std::string s = Kind + " schedule, seed " + std::to_string(Seed) + "\n";
        for (const std::string& v : Violations)
            s += "  BROKEN: " + v + "\n";
        for (const auto& [what, n] : Counts)
            s += "  " + what + ": " + std::to_string(n) + "\n";
        s += "  replay:\n";
        for (const std::string& step : Replay)
            s += "    " + step + "\n";
        return s;
    }
};

// The faults a step may bring.
enum class Fault : uint8_t {
    // The order must match FaultNames: ApplyFaults indexes the names by a fault's value, and
    // PickFaults turns a number drawn from 0 to the names' count minus one into a Fault.
    Drop,
    Corrupt,
    Coalesce,
    Split,
    Late,
    Flood,
    WritesNotKept,
    Mute,
    WrongDevice,
    HangUp,
    EventBurst,
};
// One name per Fault, in declaration order; the array's size also bounds PickFaults' draw.
inline constexpr std::array<const char*, 11> FaultNames = {
    "drop", "corrupt",      "coalesce", "split",      "late", "flood", "writes-not-kept",
    "mute", "wrong-device", "hang-up",  "event burst"};
// Whether a fault may cost a reply, or hold one back past its bound: a burst of queued events
// loses nothing, but the thread acknowledges every one of them before it asks anything else.
// The others must cost nothing.
inline bool Lossy(Fault f) {
    // Only Coalesce and WritesNotKept count as harmless; a step with any other fault excuses the
    // saves in progress (see Run).
    return f != Fault::Coalesce && f != Fault::WritesNotKept;
}

namespace detail {

// Longest escaped request allowed on the line; both schedules report any longer write.
inline constexpr std::size_t MaxRequestLine = 64;

// Each choice of a schedule goes through this one engine in one fixed order, so adding, removing
// or moving a draw makes every existing seed replay differently.
class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    // Both bounds are inclusive: Int(1, 3) gives 1, 2 or 3.
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
    // True for draws 0 to percent - 1: Chance(30) holds for 30 of the 100 values.
    bool Chance(int percent) { return Int(0, 99) < percent; }
    // from must not be empty, since the draw would run from 0 to -1.
    template <typename T> const T& Pick(const std::vector<T>& from) {
        return from[static_cast<std::size_t>(Int(0, static_cast<int>(from.size()) - 1))];
    }
    // A raw 32-bit draw, used for starting ticks and section masks.
    uint32_t Next() { return static_cast<uint32_t>(engine_()); }

private:
    std::mt19937 engine_;
};

inline std::string Hex(const Bytes& b) {
    return ToHex(b);
}

inline Bytes Memory(const sim::SimDevice& d, uint8_t address, std::size_t count) {
    // Copies count bytes from address; the range must lie within the device's memory.
    return Bytes(d.memory.begin() + address, d.memory.begin() + address + count);
}

// A device's memory as the schedule found it: random bytes, a variant the editor offers.
inline void Populate(sim::SimDevice& d, Random& random, uint8_t type) {
    // Every memory byte is made random first; the loop types at 0x3D + k (loops 1..30 at
    // 0x3E..0x5B) and the variant are then written over it.
    d.present = true;
    d.type = type;
    for (auto& byte : d.memory)
        byte = static_cast<uint8_t>(random.Int(0, 255));
    // Loop types mostly as installers set them, with a stray value now and then.
    for (int k = 1; k <= 30; ++k)
        d.memory[0x3D + k] = static_cast<uint8_t>(random.Chance(90) ? random.Int(0, 3) : 0xAA);
    // The variant is the loop count of one of the first six VariantTable entries, stored at the
    // simulator's variant address.
    const auto& variants = prog::VariantTable;
    d.memory[sim::VariantAddress] = variants[static_cast<std::size_t>(random.Int(0, 5))].LoopCount;
}

// Puts the faults of one step into the controller; returns their names.
inline std::string ApplyFaults(const std::vector<Fault>& faults, sim::SimController& sim,
                               Random& random, int panelDevice, int& hangAfterWrites) {
    // Writes into the controller's live settings; Run and the restore's hooks put the base
    // settings back, so one step's faults last only until then.
    sim::FaultSettings& f = sim.Faults;
    std::string names;
    for (Fault fault : faults) {
        std::string name = FaultNames[static_cast<std::size_t>(fault)];
        switch (fault) {
        case Fault::Drop:
            // Each parameter is drawn here and added to the name, so the replay shows the exact
            // values used.
            f.dropPercent = random.Int(20, 100);
            name += " " + std::to_string(f.dropPercent) + "%";
            break;
        case Fault::Corrupt:
            f.corruptNext = random.Int(1, 3);
            name += " " + std::to_string(f.corruptNext);
            break;
        case Fault::Coalesce:
            f.coalesce = true;
            break;
        case Fault::Split:
            f.split = true;
            f.splitGapMs = random.Int(10, 200);
            name += " " + std::to_string(f.splitGapMs) + " ms";
            break;
        case Fault::Late:
            f.late = true;
            f.lateMs = random.Int(60, 400);
            name += " " + std::to_string(f.lateMs) + " ms";
            break;
        case Fault::Flood:
            f.floodNext = random.Int(1, 6);
            name += " " + std::to_string(f.floodNext);
            break;
        case Fault::WritesNotKept:
            f.ignoreWrites = true;
            break;
        case Fault::Mute:
            f.mutedDevice = panelDevice;
            name += " " + std::to_string(panelDevice);
            break;
        case Fault::WrongDevice:
            f.wrongDeviceNext = random.Int(1, 2);
            break;
        case Fault::HangUp:
            // A hang-up sets nothing in the controller: the count goes back through
            // hangAfterWrites for the caller to give its WatchedLine.
            hangAfterWrites = random.Int(0, 6);
            name += " after " + std::to_string(hangAfterWrites) + " writes";
            break;
        case Fault::EventBurst: {
            const int n = random.Int(10, 40);
            // The events are queued into the controller at once, each of two bytes: 0x10..0x1F,
            // then 0..30.
            for (int e = 0; e < n; ++e)
                sim.Events.push_back(MakeBytes({0x10 + random.Int(0, 15), random.Int(0, 30)}));
            name += " of " + std::to_string(n);
            break;
        }
        }
        // Names are joined with ", ", e.g. "drop 40%, split 120 ms".
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

// Whether a read holds nothing but whole, undamaged frames for the PC.
inline bool WholeFrames(const Bytes& raw) {
    // Unescapes the read, then walks it frame by frame: each frame must begin with StartByte, ends
    // at at + L where L is its length byte, must be valid and must be addressed to the PC. E.g. L
    // = 6 at offset 0 spans bytes 0..6, and the next frame must begin at 7. Bytes left over after
    // the last whole frame make the result false; an empty read gives true.
    std::size_t n = 0;
    Bytes u = UnescapeBytes(raw, &n);
    u.resize(n);
    for (std::size_t at = 0; at < u.size();) {
        if (ByteAt(u, at) != StartByte || at + 1 >= u.size())
            return false;
        const std::size_t end = at + ByteAt(u, at + 1);
        if (end >= u.size() || !FrameIsValid(u.substr(at, end + 1 - at)) ||
            ByteAt(u, at + 2) != PcAddress)
            return false;
        at = end + 1;
    }
    return true;
}

// 45% of calls give no faults; otherwise one draw (70%) or two. A duplicate is kept once, and a
// drawn HangUp survives only when hangUps is set and then 30% of the time, so a call may return
// fewer faults than draws, or none.
inline std::vector<Fault> PickFaults(Random& random, bool hangUps) {
    std::vector<Fault> faults;
    if (random.Chance(45))
        return faults;
    const int n = random.Chance(70) ? 1 : 2;
    for (int i = 0; i < n; ++i) {
        auto f = static_cast<Fault>(random.Int(0, static_cast<int>(FaultNames.size()) - 1));
        if (f == Fault::HangUp && (!hangUps || random.Chance(70)))
            continue; // rarer: each one ends the polling thread
        if (std::find(faults.begin(), faults.end(), f) == faults.end())
            faults.push_back(f);
    }
    return faults;
}

// The simulator's line, watched: every request is handed to `onWrite` before it leaves, every
// read to `onRead`; it hangs up on demand.
class WatchedLine : public ILine {
public:
    // Both hooks get the unescaped frame and the escaped bytes. OnWrite runs before the request
    // reaches the simulator, so it may change the controller's faults for that very request.
    std::function<void(const Bytes& frame, const Bytes& line)> OnWrite;
    std::function<void(const Bytes& raw)> OnRead;
    // -1 never hangs up. A positive count drops by one per write; once it is 0, the next read
    // marks the line hung up, and every write and read after that throws. Setting 0 directly hangs
    // up at the next read.
    int HangAfterWrites = -1; // reads and writes fail once this many more requests went out

    WatchedLine(sim::SimController& controller, IClock& clock) : line_(controller, clock) {}

    void Write(const Bytes& bytes) override {
        if (hungUp_)
            throw SerialPortException(SerialPortException::WriteFailed, 5, "the line hung up");
        std::size_t n = 0;
        Bytes frame = UnescapeBytes(bytes, &n);
        frame.resize(n);
        if (OnWrite)
            OnWrite(frame, bytes);
        line_.Write(bytes);
        if (HangAfterWrites > 0)
            --HangAfterWrites;
    }
    Bytes Read(std::size_t maxBytes) override {
        if (HangAfterWrites == 0)
            hungUp_ = true;
        if (hungUp_)
            throw SerialPortException(SerialPortException::ReadFailed, 5, "the line hung up");
        // OnRead sees each read before the engine does.
        Bytes raw = line_.Read(maxBytes);
        if (OnRead)
            OnRead(raw);
        return raw;
    }

private:
    sim::SimLine line_;
    bool hungUp_ = false;
};

} // namespace detail

// ---- the operator at the device editor over the polling engine --------------------------------

class EditorSchedule : IConfigObserver, IDevicePanel, ILinkErrorSink {
public:
    // The simulator is seeded from the schedule's seed, so its own draws follow the seed without
    // sharing the schedule's sequence.
    explicit EditorSchedule(uint32_t seed, bool verbose = false)
        : random_(seed), sim_(seed ^ 0x9E3779B9u), verbose_(verbose) {
        result_.Seed = seed;
        result_.Kind = "editor";
    }

    // Sets the clock and table, populates the devices, records the bytes each range may hold,
    // fixes the base faults and starts polling. Each step then draws faults, acts, runs cycles,
    // restores the base faults and checks memory.
    Result Run() {
        // A random start between 100000 and 199999 ms.
        clock_.now = 100000 + random_.Next() % 100000;
        for (Bytes& entry : table_)
            entry = BlankRecord;
        // Entry 0 is 43 bytes of 0xFF; every device entry starts blank.
        table_[0] = Bytes(43, '\xFF');
        // Two to four devices of the editable kind and, sometimes, one of another kind.
        const int count = random_.Int(2, 4);
        // Draws until count distinct type-0 devices exist; a number already taken is simply drawn
        // again.
        while (static_cast<int>(devices_.size()) < count) {
            const auto d = static_cast<uint8_t>(random_.Int(1, MaxDevice));
            if (!sim_.Devices[d].present) {
                detail::Populate(sim_.Devices[d], random_, 0);
                devices_.push_back(d);
            }
        }
        // A taken number skips the type-1 device, so it appears in somewhat fewer than 30% of
        // schedules.
        if (random_.Chance(30)) {
            const auto d = static_cast<uint8_t>(random_.Int(1, MaxDevice));
            if (!sim_.Devices[d].present) {
                detail::Populate(sim_.Devices[d], random_, 1);
                devices_.push_back(d);
            }
        }
        // allowed_ starts with each range's current bytes; Attribute adds every payload written
        // later, and CheckMemory accepts nothing else.
        for (uint8_t d : devices_)
            for (const ConfigRange& r : ConfigRanges(d))
                allowed_[Key(r)].push_back(detail::Memory(sim_.Devices[d], r.Address, r.Count));
        // quietAck is part of base_, so it survives every step's reset.
        sim_.Faults.quietAck = random_.Chance(50);
        base_ = sim_.Faults;
        Note(std::string("controller ") + (base_.quietAck ? "silent" : "plain") +
             " after an acknowledgement; devices" + DeviceList());

        Start();
        const int steps = random_.Int(15, 40);
        for (step_ = 1; step_ <= steps && result_.Clean(); ++step_) {
            const std::vector<Fault> faults = detail::PickFaults(random_, true);
            // A lossy step excuses every save already recorded and sets a tail of two: the next
            // two steps without loss still excuse saves, and Link::Save excuses the new ones too.
            // E.g. lossy at step 5 keeps saves excused through step 7.
            lossy_ = std::any_of(faults.begin(), faults.end(), Lossy);
            if (lossy_)
                lossTail_ = 2;
            if (lossy_ || lossTail_ > 0)
                for (auto& [id, save] : saves_)
                    save.excused = true;
            int hangAfter = -1;
            const std::string faultText =
                detail::ApplyFaults(faults, sim_, random_, editor_.Device(), hangAfter);
            // A hang-up is armed only while a line exists; the count is still drawn, so the
            // sequence of draws stays the same.
            if (line_ && hangAfter >= 0)
                line_->HangAfterWrites = hangAfter;
            // Besides EventBurst, 15% of steps queue one to three events.
            if (random_.Chance(15))
                for (int e = random_.Int(1, 3); e > 0; --e)
                    sim_.Events.push_back(
                        MakeBytes({0x10 + random_.Int(0, 15), random_.Int(0, 30)}));
            const std::string faultNote = faultText.empty() ? "" : " | " + faultText;
            // Acting mid-exchange sets actAtWrite_, and Written calls Act(true) as that request
            // leaves. At least two cycles then run; if fewer requests leave, the act is dropped
            // when actAtWrite_ is reset.
            if (running_ && random_.Chance(30)) {
                // The operator acts while the thread is in the middle of an exchange.
                actAtWrite_ = random_.Int(1, 4);
                Note(std::to_string(step_) + ". during request " + std::to_string(actAtWrite_) +
                     faultNote);
            } else {
                Note(std::to_string(step_) + ". " + Act(false) + faultNote);
            }
            Cycles(random_.Int(actAtWrite_ ? 2 : 0, 6));
            actAtWrite_ = 0;
            // Faults last one step: the base settings return before memory is checked.
            sim_.Faults = base_;
            if (lossTail_ > 0 && !lossy_)
                --lossTail_;
            CheckMemory();
        }
        // The end: time enough for every save to end, then a stop.
        if (result_.Clean()) {
            Note("end: wait 6 s, stop");
            // Six seconds of cycles let every pending save reach its outcome; a stopped engine is
            // started again so StopWithin has one to stop.
            Wait(6000);
            if (!running_)
                Start();
            StopWithin();
            // inProgress_ not 0 means the editor still reported a save as going when polling
            // ended.
            if (!saves_.empty() && inProgress_ != 0)
                Violation("a save was still in progress at the end");
        }
        return result_;
    }

private:
    // The schedule's own account of one save, keyed by id in saves_. Attribute fills written and
    // payload as its request leaves, Follow fills told, and Judge compares them with device
    // memory.
    struct SaveRecord {
        uint32_t id = 0;
        uint8_t device = 0;
        uint8_t function = 0;
        Request send;
        // Present for relay and section saves; Attribute matches those by command and device, not
        // by exact bytes.
        std::optional<AssignmentInput> assignment;
        bool written = false;
        Bytes payload; // the data of the write that left (device, count, address, bytes)
        // Empty until Follow settles it: "confirmed" for an end without a notice, else the
        // notice's kind.
        std::string told;
        bool withdrawn = false;
        bool excused = false;  // a lossy fault struck while it was in progress
        bool answered = false; // a whole reply showing the bytes saved came in one read
    };

    // Whichever polling engine runs; the editor reaches it as the device panel does.
    class Link : public IDeviceLink {
    public:
        // EngineLink gets a getter, so it reaches whichever engine runs now, or null while polling
        // is stopped.
        explicit Link(EditorSchedule& s) : s_(s), engine_([&s] { return s.Engine(); }) {}
        bool Connected() const override { return engine_.Connected(); }
        bool Reaches(uint8_t device) const override { return engine_.Reaches(device); }
        void Read(const Request& read) override {
            // Updated before the hand-over, so Written can tell that a read or save came while a
            // reply waited for its acknowledgement.
            s_.handedDevice_ = ByteAt(read.Data, 0);
            ++s_.handOvers_;
            engine_.Read(read);
        }
        void Save(const SaveHandoff& save) override {
            s_.handedDevice_ = ByteAt(save.Send.Data, 0);
            ++s_.handOvers_;
            SaveRecord r;
            r.id = save.Id;
            r.device = ByteAt(save.Send.Data, 0);
            r.function = s_.editor_.Function();
            r.send = save.Send;
            r.assignment = save.Assignment;
            // A save made during a lossy step or its tail is excused from the start.
            r.excused = s_.lossy_ || s_.lossTail_ > 0;
            // Recorded before the engine gets it, so Attribute finds it whenever its request
            // leaves.
            s_.saves_[save.Id] = r;
            engine_.Save(save);
        }
        bool Withdraw(uint32_t saveId) override {
            // Only a save the engine gave up is marked; Attribute reports one that still leaves
            // afterwards.
            const bool taken = engine_.Withdraw(saveId);
            if (taken)
                s_.saves_[saveId].withdrawn = true;
            return taken;
        }

    private:
        EditorSchedule& s_;
        EngineLink engine_;
    };

    static uint32_t Key(const ConfigRange& r) {
        // Device, address and count, 8 bits each: device 3, address 0x3C, count 0x20 give
        // 0x033C20.
        return (uint32_t{r.Device} << 16) | (uint32_t{r.Address} << 8) | r.Count;
    }
    std::string DeviceList() const {
        std::string s;
        for (uint8_t d : devices_)
            s += " " + std::to_string(d) + (sim_.Devices[d].type ? " (type 1)" : "");
        return s;
    }
    void Note(const std::string& text) { result_.Replay.push_back(text); }
    void Violation(const std::string& text) {
        result_.Violations.push_back("step " + std::to_string(step_) + ": " + text);
    }
    // Null while stopped, which the Link's getter passes on.
    BusEngine* Engine() { return running_ ? engine_.get() : nullptr; }

    // The polling thread and its line -----------------------------------------------------------

    void Start() {
        // A new engine and a new line each time, so a hang-up or stop does not carry over; table_
        // and masks_ are shared, so what was read before remains.
        engine_ = std::make_unique<BusEngine>(clock_, ui_, table_, masks_);
        line_ = std::make_unique<detail::WatchedLine>(sim_, clock_);
        line_->OnWrite = [this](const Bytes& f, const Bytes& l) { Written(f, l); };
        line_->OnRead = [this](const Bytes& raw) { Read(raw); };
        engine_->SetLine(line_.get());
        engine_->SetDevicePanel(this);
        engine_->SetErrorSink(this);
        engine_->SetConfigObserver(this);
        running_ = true;
        // The new engine owes no acknowledgement for a reply the old one saw.
        ackDue_ = false;
    }

    // The thread has ended: the device panel closes, a save still waiting ends with what can
    // be known of it (its read-back will not come).
    void Ended(const std::string& why) {
        running_ = false;
        // The save in progress is excused, since its read-back cannot come; Follow then settles it
        // with the reason, and an end without a notice here is a violation.
        if (inProgress_ != 0)
            saves_[inProgress_].excused = true;
        editor_.LinkEnded();
        Follow(why.empty() ? "stopped" : "port error");
        ClosePanel();
    }

    void Cycles(int n) {
        // While stopped, each cycle lets 140 ms of virtual time pass so the editor's save timer
        // still runs. A hang-up's SerialPortException ends the thread; a stop must have come
        // within 1000 ms of its request.
        for (int i = 0; i < n && result_.Clean(); ++i) {
            if (!running_) {
                clock_.Sleep(140);
                Timer();
                continue;
            }
            try {
                engine_->RunCycle();
            } catch (const SerialPortException& e) {
                Ended(e.what());
                continue;
            }
            if (engine_->StopRequested()) {
                if (clock_.now - stopAt_ > 1000)
                    Violation("the engine took " + std::to_string(clock_.now - stopAt_) +
                              " ms to stop");
                Ended("");
                continue;
            }
            Timer();
        }
    }
    void Wait(uint32_t ms) {
        const uint32_t until = clock_.now + ms;
        // The signed difference keeps the loop right across a wrap of the tick: until 5 and now
        // 0xFFFFFFF0 still leave 21 ms.
        while (static_cast<int32_t>(until - clock_.now) > 0 && result_.Clean())
            Cycles(1);
    }
    // The device panel's save timer.
    void Timer() {
        // The editor is ticked only when its deadline is due; notices are collected either way.
        if (const std::optional<uint32_t> due = editor_.MsToDeadline(); due && *due == 0)
            editor_.Tick();
        Follow("");
    }
    // The stop is requested inside the write hook after 1 to 8 more requests, so it lands
    // mid-exchange, and stopAt_ records when.
    void StopWithin() {
        // Sometimes into a controller whose queue never empties.
        if (random_.Chance(25)) {
            sim_.Faults.flood = true;
            Note("      stop into a flood");
        }
        line_->OnWrite = [this, left = random_.Int(1, 8)](const Bytes& f, const Bytes& l) mutable {
            Written(f, l);
            if (--left == 0 && !engine_->StopRequested()) {
                stopAt_ = clock_.now;
                engine_->RequestStop();
            }
            // A thread that would never stop is cut off by a hang-up, once told.
            if (engine_->StopRequested() && clock_.now - stopAt_ > 1000 &&
                line_->HangAfterWrites != 0) {
                Violation("the engine still sends " + std::to_string(clock_.now - stopAt_) +
                          " ms after the stop");
                // Setting 0 makes the next read hang up, which ends the engine through the
                // exception path in Cycles.
                line_->HangAfterWrites = 0;
            }
        };
        // At most 200 cycles; Ended clears running_.
        for (int i = 0; i < 200 && running_ && result_.Clean(); ++i)
            Cycles(1);
        if (running_ && result_.Clean())
            Violation("the engine never stopped");
        // Only flood is restored; the step's other faults stay until Run's reset.
        sim_.Faults.flood = base_.flood;
    }

    // What the line sees --------------------------------------------------------------------------

    void Written(const Bytes& f, const Bytes& line) {
        // The bound applies to the escaped bytes as they go on the line.
        if (line.size() > detail::MaxRequestLine)
            Violation("a request of " + std::to_string(line.size()) +
                      " bytes on the line: " + detail::Hex(f));
        const uint8_t command = ByteAt(f, 4);
        if (verbose_)
            Note("      " + std::to_string(clock_.now) + " > " + detail::Hex(f));
        // A request the operator handed over while the thread waited for the reply goes in
        // place of the acknowledgement: the one case the protocol itself lets a reply go
        // unacknowledged (the controller then offers it again).
        if (ackDue_ && command != cmd::Acknowledge) {
            // handOvers_ unchanged since the previous request means nothing came that could take
            // the acknowledgement's place.
            if (handOvers_ == handOversAtWrite_)
                Violation("an accepted reply went unacknowledged: " + detail::Hex(ackFor_) +
                          ", then " + detail::Hex(f));
            else
                ++result_.Counts["acknowledgement given way to a hand-over"];
        }
        // Any request ends the wait; Read sets it again at the next reply that needs one.
        ackDue_ = false;
        handOversAtWrite_ = handOvers_;
        const uint8_t device = ByteAt(f, 5);
        switch (command) {
        case cmd::RequestState:
            // A state request of device 0 always passes; any other must name the device the engine
            // has selected.
            if (device != 0 && device != engine_->SelectedDevice.load())
                Violation("a state request of device " + std::to_string(device) +
                          " while the panel is on " + std::to_string(engine_->SelectedDevice));
            break;
        case cmd::ReadConfig:
            if (!OnPanel(device))
                Violation("a read of device " + std::to_string(device) + PanelText());
            break;
        case cmd::WriteConfig:
        case cmd::AddSecurityKey:
        case cmd::AddAccessKey:
        case cmd::ClearKeys:
        case cmd::SetRelayTime:
            Attribute(f);
            break;
        default:
            break;
        }
        // Counts down writes toward a mid-exchange act, which then runs before this request
        // reaches the simulator.
        if (actAtWrite_ > 0 && --actAtWrite_ == 0)
            Note("      " + Act(true));
    }

    void Read(const Bytes& raw) {
        if (verbose_ && !raw.empty())
            Note("      " + std::to_string(clock_.now) + " < " + detail::Hex(raw));
        // Runs on the raw read before the excusing below.
        SeeReadBack(raw);
        // A read of anything but whole frames means the line lags or mangles: a read-back
        // may then go unanswered without any fault of the engine.
        // So does a burst of queued events: the thread acknowledges them before anything else.
        if ((!raw.empty() && !detail::WholeFrames(raw)) || sim_.Events.size() >= 8)
            for (auto& [id, save] : saves_)
                save.excused = save.excused || save.told.empty();
        // The reply a read gives is its first whole frame for the PC.
        const std::optional<Bytes> frame = raw.size() >= 5 ? ExtractFrame(raw) : std::nullopt;
        // A frame whose length byte is under 5 has no command and owes nothing.
        if (!frame || ByteAt(*frame, 1) < 5)
            return;
        const uint8_t command = ByteAt(*frame, 4);
        // Only these three replies call for an acknowledgement; Written expects the next request
        // to be one unless a hand-over came between.
        if (command == cmd::EventMessage || command == cmd::StateRecordReply ||
            command == cmd::ReadConfig) {
            ackDue_ = true;
            ackFor_ = *frame;
        }
    }

    // The device on the panel, or the one whose save is still being finished. A request the
    // operator handed over just before closing the panel may still leave after it: it names
    // the device it was made for, and no other.
    bool OnPanel(uint8_t device) {
        // handedDevice_ is the device of the latest read or save handed over; one request for it
        // may leave after the panel closed, and is counted.
        if ((showing_ && device == panelDevice_) || (inProgress_ && device == SaveDevice()))
            return true;
        if (device != handedDevice_)
            return false;
        ++result_.Counts["request left after its panel closed"];
        return true;
    }
    std::string PanelText() const {
        return showing_ ? " while the panel shows device " + std::to_string(panelDevice_)
                        : " with no device on the panel";
    }

    // Marks the save in progress when a read brings, whole, a reply to the read-back of its
    // write that shows the bytes saved: the engine has then all it needs to confirm it.
    void SeeReadBack(const Bytes& raw) {
        const auto it = saves_.find(inProgress_);
        // Only the save in progress whose write has already left can be answered.
        if (it == saves_.end() || !it->second.written)
            return;
        SaveRecord& s = it->second;
        const std::optional<ConfigWrite> w = ParseWriteData(s.payload);
        if (!w)
            return;
        // A variant write is read back as a range from 0x00 of VariantReadLength bytes, so its
        // payload is compared at offset mem::Variant within the reply.
        const bool variant = w->Range.Address == mem::Variant;
        const ConfigRange range =
            variant ? ConfigRange{w->Range.Device, 0x00, mem::VariantReadLength} : w->Range;
        std::size_t n = 0;
        Bytes u = UnescapeBytes(raw, &n);
        u.resize(n);
        // Every StartByte is tried, not only frame starts, so a frame after garbage is still
        // found; a frame running past the read ends the scan.
        for (std::size_t at = u.find(static_cast<char>(StartByte)); at != Bytes::npos;
             at = u.find(static_cast<char>(StartByte), at + 1)) {
            const std::size_t end = at + 1 < u.size() ? at + ByteAt(u, at + 1) : u.size();
            if (end >= u.size())
                break;
            const Bytes frame = u.substr(at, end + 1 - at);
            if (!FrameIsValid(frame) || ByteAt(frame, 2) != PcAddress)
                continue;
            const std::optional<Bytes> bytes = MatchConfigReply(frame, range);
            // One matching frame in the read is enough.
            if (bytes && bytes->substr(variant ? mem::Variant : 0, w->Payload.size()) == w->Payload)
                s.answered = true;
        }
    }

    uint8_t SaveDevice() const {
        const auto it = saves_.find(inProgress_);
        // 0 when nothing is in progress; Run never draws device 0.
        return it == saves_.end() ? 0 : it->second.device;
    }

    // Every write and command on the line belongs to a save the operator made, leaves once, and
    // carries what the operator saved.
    void Attribute(const Bytes& f) {
        const uint8_t command = ByteAt(f, 4);
        // The data are bytes 5 to L-1 of the frame, L being its length byte.
        const Bytes data = f.substr(5, ByteAt(f, 1) - 5u);
        SaveRecord* owner = nullptr;
        // Candidates are saves not yet written: plain saves must match command and data exactly,
        // assignment saves take any WriteConfig to their device. Of several matches the highest id
        // wins.
        for (auto& [id, save] : saves_) {
            if (save.written || (save.send.Command != command && !save.assignment))
                continue;
            if (!save.assignment && save.send.Data == data)
                owner = &save;
            else if (save.assignment && command == cmd::WriteConfig &&
                     ByteAt(data, 0) == save.device)
                owner = &save;
        }
        if (!owner) {
            Violation("a request no save asked for: " + detail::Hex(f));
            return;
        }
        SaveRecord& s = *owner;
        // A write that breaks its marks is reported by AssignmentHolds and left unwritten, so
        // Judge does not count it.
        if (s.assignment && !AssignmentHolds(s, data))
            return;
        s.written = true;
        s.payload = data;
        if (s.withdrawn)
            Violation("save " + std::to_string(s.id) +
                      " was taken back, yet it left: " + detail::Hex(f));
        if (!s.told.empty() && s.told != "not confirmed")
            Violation("save " + std::to_string(s.id) + " was told \"" + s.told +
                      "\", yet it left: " + detail::Hex(f));
        if (!OnPanel(s.device))
            Violation("a request of device " + std::to_string(s.device) + PanelText());
        // The payload becomes an allowed content of its range, so CheckMemory accepts it whether
        // or not the save is confirmed.
        if (command == cmd::WriteConfig) {
            const std::optional<ConfigWrite> w = ParseWriteData(data);
            if (w)
                allowed_[Key(w->Range)].push_back(w->Payload);
        }
    }

    // A relay or section gets only loops the operator marked, the type of the first of them as
    // the device holds it, and the other sections keep what was read during the function.
    bool AssignmentHolds(const SaveRecord& s, const Bytes& data) {
        const AssignmentInput& a = *s.assignment;
        const Bytes& marks = a.Snapshot[s.device];
        // marked gets bit k-1 for each loop k whose nibble in the operator's snapshot is 1; first
        // is the lowest such loop. E.g. loops 2 and 5 give marked = 0x12 and first = 2.
        uint32_t marked = 0;
        int first = 0;
        for (uint8_t k = 1; k <= 30; ++k)
            if (GetNibble(k, marks, RecordBase) == 1) {
                marked |= 1u << (k - 1);
                first = first ? first : k;
            }
        // A little-endian 32-bit mask from the four data bytes at at.
        auto mask = [&](std::size_t at) {
            uint32_t m = 0;
            for (std::size_t i = 0; i < 4; ++i)
                m |= uint32_t{ByteAt(data, at + i)} << (8 * i);
            return m;
        };
        // Loop k's type as the simulated device holds it now, at 0x3D + k.
        const uint8_t* loopTypes = &sim_.Devices[s.device].memory[0x3D];
        bool ok = true;
        if (a.Target == AssignmentTarget::Relay) {
            const uint8_t type = first ? loopTypes[first] : 0;
            // Relay write: 8 data bytes, count 5, the relay's address, the first marked loop's
            // type (0 with none), then a mask with no unmarked loop.
            ok = data.size() == 8 && ByteAt(data, 1) == 5 && ByteAt(data, 2) == a.RelayAddress &&
                 ByteAt(data, 3) == type && (mask(4) & ~marked) == 0;
        } else {
            // Section write: 16 mask bytes, four per section. The chosen section, at 3 + 4 *
            // (Section - 1), may hold only marked loops, and each other section only loops it had
            // in a.Sections; section 2 is checked at offsets 7..10.
            ok = data.size() == 19 && ByteAt(data, 1) == 16 && ByteAt(data, 2) == mem::Sections &&
                 (mask(3 + 4 * (a.Section - 1u)) & ~marked) == 0;
            for (int sec = 0; sec < 4 && ok; ++sec) {
                if (sec == a.Section - 1)
                    continue;
                uint32_t before = 0;
                for (int i = 0; i < 4; ++i)
                    before |= uint32_t{a.Sections[4 * sec + i]} << (8 * i);
                ok = (mask(3 + 4 * sec) & ~before) == 0;
            }
        }
        if (!ok)
            Violation("save " + std::to_string(s.id) +
                      " wrote what the operator did not mark: " + detail::Hex(data));
        return ok;
    }

    // What the operator is told ------------------------------------------------------------------

    // Takes the editor's notices and settles the save that ended, if one did.
    void Follow(const std::string& ended) {
        const std::vector<EditorNotice> notices = editor_.TakeNotices();
        // SavingId is the editor's save in progress after its notices; a change from inProgress_
        // means that save ended.
        const uint32_t now = editor_.SavingId();
        // With no save ending, any notice is unexpected; a newly started save is simply adopted.
        if (inProgress_ == 0 || now == inProgress_) {
            for (const EditorNotice& n : notices)
                Violation("told \"" + n.Text() + "\" with no save in progress");
            if (now != inProgress_)
                inProgress_ = now;
            return;
        }
        SaveRecord& s = saves_[inProgress_];
        inProgress_ = now;
        if (notices.size() > 1)
            Violation("save " + std::to_string(s.id) + " was told " +
                      std::to_string(notices.size()) + " times");
        // No notice means confirmed; when the thread ended by a stop or port error, the save must
        // have been told something.
        if (notices.empty()) {
            s.told = "confirmed";
            if (!ended.empty())
                Violation("save " + std::to_string(s.id) + " ended without a word when " + ended);
        } else {
            const EditorNotice& n = notices.front();
            s.told = n.What == EditorNotice::NotConfirmed ? "not confirmed"
                     : n.What == EditorNotice::NoAnswer   ? "no answer"
                     : n.What == EditorNotice::NoLink     ? "no link"
                                                          : "other";
            // The notice must name the save's own device and function.
            if (n.Device != s.device || n.Function != s.function)
                Violation("save " + std::to_string(s.id) + " told as \"" + n.Text() + "\"");
        }
        ++result_.Counts["save " + s.told];
        Judge(s);
    }

    bool Holds(const SaveRecord& s) const {
        // True only when the payload parses and the device's memory at its range equals it now.
        const std::optional<ConfigWrite> w = ParseWriteData(s.payload);
        return w && detail::Memory(sim_.Devices[w->Range.Device], w->Range.Address,
                                   w->Range.Count) == w->Payload;
    }

    void Judge(const SaveRecord& s) {
        const std::string what = "save " + std::to_string(s.id) + " (" +
                                 prog::FunctionNames[s.function] + ", device " +
                                 std::to_string(s.device) + ")";
        // Confirmed needs a written save the device holds; "no answer" and "no link" need nothing
        // written; "not confirmed" is wrong when the device holds it with no loss excusing it, or
        // when its read-back came whole.
        if (s.told == "confirmed" && !(s.written && Holds(s)))
            Violation(what + " ended without a word, but the device does not hold it");
        if ((s.told == "no answer" || s.told == "no link") && s.written)
            Violation(what + " was told nothing was written, but it was");
        if (s.told == "not confirmed" && s.written && Holds(s) && !s.excused)
            Violation(what + " was told not confirmed, though the device holds it and no reply "
                             "was lost");
        if (s.answered)
            ++result_.Counts["read-back came whole, showing the bytes saved"];
        if (s.told == "not confirmed" && s.answered)
            Violation(what + " was told not confirmed, though its read-back came whole and "
                             "showed the bytes saved");
        if (s.told == "other")
            Violation(what + " ended with an unexpected notice");
    }

    // Every range of every device holds its old bytes or bytes a save wrote there.
    void CheckMemory() {
        // Runs after every step, so a stray write shows at the step that made it.
        for (uint8_t d : devices_)
            for (const ConfigRange& r : ConfigRanges(d)) {
                const Bytes now = detail::Memory(sim_.Devices[d], r.Address, r.Count);
                const std::vector<Bytes>& ok = allowed_[Key(r)];
                if (std::find(ok.begin(), ok.end(), now) == ok.end())
                    Violation("device " + std::to_string(d) + " holds " + detail::Hex(now) +
                              " at " + RangeName(r.Address) + ": neither old nor saved");
            }
    }

    // The operator ------------------------------------------------------------------------------

    std::string Act(bool midCycle) {
        // Builds a weighted list, each action repeated by its weight, then picks one uniformly.
        // E.g. connected, no panel, not mid-cycle: Open 10, Pause 5, Replug 1, so Open is chosen
        // 10 times in 16.
        const bool connected = running_;
        const bool idle = editor_.Function() == prog::fnNone;
        const bool saving = editor_.Stage() != SaveStage::None;
        std::vector<int> choices; // weighted
        auto offer = [&](int what, int weight) { choices.insert(choices.end(), weight, what); };
        enum { Open, Function, Item, Press, Save, Cancel, Close, Pause, Replug };
        // Replug and Pause are not offered mid-cycle: both run cycles or replace the engine.
        if (!connected && !midCycle)
            offer(Replug, 10);
        if (connected && !showing_)
            offer(Open, 10);
        if (showing_ && idle && !saving)
            offer(Function, 14);
        if (showing_ && !idle)
            offer(Item, 5), offer(Press, 14), offer(Save, 10), offer(Cancel, 2);
        if (showing_)
            offer(Close, 2);
        if (!midCycle)
            offer(Pause, 5);
        if (connected && !midCycle)
            offer(Replug, 1);
        if (choices.empty())
            return "nothing to do";
        switch (random_.Pick(choices)) {
        case Open: {
            // Only selects the device; showing_ is set when OpenDevice comes through the panel
            // seam.
            const uint8_t d = random_.Pick(devices_);
            editor_.SetDevice(d);
            panelDevice_ = d;
            engine_->SelectedDevice.store(d);
            return "open device " + std::to_string(d);
        }
        case Function: {
            // The five functions with their own chooser go to it, any other number to
            // ChooseKeyFunction.
            const int fn = random_.Int(1, 8);
            // The old function's view is dropped; ConfigStored builds it again when the new data
            // arrive.
            view_.reset();
            switch (fn) {
            case prog::fnVariant:
                editor_.ChooseVariant();
                break;
            case prog::fnLoopTypes:
                editor_.ChooseLoopTypes();
                break;
            case prog::fnRelayLoops:
                editor_.ChooseRelayLoops();
                break;
            case prog::fnSectionLoops:
                editor_.ChooseSectionLoops();
                break;
            case prog::fnRelayTime:
                editor_.ChooseRelayTime();
                break;
            default:
                editor_.ChooseKeyFunction(static_cast<uint8_t>(fn));
                break;
            }
            return std::string("function ") + std::to_string(fn) + " " + prog::FunctionNames[fn];
        }
        case Item: {
            const uint8_t fn = editor_.Function();
            // Items per function; any other function has one.
            const int items = fn == prog::fnVariant        ? 6
                              : fn == prog::fnRelayLoops   ? prog::RelayCount
                              : fn == prog::fnSectionLoops ? prog::SectionCount
                              : fn == prog::fnRelayTime    ? 2
                                                           : 1;
            const int index = random_.Int(0, items - 1);
            if (editor_.ChooseItem(index))
                view_.reset();
            return "item " + std::to_string(index);
        }
        case Press: {
            const int loop = random_.Int(1, std::max<int>(1, editor_.LoopCount()));
            // A press the editor accepts flips that loop in the view as well, so CheckSaved
            // compares with what the operator now sees.
            if (editor_.PressLoop(loop) && view_) {
                uint8_t& seen = (*view_)[static_cast<std::size_t>(loop)];
                seen = seen == 1 ? 0 : 1; // pressed: known again
            }
            return "loop " + std::to_string(loop);
        }
        case Save: {
            std::array<std::string, 6> cells;
            // Six cells, each a number 0..99 or, one time in five, empty.
            for (std::string& c : cells)
                c = random_.Chance(80) ? std::to_string(random_.Int(0, 99)) : "";
            const std::size_t before = saves_.size();
            const std::optional<EditorNotice> refusal = editor_.Save(cells);
            ++result_.Counts[refusal ? "save refused" : "save handed over"];
            // A refusal must hand nothing over, an accepted save exactly one, checked against the
            // view before the view is dropped.
            if (refusal && saves_.size() != before)
                Violation("refused with \"" + refusal->Text() + "\", yet a save was handed over");
            if (!refusal && saves_.size() != before + 1)
                Violation("Save handed over " + std::to_string(saves_.size() - before) + " saves");
            if (!refusal && saves_.size() == before + 1)
                CheckSaved(saves_.rbegin()->second);
            if (!refusal)
                view_.reset();
            Follow("");
            // A refusal for want of a link also closes the panel.
            if (refusal && refusal->What == EditorNotice::NoLink)
                ClosePanel();
            return refusal ? "save: \"" + refusal->Text() + "\"" : "save";
        }
        case Cancel:
            editor_.Cancel();
            view_.reset();
            return "cancel";
        case Close:
            ClosePanel();
            return "close the panel";
        case Pause: {
            const int ms = random_.Int(200, 3000);
            Wait(static_cast<uint32_t>(ms));
            return "wait " + std::to_string(ms) + " ms";
        }
        case Replug:
        default:
            // A running engine is stopped within its bound, then replaced by a new one.
            if (running_) {
                StopWithin();
                Start();
                return "stop and start polling";
            }
            Start();
            return "plug in again";
        }
    }

    void ClosePanel() {
        // Closes the editor only when showing; the engine, if any, is told no device is selected.
        if (showing_)
            editor_.Close();
        view_.reset();
        showing_ = false;
        if (engine_)
            engine_->SelectedDevice.store(NoDevice);
    }

    // The seams' far ends ----------------------------------------------------------------------

    void ConfigStored(uint8_t device, uint8_t address, std::size_t count) override {
        // The editor hears of every store; the view is built only for the open device's function
        // address once the editor has its data.
        editor_.ConfigStored(device, address, count);
        if (device == editor_.Device() && address == FunctionAddress() && editor_.DataReceived())
            See();
    }

    // What the operator sees of the function's data: the device's bytes as its reply brought
    // them, with the loops pressed since. Loop n at n.
    std::optional<std::array<uint8_t, 31>> view_;
    // Marks a loop whose type a save cannot carry; CheckSaved skips it.
    static constexpr uint8_t Unknown = 0xFF;
    // -1 for functions without a per-loop view; no stored address equals it, so See never runs for
    // them.
    int FunctionAddress() const {
        switch (editor_.Function()) {
        case prog::fnLoopTypes:
            return mem::LoopTypesRead;
        case prog::fnRelayLoops:
            return prog::RelayAddressOf(editor_.ComboIndex());
        case prog::fnSectionLoops:
            return mem::Sections;
        default:
            return -1;
        }
    }
    void See() {
        // Built from the simulator's memory right after the store: loop types one byte per loop,
        // relay and section loops as a little-endian mask with bit k-1 for loop k. A relay's mask
        // starts one byte after its address; a section's at 4 times the item index.
        const auto& m = sim_.Devices[editor_.Device()].memory;
        std::array<uint8_t, 31> v{};
        const int at = FunctionAddress();
        uint32_t mask = 0;
        if (editor_.Function() != prog::fnLoopTypes) {
            const int first = at == mem::Sections ? at + 4 * editor_.ComboIndex() : at + 1;
            for (int i = 0; i < 4; ++i)
                mask |= uint32_t{m[static_cast<std::size_t>(first + i)]} << (8 * i);
        }
        for (int k = 1; k <= 30; ++k) {
            uint8_t& seen = v[static_cast<std::size_t>(k)];
            seen = editor_.Function() == prog::fnLoopTypes ? m[0x3D + k] : (mask >> (k - 1)) & 1;
            // The working copy keeps a type in four bits: a type above 15 (an erased memory's
            // 0xFF) cannot come back from a save of function 2. Such loops are not compared.
            if (editor_.Function() == prog::fnLoopTypes && seen > 15)
                seen = Unknown;
        }
        view_ = v;
    }
    // A save of functions 2-4 carries what the operator saw and pressed, nothing a stray reply
    // put in its place.
    void CheckSaved(const SaveRecord& s) {
        // Only the functions from loop types to section loops carry per-loop data to compare.
        if (s.function < prog::fnLoopTypes || s.function > prog::fnSectionLoops)
            return;
        if (!view_) {
            Violation("save " + std::to_string(s.id) + " went out, though the data of its " +
                      (s.function == prog::fnLoopTypes ? "function" : "item") + " never arrived");
            return;
        }
        std::string differ;
        for (uint8_t k = 1; k <= 30; ++k) {
            const uint8_t seen = (*view_)[k];
            if (seen == Unknown)
                continue;
            // Loop types: data byte 2 + k must equal the type seen. Assignments: the marked nibble
            // in the save's snapshot must agree with the bit seen.
            const bool same = s.function == prog::fnLoopTypes
                                  ? ByteAt(s.send.Data, 2u + k) == seen
                                  : (GetNibble(k, s.assignment->Snapshot[s.device], RecordBase) ==
                                     1) == (seen == 1);
            if (!same)
                differ.append(" ").append(std::to_string(k));
        }
        if (!differ.empty())
            Violation("save " + std::to_string(s.id) +
                      " differs from what the operator saw at loops" + differ);
    }
    void WriteChecked(uint8_t device, WriteCheck result, uint32_t saveId) override {
        // The editor goes first, so Follow finds the notice it made.
        editor_.WriteChecked(device, result, saveId);
        Follow("");
    }
    void OpenDevice() override {
        // The engine opens the panel: the editor resets its function, so the operator starts idle.
        editor_.OpenDevice();
        showing_ = true;
        editor_.ResetFunction();
    }
    bool IsShowing() const override { return showing_; }
    uint8_t DeviceNumber() const override { return panelDevice_; }
    // Link errors and save outcomes are not checked here; saves are judged by the editor's
    // notices.
    void ShowLinkError(const std::string&) override {}
    void ShowSaveOutcome(const std::string&) override {}

    // Members are built in declaration order: the Random comes first, and link_ precedes editor_,
    // which keeps a reference to it.
    detail::Random random_;
    sim::SimController sim_;
    bool verbose_;
    Result result_;
    testing::VirtualClock clock_;
    testing::DirectHandoff ui_;
    StateTable table_;
    SectionMaskBytes masks_{};
    StateTable snapshot_;
    // Must be declared before editor_, which is handed this link at construction.
    Link link_{*this};
    DeviceEditor editor_{table_, masks_, snapshot_, link_, clock_};
    std::unique_ptr<BusEngine> engine_;
    std::unique_ptr<detail::WatchedLine> line_;
    bool running_ = false;
    bool showing_ = false;
    uint8_t panelDevice_ = 0;
    uint8_t handedDevice_ = 0;
    std::vector<uint8_t> devices_;
    sim::FaultSettings base_;
    std::map<uint32_t, std::vector<Bytes>> allowed_;
    std::map<uint32_t, SaveRecord> saves_;
    // Id of the save the editor reports in progress; 0 for none.
    uint32_t inProgress_ = 0;
    bool ackDue_ = false;
    int handOvers_ = 0;        // reads and saves handed to the thread so far
    int handOversAtWrite_ = 0; // as the last request left
    Bytes ackFor_;
    bool lossy_ = false;
    // Steps left during which new saves stay excused after a lossy step.
    int lossTail_ = 0;
    uint32_t stopAt_ = 0;
    int step_ = 0;
    int actAtWrite_ = 0; // the operator acts as this many more requests are about to leave
};

// ---- a restore of one device through the transfer engine -------------------------------------

inline Result RunRestoreSchedule(uint32_t seed, bool verbose = false) {
    Result result;
    result.Seed = seed;
    result.Kind = "restore";
    detail::Random random(seed);
    testing::VirtualClock clock;
    // A random 32-bit starting tick, which may lie near the wrap.
    clock.now = random.Next();
    sim::SimController sim(seed ^ 0x85EBCA6Bu);
    const auto device = static_cast<uint8_t>(random.Int(1, MaxDevice));
    detail::Populate(sim.Devices[device], random, 0);
    sim.Faults.quietAck = random.Chance(50);
    const sim::FaultSettings base = sim.Faults;

    DeviceConfig config;
    // The configuration to restore is drawn apart from the device's current memory, so most ranges
    // change.
    config.Variant = prog::VariantTable[static_cast<std::size_t>(random.Int(0, 5))].LoopCount;
    for (uint8_t& t : config.LoopTypes)
        t = static_cast<uint8_t>(random.Chance(90) ? random.Int(0, 3) : 0xAA);
    for (uint32_t& s : config.Sections)
        s = random.Next();
    for (RelayRecord& r : config.Relays)
        r = {static_cast<uint8_t>(random.Chance(90) ? random.Int(0, 3) : 0xAB), random.Next()};
    const std::vector<ConfigWrite> writes = ConfigWrites(device, config);
    // Each range's bytes before the restore, paired by index with writes.
    std::vector<Bytes> old;
    for (const ConfigWrite& w : writes)
        old.push_back(detail::Memory(sim.Devices[device], w.Range.Address, w.Range.Count));
    result.Replay.push_back("device " + std::to_string(device) + ", controller " +
                            (base.quietAck ? "silent" : "plain") + " after an acknowledgement");

    detail::WatchedLine line(sim, clock);
    int requests = 0;
    // As each request leaves, there is a 12% chance the faults change: base returns and fresh
    // faults are applied, so conditions shift mid-transfer rather than per step.
    line.OnWrite = [&](const Bytes& f, const Bytes& l) {
        if (l.size() > detail::MaxRequestLine)
            result.Violations.push_back("a request of " + std::to_string(l.size()) +
                                        " bytes on the line: " + detail::Hex(f));
        ++requests;
        if (verbose)
            result.Replay.push_back("      > " + detail::Hex(f));
        // Now and then the line's faults change as the request leaves.
        if (!random.Chance(12))
            return;
        sim.Faults = base;
        std::vector<Fault> faults = detail::PickFaults(random, true);
        int hangAfter = -1;
        const std::string text = detail::ApplyFaults(faults, sim, random, device, hangAfter);
        if (hangAfter >= 0)
            line.HangAfterWrites = hangAfter;
        result.Replay.push_back("request " + std::to_string(requests) + ": " +
                                (text.empty() ? "no faults" : text));
    };
    if (verbose)
        line.OnRead = [&](const Bytes& raw) {
            if (!raw.empty())
                result.Replay.push_back("      < " + detail::Hex(raw));
        };
    TransferOptions options;
    // Attempts per range: 1 to 3.
    options.Attempts = random.Int(1, 3);
    Transfer transfer(line, clock, options);
    RestoreReport report;
    try {
        RestoreDeviceConfig(transfer, device, config, std::nullopt, report);
    } catch (const SerialPortException&) {
        // A hang-up ends the restore; whatever outcomes the report already holds are still checked
        // below.
        report.LineFailed = true;
        result.Replay.push_back("the line hung up");
    }
    // Confirmed must hold the new bytes and NotWritten the old; any other state may hold either.
    for (std::size_t i = 0; i < writes.size() && i < report.Ranges.size(); ++i) {
        const RangeOutcome& o = report.Ranges[i];
        const Bytes now = detail::Memory(sim.Devices[device], o.Range.Address, o.Range.Count);
        const bool isOld = now == old[i], isNew = now == writes[i].Payload;
        const std::string where = RangeName(o.Range.Address) + " holds " + detail::Hex(now) +
                                  ", reported " + StatusText(o.State);
        if (o.State == RangeOutcome::Confirmed && !isNew)
            result.Violations.push_back(where + ": confirmed, but not the bytes restored");
        if (o.State == RangeOutcome::NotWritten && !isOld)
            result.Violations.push_back(where + ": not written, but changed");
    }

    // Then a backup of the device over a fresh line, under the same kind of faults: what it
    // returns is what the device holds, bit for bit, or nothing.
    result.Replay.push_back("backup");
    sim.Faults = base;
    // A fresh line, since the first may have hung up; requests keeps counting, so the replay's
    // numbers go on.
    detail::WatchedLine again(sim, clock);
    again.OnWrite = [&](const Bytes& f, const Bytes& l) {
        if (l.size() > detail::MaxRequestLine)
            result.Violations.push_back("a request of " + std::to_string(l.size()) +
                                        " bytes on the line: " + detail::Hex(f));
        ++requests;
        if (!random.Chance(12))
            return;
        sim.Faults = base;
        int hangAfter = -1;
        const std::string text =
            detail::ApplyFaults(detail::PickFaults(random, true), sim, random, device, hangAfter);
        if (hangAfter >= 0)
            again.HangAfterWrites = hangAfter;
        result.Replay.push_back("request " + std::to_string(requests) + ": " +
                                (text.empty() ? "no faults" : text));
    };
    Transfer reader(again, clock, options);
    try {
        const BackupResult backup = ReadDeviceConfig(reader, device);
        // A backup without a configuration passes; one with a configuration must match, field by
        // field, what TakeRange builds from each range's current bytes.
        if (backup.Config) {
            DeviceConfig held;
            for (const ConfigRange& r : ConfigRanges(device))
                TakeRange(held, r.Address, detail::Memory(sim.Devices[device], r.Address, r.Count));
            for (const FieldDifference& d : CompareConfigs(held, *backup.Config))
                result.Violations.push_back("backup: " + d.Field + " read as " + d.Actual +
                                            ", the device holds " + d.Expected);
        }
    } catch (const SerialPortException&) {
        result.Replay.push_back("the line hung up");
    }
    return result;
}

// A schedule of either kind, by its seed: one in five restores a device.
inline Result RunSchedule(uint32_t seed, bool verbose = false) {
    // Seeds divisible by 5 run a restore: 10 restores, 11 runs the editor.
    if (seed % 5 == 0)
        return RunRestoreSchedule(seed, verbose);
    return EditorSchedule(seed, verbose).Run();
}

} // namespace velunor::chaos
