/*
 * Delivers request bytes to a SimController and returns its replies, timed by an IClock as if both
 * crossed a serial line. Write paces each written byte into a RequestAssembler and, for each
 * complete request, queues the reply's bytes with the time each one arrives. Read hands back only
 * the bytes whose time has passed, so nothing is due before Read is called again on a later clock.
 */
#include "SimLine.h"

#include <algorithm>

namespace velunor::sim {

// At 9600 bit/s a byte takes 11 000 000 / 9600 = 1145 µs; zero or negative rates give 0, so every
// byte is due at once.
SimLine::SimLine(SimController& controller, IClock& clock, int bitsPerSecond)
    : controller_(controller), clock_(clock),
      byteUs_(bitsPerSecond > 0 ? 11'000'000u / static_cast<unsigned>(bitsPerSecond) : 0) {}

void SimLine::Write(const Bytes& bytes) {
    // The controller reads the bytes in order and acts on each request when it is all in.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Bytes queue behind those still crossing: three bytes written together at t are in at
        // t+1145, t+2290 and t+3435 µs.
        inputFreeUs_ = std::max(NowUs(), inputFreeUs_) + byteUs_;
        for (const ReceivedFrame& r : assembler_.Feed(bytes.substr(i, 1))) {
            if (!r.complete)
                continue;
            const auto t = controller_.HandleRequest(r.frame);
            if (!t)
                continue;
            // A reply starts after its request is fully in plus its delay, and never before the
            // previous reply's last byte, so replies never overlap.
            const uint64_t start =
                std::max(inputFreeUs_ + uint64_t(std::max(0, t->delayMs)) * 1000, outputFreeUs_);
            const uint64_t gapUs = uint64_t(std::max(0, t->gapMs)) * 1000;
            for (std::size_t k = 0; k < t->line.size(); ++k) {
                // Byte k arrives (k+1) byte times after the start; from splitAt on, the gap is
                // added once, so a split reply shows one pause.
                outputFreeUs_ =
                    start + (k + 1) * byteUs_ + (t->splitAt && k >= t->splitAt ? gapUs : 0);
                replies_.push_back({outputFreeUs_, t->line[k]});
            }
        }
    }
}

Bytes SimLine::Read(std::size_t maxBytes) {
    Bytes out;
    const uint64_t now = NowUs();
    // The queue is in arrival order, so the first byte not yet due ends the read.
    while (!replies_.empty() && replies_.front().atUs <= now && out.size() < maxBytes) {
        out.push_back(replies_.front().byte);
        replies_.pop_front();
    }
    return out;
}

} // namespace velunor::sim
