#pragma once
// Whole-range reads and writes of configuration memory over the line, for tools that hold the
// port themselves (and, later, for the polling thread in place of its cycles). Each request is
// answered before the next one goes: the engine acts the moment a reply is complete, checks it
// against its request, acknowledges what the controller expects acknowledged, and tries again
// when an answer is missing, damaged or wrong. Line failures (SerialPortException) pass through to
// the caller untouched.
#include "Bytes.h"
#include "ConfigMemory.h"
#include "Seams.h"
#include "TransferFrameReader.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace velunor {

struct TransferOptions {
    int Attempts = 3;            // sends of one request before it counts as unanswered
    uint32_t ReplyGraceMs = 100; // allowed beyond the line time of request and reply
    uint32_t PollMs = 1;         // pause between looks at the line while a reply is due
    // Event messages and state records acknowledged while one request waits for its answer;
    // beyond this a controller with an endless queue counts as not answering.
    int MaxInterjections = 16;
    int BitsPerSecond = 9600;
    // Some controllers answer an acknowledgement only when they have something queued. Once one
    // has been silent, the next acknowledgements wait for an answer only while its first byte
    // may still come: the acknowledgement's own line time and this turn-around.
    uint32_t TurnaroundMs = 3;
    ILog* Log = nullptr; // the debug log; none by default
};

struct TransferStats {
    std::size_t BytesSent = 0;     // on the line, escapes included
    std::size_t BytesReceived = 0; // everything read, noise included
    std::size_t Requests = 0;      // frames written, acknowledgements and retries included
    std::size_t Retries = 0;
    std::size_t Acknowledged = 0; // event messages and unasked-for records acknowledged
};

class Transfer {
public:
    // The most data bytes one read or write moves; longer ranges are split. A write whose
    // escapes would make its frame longer than the controller takes moves fewer.
    static constexpr std::size_t MaxChunk = 32;

    Transfer(ILine& line, IClock& clock, TransferOptions options = {});

    // The bytes of range, or nullopt when some chunk of it got no matching answer.
    std::optional<Bytes> Read(const ConfigRange& range);
    // True when the controller answered every chunk. An answer does not confirm the bytes:
    // only a read-back does.
    bool Write(const ConfigWrite& write);
    // The state record of a device (0: the controller), acknowledged; nullopt when none came.
    std::optional<Bytes> StateRecord(uint8_t device);
    // Relay time 1 or 2; true when the controller answered.
    bool SetRelayTime(uint8_t device, uint8_t value);

    const TransferStats& Stats() const { return stats_; }
    // Milliseconds n bytes take on the line (11 bits a byte: start, eight data, two stop).
    uint32_t LineMs(std::size_t bytes) const;

private:
    using Match = std::function<bool(const Bytes& frame)>;

    std::optional<Bytes> ReadChunk(const ConfigRange& range);
    // Sends the request until an accepted frame that isAnswer takes arrives; nullopt after the
    // attempts. expectedReply is the reply's length without escapes.
    std::optional<Bytes> Exchange(uint8_t command, const Bytes& data, std::size_t expectedReply,
                                  const Match& isAnswer);
    std::size_t Send(uint8_t command, const Bytes& data);
    std::optional<ArrivedFrame> Await(uint32_t waitMs);
    // After an acknowledgement to a controller known to stay silent: the answer that began to
    // arrive within the turn-around, or nothing.
    std::optional<ArrivedFrame> AwaitStart(uint32_t startMs, uint32_t windowMs);
    // Acknowledges the reply just taken and takes the controller's answer to that; events it
    // brings are acknowledged in turn, up to the bound. Returns the events acknowledged.
    int Acknowledge();
    void Drain();
    template <typename Text> void Note(Text&& text);

    // What acknowledgements with nothing queued bring from this controller.
    enum class AckAnswer : uint8_t { Unknown, Plain, Silent };

    ILine& line_;
    IClock& clock_;
    TransferOptions options_;
    TransferFrameReader reader_;
    TransferStats stats_;
    AckAnswer ackAnswer_ = AckAnswer::Unknown;
};

} // namespace velunor
