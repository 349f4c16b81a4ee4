// The hand-offs between the user interface and the polling engine on two real threads: saves
// handed over with their copy, abandoned saves, the one-byte fields, the synchronised calls and
// the stop. Run under ThreadSanitizer as well; here it also checks every write that reached the
// scripted device against the copy its save handed over.
#include "EngineFixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

using namespace velunor;
using namespace velunor::testing;

namespace {

// Runs routines on the thread that calls Serve() while the caller waits, as the production
// hand-off does; a stop withdraws a routine that has not begun.
class QueuedHandoff : public IUiHandoff {
public:
    explicit QueuedHandoff(const BusEngine*& engine) : engine_(engine) {}

    void RunOnUi(const std::function<void()>& fn) override {
        auto call = std::make_shared<Call>();
        call->fn = fn;
        std::unique_lock lock(mutex_);
        queue_.push_back(call);
        cv_.notify_all();
        while (!call->done) {
            if (call->state == Call::Queued && engine_->StopRequested()) {
                std::erase(queue_, call);
                return;
            }
            cv_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    void Serve() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::microseconds(200), [this] { return !queue_.empty(); });
        while (!queue_.empty()) {
            auto call = queue_.front();
            queue_.pop_front();
            call->state = Call::Running;
            lock.unlock();
            call->fn();
            lock.lock();
            call->done = true;
            cv_.notify_all();
        }
    }

private:
    struct Call {
        enum State { Queued, Running } state = Queued;
        std::function<void()> fn;
        bool done = false;
    };
    const BusEngine*& engine_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Call>> queue_;
};

// A clock only the polling thread reads; sleeping gives the other thread a chance to run.
class YieldingClock : public VirtualClock {
public:
    void Sleep(uint32_t ms) override {
        VirtualClock::Sleep(ms);
        std::this_thread::yield();
    }
};

struct Observer : IConfigObserver {
    int checked = 0;
    int confirmed = 0;
    uint32_t lastSave = 0;
    void ConfigStored(uint8_t, uint8_t, std::size_t) override {}
    void WriteChecked(uint8_t, WriteCheck result, uint32_t saveId) override {
        ++checked;
        confirmed += result == WriteCheck::Confirmed;
        lastSave = saveId;
    }
};

uint32_t MarksOf(int save) {
    return (static_cast<uint32_t>(save + 1) * 2654435761u) & 0x3FFFFFFFu;
}

TEST(HandoffStress, SavesOnTwoThreadsWriteExactlyWhatWasHandedOver) {
    const BusEngine* engineRef = nullptr;
    YieldingClock clock;
    clock.now = 100000;
    ScriptedLine line(clock);
    QueuedHandoff ui(engineRef);
    Session session;
    StateTable& DeviceStateTable = session.DeviceStateTable;
    StateTable& ConfigSnapshot = session.ConfigSnapshot;
    SectionMaskBytes& SectionMasks = session.SectionMasks;
    BusEngine engine(clock, ui, DeviceStateTable, SectionMasks);
    engineRef = &engine;
    Observer observer;
    engine.SetLine(&line);
    engine.SetConfigObserver(&observer);
    for (int n = 1; n <= MaxDevice; ++n)
        DeviceStateTable[n] = BlankRecord;

    // The device: every loop of type 2, memory kept per device; writes are recorded.
    std::array<Bytes, TableSize> memory;
    memory.fill(Bytes(256, '\x02'));
    struct Write {
        uint8_t device, address;
        Bytes bytes;
    };
    std::vector<Write> writes; // polling thread until it has ended
    int requests = 0;
    line.OnWrite = [&](const Bytes& f) {
        const uint8_t command = ByteAt(f, 4);
        // Now and then a queued event comes first, to keep the drain loop busy.
        if (++requests % 5 == 0)
            line.replies.push_back(ReplyLine(cmd::EventMessage, {}));
        if (f.size() < 8 || ByteAt(f, 5) > MaxDevice)
            return;
        const uint8_t device = ByteAt(f, 5), count = ByteAt(f, 6), at = ByteAt(f, 7);
        if (command == cmd::WriteConfig) {
            memory[device].replace(at, count, f.substr(8, count));
            writes.push_back({device, at, f.substr(8, count)});
            line.replies.push_back(ReplyLine(0x37, MakeBytes({device})));
        } else if (command == cmd::ReadConfig) {
            line.replies.push_back(
                ReplyLine(cmd::ReadConfig,
                          MakeBytes({device, count, at}) + memory[device].substr(at, count)));
        }
    };

    std::atomic<bool> ended{false};
    std::thread polling([&] {
        while (!engine.StopRequested())
            engine.RunCycle();
        ended = true;
    });

    struct Expected {
        uint8_t device, address;
        uint32_t marks;
        std::array<uint8_t, 16> sections;
        uint8_t section;
    };
    std::vector<Expected> expected;
    const int saves = 3000;
    for (int i = 0; i < saves; ++i) {
        const uint8_t device = static_cast<uint8_t>(1 + i % MaxDevice);
        const bool relay = i % 2 == 0;
        engine.SelectedDevice = device;
        Bytes& entry = DeviceStateTable[device];
        const uint32_t marks = MarksOf(i);
        for (uint8_t k = 1; k <= 30; ++k)
            SetNibble(k, (marks >> (k - 1)) & 1u, entry, RecordBase);
        ConfigSnapshot = DeviceStateTable;
        AssignmentInput input;
        input.Target = relay ? AssignmentTarget::Relay : AssignmentTarget::Section;
        input.Snapshot = ConfigSnapshot;
        for (std::size_t b = 0; b < 16; ++b)
            input.Sections[b] = static_cast<uint8_t>(i * 7 + b);
        const uint32_t id = static_cast<uint32_t>(i + 1);
        const uint8_t section = static_cast<uint8_t>(1 + i % 4);
        const uint8_t relayAddress = static_cast<uint8_t>(0x80 + 8 * (i % 16));
        input.RelayAddress = relayAddress;
        input.Section = section;
        SaveHandoff save;
        save.Id = id;
        save.Send = {0xAA, 1, 0, cmd::ReadConfig, MakeBytes({device, 0x20, 0x3C})};
        save.Assignment = input;
        engine.HandSave(save);
        // The user interface goes on at once: blanks the working copy, and the session's
        // snapshot and masks change under the thread's feet.
        entry = BlankRecord;
        ConfigSnapshot[device] = Bytes(43, '\x11');
        SectionMasks.fill(static_cast<uint8_t>(i));

        // Every seventh save is given up at once, as the 2 s guard would; if the thread took
        // it first the write is on its way and is checked like any other.
        if (i % 7 == 3 && engine.WithdrawSave(id))
            continue;
        expected.push_back({device, relay ? relayAddress : mem::Sections, marks & 0x3FFFFFFFu,
                            input.Sections, relay ? uint8_t(0) : section});
        const int before = observer.checked;
        while (observer.checked == before)
            ui.Serve();
        EXPECT_EQ(observer.lastSave, id); // the check is this save's
    }
    engine.RequestStop();
    while (!ended)
        ui.Serve();
    polling.join();

    EXPECT_EQ(observer.confirmed, observer.checked);
    // Abandoned saves wrote nothing; each of the others wrote what its own copy said.
    const std::vector<Write>& assignments = writes;
    ASSERT_EQ(assignments.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
        const Expected& e = expected[n];
        const Write& w = assignments[n];
        SCOPED_TRACE(n);
        EXPECT_EQ(w.device, e.device);
        EXPECT_EQ(w.address, e.address);
        uint32_t mask = 0;
        const std::size_t at = e.section ? 4u * (e.section - 1) : 1u;
        for (int b = 0; b < 4; ++b)
            mask |= static_cast<uint32_t>(ByteAt(w.bytes, at + b)) << (8 * b);
        EXPECT_EQ(mask, e.marks);
        if (e.section) {
            // The other sections are the handed-over ones without the moved loops.
            for (int s = 0; s < 4; ++s) {
                if (s + 1 == e.section)
                    continue;
                for (int b = 0; b < 4; ++b)
                    EXPECT_EQ(ByteAt(w.bytes, 4 * s + b),
                              e.sections[4 * s + b] & ~((e.marks >> (8 * b)) & 0xFF));
            }
        } else {
            EXPECT_EQ(ByteAt(w.bytes, 0), 2); // the type of the first marked loop
        }
    }
}

} // namespace
