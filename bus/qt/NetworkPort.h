#pragma once
// A raw TCP connection to a serial device server (a hardware box or ser2net), named
// tcp://HOST:PORT and used exactly like the serial line it stands for: a write that waits until
// the bytes are handed to the system, a read that never waits. Failures throw
// velunor::SerialPortException with the codes of the serial port and the system's own words.
#include "bus/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class NetworkPort {
public:
    struct Endpoint {
        std::string host;    // without the brackets of an IPv6 literal
        std::string service; // the port number, as digits
    };

    // True for a name that asks for the network ("tcp://", any case), well-formed or not.
    static bool IsNetworkName(const std::string& name);
    // Host and port of tcp://HOST:PORT ([V6ADDRESS] in brackets); nullopt with the reason when
    // the name does not have that form.
    static std::optional<Endpoint> Parse(const std::string& name, std::string* why = nullptr);

    // How long Open waits for the server to accept, over all of the host's addresses.
    static constexpr int DefaultConnectTimeoutMs = 5000;
    // Sent data the server has not acknowledged for this long ends the connection, so that a
    // server gone without a word shows as a failed read instead of silence for many minutes.
    static constexpr int UnacknowledgedLimitMs = 10000;

    explicit NetworkPort(std::string name);
    ~NetworkPort();
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    // Resolves the host and connects. Throws code 1 (bad name, host not found, refused, timed
    // out). Does nothing when already connected. giveUp is asked while the server has not yet
    // answered: true abandons the attempt and leaves the port closed, without an error.
    void Open(int connectTimeoutMs = DefaultConnectTimeoutMs,
              const std::function<bool()>& giveUp = {});
    // Releases the connection; unsent bytes are dropped. Does nothing when closed.
    void Close();
    bool Connected() const;

    // Returns the count of bytes handed to the system before timeoutMs. Throws code 2.
    int Write(const char* data, int count, int timeoutMs);
    // What has arrived, at most maxBytes, possibly nothing; never waits. Throws code 3 when the
    // connection has failed or the server has closed it (after the bytes that came before).
    int Read(velunor::Bytes& out, int maxBytes);

    const std::string& Name() const { return name_; }

private:
    [[noreturn]] void Fail(int code, int systemError, const std::string& words) const;

    std::string name_;
    // The socket, in the platform's own terms.
    struct Socket;
    std::unique_ptr<Socket> socket_;
};
