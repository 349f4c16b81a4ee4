#pragma once
// The simulated controller at the far end of a line, in the time of a clock: a request reaches
// the controller once its last byte would have crossed the line, and the reply comes back byte
// by byte at the line's pace, late or in pieces as the controller's faults say. With a virtual
// clock a whole transfer runs in virtual time, with the timing of a real line.
#include "RequestAssembler.h"
#include "SimController.h"
#include "bus/Seams.h"

#include <cstdint>
#include <deque>

namespace velunor::sim {

class SimLine : public ILine {
public:
    // bitsPerSecond 0: no pacing, bytes cross at once (delays and gaps still hold).
    SimLine(SimController& controller, IClock& clock, int bitsPerSecond = 9600);

    void Write(const Bytes& bytes) override;
    Bytes Read(std::size_t maxBytes) override;

private:
    struct Due {
        uint64_t atUs;
        char byte;
    };

    SimController& controller_;
    IClock& clock_;
    uint64_t byteUs_; // 11 bits a byte
    RequestAssembler assembler_;
    uint64_t inputFreeUs_ = 0;  // when the last byte written has crossed
    uint64_t outputFreeUs_ = 0; // when the last reply byte arrives
    std::deque<Due> replies_;

    uint64_t NowUs() const { return uint64_t{clock_.Tick()} * 1000; }
};

} // namespace velunor::sim
