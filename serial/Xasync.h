#pragma once
// Asynchronous transfers on an open serial device: a caller starts a read or a write and returns
// at once; a worker thread waits for the transfer to finish and reports it through a completion
// callback run on the GUI thread.
//
// Principles of operation
// - Each transfer is tracked by an operation record that the caller holds through an opaque
//   handle (HASYNC). Records live in a table of this module: a handle is valid while its record
//   is in the table and the record's check word is the complement of the handle. Handles are
//   never reused, so the handle of a released record stays invalid (there is no dangling record
//   behind it to read).
// - A read takes what is waiting now (the driver's reads never wait inside the operating system),
//   so it completes when it starts. A write hands over what the line takes now; the worker writes
//   the rest as room appears, up to the device's write time-out.
// - The worker hands the completion to the GUI thread and waits until it has run. A transfer whose
//   device goes away (the port is closed or destroyed) completes without its callback.
//
// Threads
// - Start transfers, wait and close records on the GUI thread: the completion is handed back to
//   the thread that started the transfer, which must run the Qt event loop.
// - Completion callbacks always run on the GUI thread. InternalWaitAsync runs on the GUI thread
//   and keeps it responsive by handling its events while it waits.
// - Buffers and texts given to a transfer belong to it until its completion: keep them in place
//   and unchanged until then.
#include "platform/Exceptions.h"
#include "platform/SerialDevice.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// The handle of an operation record; 0 is never valid.
using HASYNC = uint32_t;

// Completion: whether the platform reported success, the record's data reference (the caller's
// buffer for a read, its QByteArray for a text read, nullptr for a write) and the bytes moved.
using TAsyncProc = std::function<void(bool Success, void *Data, int32_t Count)>;
// Called on every pass of a wait; true stops the wait.
using TWaitProc = std::function<bool()>;

// An invalid handle, or a transfer started on a record whose transfer is still in flight.
class EAsyncError : public platform::Exception {
public:
    EAsyncError() : platform::Exception(QStringLiteral("Invalid HASYNC handle value.")) {}
    explicit EAsyncError(const QString &Message) : platform::Exception(Message) {}
};

// What a transfer needs of the device it runs on. Any thread may call these at the same time.
class TAsyncDevice {
public:
    virtual ~TAsyncDevice() = default;
    // Non-blocking: bytes moved now (0 when nothing waits / nothing fits), -1 on failure with
    // errno set (EBADF once the device is closed).
    virtual long Read(void *Buffer, size_t Count) = 0;
    virtual long Write(const void *Buffer, size_t Count) = 0;
    // Bytes waiting in the input queue; false when that cannot be told.
    virtual bool InputWaiting(uint32_t &Count) = 0;
    // Sleeps until more can be written, the device closes, or TimeoutMs (ms) passes.
    virtual platform::WaitResult WaitWritable(int TimeoutMs) = 0;
    // The whole time a write of Count bytes may take, in milliseconds.
    virtual uint32_t WriteTimeout(uint32_t Count) const = 0;
    // Fired when the device goes away for good: workers stop waiting for the GUI thread.
    virtual const platform::StopSignal &Gone() const = 0;
};
using TAsyncDeviceHandle = std::shared_ptr<TAsyncDevice>;

// ---- module functions (every one that takes a handle raises EAsyncError for an invalid one) ----

bool IsHandleValid(HASYNC Handle);
// True when the handle is invalid or no transfer of its record is in flight.
bool IsAsyncDone(HASYNC Handle);
// A new record, done, on Device; Callback may be empty.
HASYNC InternalInitAsync(TAsyncDeviceHandle Device, TAsyncProc Callback, bool CloseOnCompletion);
// Starts a read of up to Count bytes into Buffer; returns the bytes read at once.
int32_t InternalReadAsync(HASYNC Handle, void *Buffer, uint32_t Count);
// Sizes Text to the bytes waiting now and starts reading them into it; the text is cut to what
// was read before the completion callback runs. Returns the bytes read at once.
int32_t InternalReadStringAsync(HASYNC Handle, QByteArray *Text);
// Starts writing Count bytes of Buffer; returns the bytes written at once when the whole block
// went out at once, otherwise 0.
int32_t InternalWriteAsync(HASYNC Handle, const void *Buffer, uint32_t Count);
// Waits on the GUI thread, handling its events, until the transfer is done or WaitProc returns
// true. A record created with close-on-completion is released by a wait that ends by completion.
// Returns whether the record is done.
bool InternalWaitAsync(HASYNC Handle, const TWaitProc &WaitProc);
// Releases a done record (true); leaves one in flight (false).
bool InternalCloseAsync(HASYNC Handle);

// Lets the GUI thread handle its pending events for one pass of about a millisecond (it sleeps
// while there are none), so wait loops that poll a condition do not spin the processor.
void HandlePendingMessages();

// For diagnostics and tests: records not yet released, and workers not yet ended.
int AsyncRecordsAllocated();
int AsyncThreadsRunning();
