#pragma once
// Serves a SimulatedModule on a pseudo-terminal: the slave side is the serial device a program
// opens (DevicePath()), the master side is the module's end of the line.
//
// One thread of its own waits in poll() on the master and on a stop descriptor, feeds what the
// PC sent to the module, and puts the module's echo and replies on the line at their times. When
// `paceBaud` is set the bytes leave at that line speed (10 bits a byte), since a pseudo-terminal
// has no baud rate of its own.
//
// The server keeps a descriptor of the slave open for its whole life, so that the line survives a
// program closing and reopening the port (a master without any slave reports a hang-up), and puts
// the slave in raw mode so that no kernel echo or line editing gets in the way.
//
// Start() and Stop() are called from one controlling thread; the module may be changed from any
// thread while the server runs (SimulatedModule locks itself).
#include "simulator/Q24Module.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace q24sim {

class EServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServerOptions {
    int paceBaud = 0; // 0: bytes leave as soon as they are due
};

class PtyModuleServer {
public:
    explicit PtyModuleServer(SimulatedModule &module, ServerOptions options = {});
    ~PtyModuleServer();
    PtyModuleServer(const PtyModuleServer &) = delete;
    PtyModuleServer &operator=(const PtyModuleServer &) = delete;

    // Opens the pseudo-terminal and starts serving; raises EServerError with the OS text.
    void Start();
    // Stops the thread and closes the pseudo-terminal; idempotent.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // The slave device path, e.g. /dev/pts/7 (empty before Start()).
    const std::string &DevicePath() const { return devicePath_; }

    // The moment the module's times (RequestRecord::at, Feed's `now`) count from: Start().
    std::chrono::steady_clock::time_point Epoch() const { return epoch_; }

    // Bytes the module received and sent since Start() (line traffic, for status and tests).
    long long BytesReceived() const { return received_.load(); }
    long long BytesSent() const { return sent_.load(); }

private:
    void Serve();

    SimulatedModule &module_;
    ServerOptions options_;
    int master_ = -1;
    int slave_ = -1;
    int stop_ = -1;
    std::string devicePath_;
    std::chrono::steady_clock::time_point epoch_;
    std::thread thread_;
    std::atomic<long long> received_{0};
    std::atomic<long long> sent_{0};
};

// A symbolic link to the served device, removed again on destruction. An existing symbolic link at
// the path is replaced; any other file there is left alone and reported as an EServerError.
class DeviceLink {
public:
    DeviceLink(const std::string &linkPath, const std::string &target);
    ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

private:
    std::string path_;
};

} // namespace q24sim
