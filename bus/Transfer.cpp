/*
 * Runs request and reply exchanges with the controller over ILine, timed by IClock. Each Exchange
 * drains stale input, sends one escaped request and waits for frames assembled by reader_ until
 * one matches. Controller messages that arrive first are acknowledged, and silence or damage is
 * retried up to Attempts. ackAnswer_ remembers whether the controller answers an acknowledgement
 * when nothing is queued; once it is known to stay silent, later acknowledgements wait less. Read
 * and Write split ranges into MaxChunk pieces, while StateRecord and SetRelayTime are single
 * exchanges. stats_ counts bytes, requests, retries and acknowledgements.
 */
#include "Transfer.h"

#include "Commands.h"
#include "FrameCodec.h"

#include <algorithm>
#include <string>

namespace velunor {

namespace {

constexpr std::size_t MaxRead = 1024;
// A frame with no data: AA, L = 5, destination, source, command and a checksum at offset 5, six
// bytes in all.
constexpr std::size_t PlainReplyBytes = 6;
constexpr std::size_t StateRecordBytes = 25;

// Replies the controller expects acknowledged.
bool NeedsAcknowledge(uint8_t code) {
    return code == cmd::EventMessage || code == cmd::ReadConfig || code == cmd::StateRecordReply;
}

uint8_t Code(const Bytes& frame) {
    // A frame of four bytes or fewer gives 0xFF.
    return frame.size() > 4 ? ByteAt(frame, 4) : 0xFF;
}

std::string RangeText(const ConfigRange& r) {
    return "device " + std::to_string(r.Device) + " " + ToHex(MakeBytes({r.Address})) + "+" +
           std::to_string(r.Count);
}

} // namespace

Transfer::Transfer(ILine& line, IClock& clock, TransferOptions options)
    : line_(line), clock_(clock), options_(options) {}

// Text is a callable, so the string is built only while the log is enabled.
template <typename Text> void Transfer::Note(Text&& text) {
    if (options_.Log && options_.Log->Enabled())
        options_.Log->Write(text());
}

uint32_t Transfer::LineMs(std::size_t bytes) const {
    const uint64_t bits = static_cast<uint64_t>(bytes) * 11 * 1000;
    const uint64_t bps = static_cast<uint64_t>(std::max(1, options_.BitsPerSecond));
    // Eleven bit times per byte, rounded up, with a rate below 1 taken as 1. Six bytes at 9600
    // bit/s give 66000 / 9600 = 6.875, so 7 ms.
    return static_cast<uint32_t>((bits + bps - 1) / bps);
}

std::size_t Transfer::Send(uint8_t command, const Bytes& data) {
    const Bytes line = RequestLine(command, data);
    line_.Write(line);
    stats_.BytesSent += line.size();
    ++stats_.Requests;
    // The escaped length is returned so that callers can time the line with it.
    return line.size();
}

void Transfer::Drain() {
    // Whatever is still on its way from an earlier request must not pass for this one's answer.
    for (int round = 0; round < 64; ++round) {
        // At most 64 reads, so a line that keeps talking cannot hold the thread forever.
        const Bytes stale = line_.Read(MaxRead);
        if (stale.empty())
            break;
        stats_.BytesReceived += stale.size();
    }
    // Also drops any partial frame, so stale bytes cannot join the next answer.
    reader_.Clear();
}

std::optional<ArrivedFrame> Transfer::Await(uint32_t waitMs) {
    // A frame may begin at any time within the window.
    return AwaitStart(waitMs, waitMs);
}

std::optional<ArrivedFrame> Transfer::AwaitStart(uint32_t startMs, uint32_t windowMs) {
    const uint32_t start = clock_.Tick();
    for (;;) {
        const Bytes got = line_.Read(MaxRead);
        if (!got.empty()) {
            stats_.BytesReceived += got.size();
            reader_.Feed(got);
        }
        if (auto frame = reader_.Next())
            return frame;
        // Unsigned subtraction keeps working across a tick wrap.
        const uint32_t waited = clock_.Tick() - start;
        // Nothing begun by the time it would have: nothing comes.
        if ((waited >= startMs && reader_.Empty()) || waited >= windowMs)
            return std::nullopt;
        clock_.Sleep(std::min(options_.PollMs, windowMs - waited));
    }
}

// Returns how many controller messages were acknowledged in a chain. Each acknowledgement may
// bring another message that itself needs one, and the loop stops once taken exceeds
// MaxInterjections.
int Transfer::Acknowledge() {
    int taken = 0;
    for (;;) {
        Drain();
        const std::size_t sent = Send(cmd::Acknowledge, {});
        const uint32_t window = LineMs(sent) + LineMs(PlainReplyBytes) + options_.ReplyGraceMs;
        const uint32_t start = clock_.Tick();
        std::optional<ArrivedFrame> answer =
            ackAnswer_ == AckAnswer::Silent
                ? AwaitStart(LineMs(sent) + options_.TurnaroundMs, window)
                : Await(window);
        while (answer && !answer->Complete) {
            // A fragment cut short; the answer may still follow.
            const uint32_t waited = clock_.Tick() - start;
            answer = Await(window > waited ? window - waited : 0);
        }
        if (!answer && ackAnswer_ == AckAnswer::Unknown) {
            // The first silence while the behaviour is still Unknown marks the controller as
            // Silent.
            ackAnswer_ = AckAnswer::Silent;
            Note([] { return std::string("acknowledgements with nothing queued go unanswered"); });
        }
        // No answer, a damaged one or a plain one: nothing more waits to be taken.
        if (!answer || !answer->Valid)
            return taken;
        // A valid plain answer shows that acknowledgements are answered.
        if (!NeedsAcknowledge(Code(answer->Frame))) {
            if (ackAnswer_ != AckAnswer::Plain)
                Note([] { return std::string("acknowledgements are answered plainly"); });
            ackAnswer_ = AckAnswer::Plain;
            return taken;
        }
        ++stats_.Acknowledged;
        Note([&] { return "acknowledged, and the controller sent " + ToHex(answer->Frame); });
        if (++taken > options_.MaxInterjections)
            return taken;
    }
}

std::optional<Bytes> Transfer::Exchange(uint8_t command, const Bytes& data,
                                        std::size_t expectedReply, const Match& isAnswer) {
    // Interjections are counted across all attempts, so asking again after them cannot loop
    // without end.
    int interjections = 0;
    for (int attempt = 0; attempt < options_.Attempts;) {
        Drain();
        const std::size_t sent = Send(command, data);
        // Escapes may lengthen the reply; the grace covers them.
        const uint32_t window = LineMs(sent) + LineMs(expectedReply) + options_.ReplyGraceMs;
        const uint32_t start = clock_.Tick();
        Note([&] {
            return "sent " + ToHex(MakeBytes({command})) + " " + ToHex(data) + ", attempt " +
                   std::to_string(attempt + 1) + ", answer due within " + std::to_string(window) +
                   " ms";
        });
        bool askAgain = false;
        for (;;) {
            const uint32_t waited = clock_.Tick() - start;
            // Frames that are not the answer do not extend the window; only what remains of it is
            // waited for.
            const auto frame = Await(window > waited ? window - waited : 0);
            if (!frame) {
                Note([&] { return std::string("no answer"); });
                break; // silence
            }
            if (!frame->Valid) {
                if (frame->Complete) {
                    Note([&] { return "damaged answer " + ToHex(frame->Frame); });
                    break; // a damaged answer: no use waiting for another
                }
                continue; // a fragment cut short; the answer may still follow
            }
            if (isAnswer(frame->Frame))
                return frame->Frame;
            if (NeedsAcknowledge(Code(frame->Frame))) {
                // The controller spoke of something else first. Acknowledge it (and whatever
                // it brings next), then ask again; that is no failed attempt, but it is bounded.
                ++stats_.Acknowledged;
                Note([&] { return "the controller first sent " + ToHex(frame->Frame); });
                // Counts this frame plus whatever Acknowledge took after it.
                interjections += 1 + Acknowledge();
                if (interjections > options_.MaxInterjections)
                    return std::nullopt;
                askAgain = true;
                break;
            }
            // A plain answer left over from an earlier request: keep waiting. One that comes
            // from a controller taken for silent after acknowledgements answers one late.
            if (ackAnswer_ == AckAnswer::Silent) {
                ackAnswer_ = AckAnswer::Plain;
                Note([] {
                    return std::string("a late plain answer: acknowledgements are answered");
                });
            }
        }
        if (askAgain)
            continue;
        // Retries counts only attempts that follow a failed one, so three silent attempts add 2.
        if (++attempt < options_.Attempts)
            ++stats_.Retries;
    }
    return std::nullopt;
}

std::optional<Bytes> Transfer::ReadChunk(const ConfigRange& range) {
    // The expected reply is nine framing and header bytes plus the data.
    const auto reply =
        Exchange(cmd::ReadConfig, ReadRequestData(range), 9 + std::size_t{range.Count},
                 [&](const Bytes& frame) { return MatchConfigReply(frame, range).has_value(); });
    if (!reply)
        return std::nullopt;
    // The reply needs acknowledging before the next request. The match is run a second time only
    // to pull the data out.
    Acknowledge();
    return MatchConfigReply(*reply, range);
}

std::optional<Bytes> Transfer::Read(const ConfigRange& range) {
    Note([&] { return "read " + RangeText(range); });
    Bytes out;
    // Any chunk failure discards the chunks already read.
    for (std::size_t offset = 0; offset < range.Count; offset += MaxChunk) {
        const std::size_t address = range.Address + offset;
        // A range running past address 0xFF fails when a chunk would start beyond it.
        if (address > 0xFF)
            return std::nullopt;
        const ConfigRange chunk{range.Device, static_cast<uint8_t>(address),
                                static_cast<uint8_t>(std::min(MaxChunk, range.Count - offset))};
        const auto bytes = ReadChunk(chunk);
        if (!bytes)
            return std::nullopt;
        out += *bytes;
    }
    return out;
}

bool Transfer::Write(const ConfigWrite& write) {
    // Any frame that needs no acknowledgement counts as the write's reply.
    const Match plain = [](const Bytes& frame) { return !NeedsAcknowledge(Code(frame)); };
    const std::size_t count = std::min<std::size_t>(write.Range.Count, write.Payload.size());
    Note([&] { return "write " + RangeText(write.Range); });
    for (std::size_t offset = 0; offset < count;) {
        const std::size_t address = write.Range.Address + offset;
        if (address > 0xFF)
            return false;
        // Every escaped byte lengthens the frame: fewer bytes where they would not fit.
        Bytes data;
        std::size_t n = std::min(MaxChunk, count - offset);
        for (;; --n) {
            data = WriteRequestData(
                {{write.Range.Device, static_cast<uint8_t>(address), static_cast<uint8_t>(n)},
                 write.Payload.substr(offset, n)});
            // n shrinks one byte at a time until the escaped request fits MaxRequestLine. A single
            // byte is sent even if it does not fit.
            if (n == 1 || RequestLine(cmd::WriteConfig, data).size() <= MaxRequestLine)
                break;
        }
        if (!Exchange(cmd::WriteConfig, data, PlainReplyBytes, plain))
            return false;
        // Advances by the bytes actually sent, which may be fewer than MaxChunk.
        offset += n;
    }
    return true;
}

std::optional<Bytes> Transfer::StateRecord(uint8_t device) {
    const auto record = Exchange(cmd::RequestState, MakeBytes({device}), StateRecordBytes,
                                 [device](const Bytes& frame) {
                                     // The data byte at offset 6 must name the requested device,
                                     // so another device's record is not taken.
                                     return Code(frame) == cmd::StateRecordReply &&
                                            frame.size() > 8 && ByteAt(frame, 6) == device;
                                 });
    if (record)
        Acknowledge();
    return record;
}

bool Transfer::SetRelayTime(uint8_t device, uint8_t value) {
    // A single exchange, and the plain reply is not acknowledged.
    return Exchange(cmd::SetRelayTime, MakeBytes({device, value}), PlainReplyBytes,
                    [](const Bytes& frame) { return !NeedsAcknowledge(Code(frame)); })
        .has_value();
}

} // namespace velunor
