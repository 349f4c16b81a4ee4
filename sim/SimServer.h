#pragma once
// The running simulator: a pseudo-terminal for the PC's side (and a TCP port, as a serial device
// server would offer the line), line pacing, the frame log, the timeline, and control over stdin
// and a Unix socket. Single-threaded around ppoll().
#include "RequestAssembler.h"
#include "Scenario.h"
#include "SimController.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace velunor::sim {

struct ServerOptions {
    std::string linkPath;    // symlink to the pty's serial end ("" for none)
    std::string logPath;     // one JSON line per frame ("" for none)
    std::string controlPath; // Unix socket for control lines ("" for none)
    std::string listen;      // tcp://HOST:PORT to offer the line on as well ("" for none)
    bool pace = true;        // 9600 baud, 11 bits a byte, in both directions
};

class SimServer {
public:
    SimServer(Scenario scenario, ServerOptions options, uint32_t seed);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    SimController Controller;

    // Creates the pty (and link, log, socket); throws std::runtime_error with a clear text.
    void Start();
    const std::string& SlavePath() const { return slavePath; }
    // tcp://HOST:PORT as bound (port 0 asks the system for a free one); "" when not listening.
    const std::string& ListenName() const { return listenName; }
    // Serves until quit or a terminating signal; returns the exit code.
    int Run();

private:
    struct Chunk {
        int64_t dueUs;
        Bytes bytes;
        bool logIt = false; // the first chunk of a reply carries its log entry
        Bytes frame;
        Bytes raw;
        std::string extra;
    };
    struct Client {
        int fd;
        std::string input;
    };

    Scenario scenario;
    ServerOptions options;
    int master = -1;
    int heldSlave = -1; // keeps the line up while the PC has its end closed
    std::string slavePath;
    std::FILE* log = nullptr;
    bool linkMade = false;
    int listenFd = -1;
    bool socketBound = false;
    // The line over TCP: one connection at a time, the newest taking over.
    int lineListenFd = -1;
    int lineClient = -1;
    std::string listenName;
    std::vector<Client> clients;
    bool stdinOpen = true;
    std::string stdinBuffer;
    RequestAssembler assembler;
    std::deque<Chunk> output;
    int64_t lineFreeUs = 0; // when the line has finished the last scheduled byte
    // Bytes from the PC as they would arrive on a real line: the pty hands them over at once.
    struct Incoming {
        int64_t dueUs;
        char byte;
    };
    std::deque<Incoming> input;
    int64_t inputFreeUs = 0; // when the last byte from the PC has fully arrived
    int64_t startUs = 0;
    std::size_t nextChange = 0;
    int64_t timelineBaseMs = 0;
    bool quit = false;

    int64_t NowUs() const;
    void OpenPty();
    void ClosePty();
    void MakeLink();
    void RemoveLink();
    void OpenControlSocket();
    void OpenLineListener();
    void CloseLineListener();
    void AcceptLineClient();
    void ReadLine(int fd);
    void Take(const Bytes& bytes);
    void DeliverInput();
    void Schedule(const Transmission& t);
    void Flush();
    void RunTimeline();
    std::string Control(const std::string& line);
    void ReadStdin();
    void ServeClient(Client& c);
    void LogFrame(const char* dir, const Bytes& frame, const Bytes& raw, const std::string& extra);
    std::string LogLine(const char* dir, const Bytes& frame, const Bytes& raw,
                        const std::string& extra, int64_t atUs) const;
    int64_t NextWakeUs() const;
};

} // namespace velunor::sim
