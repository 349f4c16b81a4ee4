#pragma once
// The protocol engine of the polling thread: sending requests, receiving and acting on replies,
// the loss-of-contact bookkeeping and the polling cycle. It has no clock, line or window of its
// own; it reaches them through the seams, so a test can script a whole exchange.
#include "Bytes.h"
#include "ConfigMemory.h"
#include "DeviceStateTable.h"
#include "Seams.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace velunor {

struct Request {
    uint8_t StartByte = 0xAA;
    uint8_t Destination = 1;
    uint8_t Source = 0;
    uint8_t Command = 0;
    Bytes Data;
};

// What a relay or section save hands over with its loop-type read: where the write goes, the
// table with the marked loops and the section masks read during the function. The thread works
// on its own copy, so nothing the user interface does afterwards can change it while the thread
// reads it.
enum class AssignmentTarget : uint8_t { Relay, Section };

struct AssignmentInput {
    AssignmentTarget Target = AssignmentTarget::Relay;
    uint8_t RelayAddress = 0; // a relay's record, 0x80 + 8 r
    uint8_t Section = 0;      // a section, 1..4
    StateTable Snapshot;
    std::array<uint8_t, 16> Sections{};
};

// One save as the user interface hands it to the thread: the request that leaves (a write, a
// key or relay-time command, or the loop-type read an assignment waits for) and, for a relay or
// section, what the assignment is computed from. The id comes back with the write's check.
struct SaveHandoff {
    uint32_t Id = 0; // non-zero
    Request Send;
    std::optional<AssignmentInput> Assignment;
};

class BusEngine {
public:
    static constexpr uint32_t ReplyWaitMs = 70;
    static constexpr uint32_t StateRequestPeriodMs = 500;
    static constexpr uint8_t MaxMissCount = 6;
    static constexpr uint8_t LossThreshold = 5;
    static constexpr std::size_t MaxReadBytes = 1024;
    static constexpr std::size_t MaxRequestData = 58; // L at most 63
    static inline const std::string LinkLostText = "Отсутствует связь с Велунором !";
    // A read-back that has not been answered this long after its write ends unconfirmed.
    static constexpr uint32_t WriteCheckMs = 2000;

    // table and sectionMasks are what the store routines write, on the user-interface thread.
    BusEngine(IClock& clock, IUiHandoff& ui, StateTable& table, SectionMaskBytes& sectionMasks);
    virtual ~BusEngine() = default;

    void SetLine(ILine* line) { line_ = line; }
    void SetDevicePanel(IDevicePanel* panel) { panel_ = panel; }
    void SetErrorSink(ILinkErrorSink* sink) { errorSink_ = sink; }
    void SetConfigObserver(IConfigObserver* observer) { observer_ = observer; }
    // The debug log of the engine's decisions (missed replies, loss of contact, read-back
    // checks, saves taken); none by default.
    void SetLog(ILog* log) { log_ = log; }

    // Fields the user interface writes without a lock.
    std::atomic<uint8_t> SelectedDevice{255};

    // Hands a request to the thread: it is sent in place of the next request the thread was
    // about to send. A request still waiting is replaced.
    void SetPendingRequest(const Request& request);
    // The same for a save. An assignment handed over earlier and not yet written is given up.
    void HandSave(const SaveHandoff& save);
    // Takes a save back: true when nothing of it will be written any more (its request had not
    // left, or its assignment had not started). Once the thread has started the write, false.
    bool WithdrawSave(uint32_t saveId);
    bool RequestPending() const { return pendingState_.load(std::memory_order_acquire) == Pending; }

    // Asks the polling loop to end; it is looked at between cycles and between the queued
    // messages of one receive, so an endless queue cannot hold the thread. Any thread.
    void RequestStop() { stopRequested_.store(true, std::memory_order_release); }
    bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }

    // Polling thread side.
    void SendRequest(uint8_t destination, uint8_t command, const Bytes& data);
    void ReceiveReply();
    // One cycle of the polling loop: poll, state request when due, loss test.
    void RunCycle();

    // User-interface thread side, run through the hand-off.
    void StoreStateRecord();
    void StoreConfigReply();

    // Loop qualification for relay / section assignment from a loop-type reply.
    struct Qualification {
        uint8_t FirstSelectedLoop = 31;
        uint8_t FirstLoopType = 0;
        uint32_t Mask = 0;
    };
    static Qualification QualifyLoops(const Bytes& reply, const Bytes& snapshotEntry);

    uint8_t MissCount() const { return missCount_.load(); }
    bool LossReported() const { return lossReported_.load(); }
    uint8_t StateRequestCounter() const { return stateRequestCounter_; }
    const Bytes& LastReply() const { return lastReply_; }
    const std::string& ErrorText() const { return errorText_; }

protected:
    ILinkErrorSink* ErrorSink() const { return errorSink_; }

    IClock& clock_;
    IUiHandoff& ui_;

private:
    enum PendingState : uint8_t { Free = 0, Pending = 1, Taking = 2 };

    // A verified write waiting for its read-back: the range read, what must be found there
    // (from offset At of the bytes read) and when the write left.
    struct Check {
        ConfigRange Range;
        Bytes Expected;
        std::size_t At = 0;
        uint32_t Since = 0;
        uint32_t SaveId = 0;
    };

    void FillPending(const Request& request, uint32_t saveId, const AssignmentInput* input);
    bool TakePendingRequest(Request& out, uint32_t& saveId);
    void Send(Request next, uint32_t nextSaveId);
    bool WriteFrame(const Request& request);
    void ArmCheck(const Request& written, uint32_t saveId);
    bool FinishCheck(const Bytes& reply);
    // The configuration reply the engine waits for (the armed check's, else the last read
    // handed over), wherever it stands among the frames of one read.
    std::optional<Bytes> FindAwaitedReply(const Bytes& raw) const;
    void ExpireCheck();
    void ReportCheck(const Check& check, WriteCheck result);
    void Miss();
    void Log(const std::string& text) const {
        if (log_ && log_->Enabled())
            log_->Write(text);
    }
    bool TakeAssignment(const Bytes& reply);
    void RelayAssignment();
    void SectionAssignment();
    void ShowLinkError();

    StateTable& table_;
    SectionMaskBytes& sectionMasks_;
    ILine* line_ = nullptr;
    IDevicePanel* panel_ = nullptr;
    ILinkErrorSink* errorSink_ = nullptr;
    IConfigObserver* observer_ = nullptr;
    ILog* log_ = nullptr;

    std::atomic<bool> stopRequested_{false};
    std::atomic<uint8_t> pendingState_{Free};
    Request pendingRequest_;
    uint32_t pendingSaveId_ = 0;
    std::optional<AssignmentInput> pendingInput_;
    // The save whose assignment may still be written; whoever clears it first (the thread to
    // write, the user interface to give the save up) decides.
    std::atomic<uint32_t> armedAssignment_{0};

    // Polling thread only.
    std::optional<Request> readBack_; // sent in place of the next poll
    uint32_t receives_ = 0;           // calls of ReceiveReply so far
    uint32_t readBackArmedAt_ = 0;    // receives_ when the read-back was armed
    std::optional<Check> check_;
    std::optional<ConfigRange> awaitedRead_; // the last read handed over, until answered
    std::optional<AssignmentInput> assignment_;
    uint32_t assignmentId_ = 0;
    ConfigRange assignmentRead_;

    Bytes lastReply_;
    std::atomic<uint8_t> missCount_{0};
    std::atomic<bool> lossReported_{false};
    uint8_t stateRequestCounter_ = 0;
    uint32_t lastStateRequestTick_ = 0;
    std::string errorText_;
};

} // namespace velunor
