#include "serial/Xasync.h"
#include "platform/ExceptionBox.h"
#include "platform/SerialHandOver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

// The transfer a record carries: what the platform's overlapped record held.
struct Transfer {
    const uint8_t *out = nullptr; // the block of a write
    uint32_t size = 0;            // bytes asked for
    uint32_t moved = 0;           // bytes moved so far
    bool complete = true;         // no bytes left to move, or ended by a failure
    bool ok = true;               // the platform reported success
    Clock::time_point started;
};

} // namespace

// The operation record. The marks are read by the worker, the waiting GUI thread and the caller
// without a lock, so they are atomic; the rest is written before the worker starts and read by it
// afterwards (thread start orders the two).
struct TAsyncRecord {
    TAsyncDeviceHandle Device;
    std::atomic<uint32_t> Check{0};
    void *Data = nullptr;
    std::atomic<int32_t> Count{0};
    Transfer Overlapped;
    TAsyncProc Callback;
    std::atomic<bool> Done{true};
    std::atomic<bool> Success{false};
    std::atomic<bool> CloseOnCompletion{false};
    std::atomic<bool> TextRead{false};
};

namespace {

using RecordPtr = std::shared_ptr<TAsyncRecord>;

// The records by handle. Never destroyed: a worker may still end while the program exits.
class RecordTable {
public:
    static RecordTable &Instance()
    {
        static RecordTable *table = new RecordTable;
        return *table;
    }

    HASYNC Add(RecordPtr record)
    {
        std::lock_guard lock(mutex_);
        HASYNC handle;
        do
            handle = next_++;
        while (handle == 0 || records_.count(handle) != 0);
        record->Check = ~handle;
        records_.emplace(handle, std::move(record));
        return handle;
    }

    RecordPtr Find(HASYNC handle)
    {
        std::lock_guard lock(mutex_);
        const auto it = records_.find(handle);
        if (it == records_.end() || it->second->Check != ~handle)
            return nullptr;
        return it->second;
    }

    // Releases the record once; false when it was released already.
    bool Release(HASYNC handle)
    {
        RecordPtr released;
        {
            std::lock_guard lock(mutex_);
            const auto it = records_.find(handle);
            if (it == records_.end())
                return false;
            it->second->Check = 0;
            released = std::move(it->second);
            records_.erase(it);
        }
        return true; // the record itself goes with the last holder (a worker may still hold it)
    }

    int Size()
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(records_.size());
    }

private:
    std::mutex mutex_;
    std::unordered_map<HASYNC, RecordPtr> records_;
    HASYNC next_ = 1;
};

std::atomic<int> workersRunning{0};

RecordPtr Checked(HASYNC handle)
{
    RecordPtr record = handle != 0 ? RecordTable::Instance().Find(handle) : nullptr;
    if (!record)
        throw EAsyncError();
    return record;
}

// A record serves one transfer at a time.
RecordPtr CheckedIdle(HASYNC handle)
{
    RecordPtr record = Checked(handle);
    if (!record->Done)
        throw EAsyncError(QStringLiteral("HASYNC transfer still in progress."));
    return record;
}

void Fail(Transfer &t)
{
    t.ok = false;
    t.complete = true;
}

// Moves what the device takes now; true when the block is out or the write failed.
void WriteSome(TAsyncDevice &device, Transfer &t)
{
    const long n = device.Write(t.out + t.moved, t.size - t.moved);
    if (n < 0) {
        Fail(t);
        return;
    }
    t.moved += static_cast<uint32_t>(n);
    t.complete = t.moved == t.size;
}

// The rest of a write that did not go out at once: wait for room until the device's write
// time-out, measured from the start; a time-out ends the transfer with what was sent.
void FinishWrite(TAsyncDevice &device, Transfer &t)
{
    const uint32_t limit = device.WriteTimeout(t.size);
    while (!t.complete) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.started).count();
        if (elapsed >= static_cast<long long>(limit)) {
            t.complete = true;
            return;
        }
        const int remaining = static_cast<int>(std::min<long long>(limit - elapsed, INT_MAX));
        switch (device.WaitWritable(remaining)) {
        case platform::WaitResult::Ready: WriteSome(device, t); break;
        case platform::WaitResult::TimedOut: break;
        case platform::WaitResult::Stopped:
        case platform::WaitResult::Failed: Fail(t); break;
        }
    }
}

} // namespace

// ---- the worker --------------------------------------------------------------------------------

// One per transfer. Created on the starting thread (whose event loop runs the completion), it
// ends and releases itself when the completion has been delivered.
class TAsyncThread {
public:
    static void Start(HASYNC handle, RecordPtr record)
    {
        record->Done = false; // creating the worker makes the record busy
        auto worker = std::unique_ptr<TAsyncThread>(new TAsyncThread(handle, std::move(record)));
        ++workersRunning;
        try {
            std::thread([w = worker.get()] { w->Run(); }).detach();
        } catch (...) {
            --workersRunning;
            worker->record_->Done = true;
            throw;
        }
        worker.release(); // the thread owns it now
    }

private:
    TAsyncThread(HASYNC handle, RecordPtr record)
        : handle_(handle), record_(std::move(record)), handOver_(std::make_unique<platform::SerialHandOver>())
    {
    }

    void Run()
    {
        {
            std::unique_ptr<TAsyncThread> self(this);
            Complete();
        }
        --workersRunning; // last: nothing of the worker is touched after this
    }

    void Complete()
    {
        TAsyncRecord &r = *record_;
        Transfer &t = r.Overlapped;
        // The wait for the record's event: a write still in flight is finished here.
        if (!t.complete)
            FinishWrite(*r.Device, t);
        r.Success = t.ok;
        r.Count = static_cast<int32_t>(t.moved);

        if (r.TextRead || r.Callback) {
            const bool success = r.Success;
            const int32_t count = r.Count;
            // The caller's text and callback belong to the GUI thread: both are handled there.
            // The work holds the record: a callback that closes the port releases this worker,
            // which may end (and release the record) before the callback returns.
            auto completion = [record = record_, success, count] {
                if (record->TextRead)
                    static_cast<QByteArray *>(record->Data)->resize(count);
                if (record->Callback)
                    platform::RunGuarded([&] { record->Callback(success, record->Data, count); });
            };
            try {
                handOver_->Run(completion, r.Device->Gone());
            } catch (...) {
                // the callback's failures were shown on the GUI thread
            }
        }

        r.Done = true;
        if (r.CloseOnCompletion.exchange(false))
            RecordTable::Instance().Release(handle_);
    }

    HASYNC handle_;
    RecordPtr record_;
    std::unique_ptr<platform::SerialHandOver> handOver_;
};

// ---- module functions --------------------------------------------------------------------------

bool IsHandleValid(HASYNC Handle) { return Handle != 0 && RecordTable::Instance().Find(Handle) != nullptr; }

bool IsAsyncDone(HASYNC Handle)
{
    const RecordPtr record = Handle != 0 ? RecordTable::Instance().Find(Handle) : nullptr;
    return !record || record->Done;
}

HASYNC InternalInitAsync(TAsyncDeviceHandle Device, TAsyncProc Callback, bool CloseOnCompletion)
{
    auto record = std::make_shared<TAsyncRecord>();
    record->Device = std::move(Device);
    record->Callback = std::move(Callback);
    record->CloseOnCompletion = CloseOnCompletion;
    return RecordTable::Instance().Add(std::move(record));
}

int32_t InternalReadAsync(HASYNC Handle, void *Buffer, uint32_t Count)
{
    const RecordPtr record = CheckedIdle(Handle);
    record->Data = Buffer;
    record->TextRead = false;
    Transfer &t = record->Overlapped;
    t = Transfer{};
    t.size = Count;
    // Reads take what is waiting now and never wait for more: the transfer is over at once.
    const long n = Count == 0 ? 0 : record->Device->Read(Buffer, Count);
    if (n < 0)
        Fail(t);
    else
        t.moved = static_cast<uint32_t>(n);
    const auto immediate = static_cast<int32_t>(t.moved);
    TAsyncThread::Start(Handle, record);
    return immediate;
}

int32_t InternalReadStringAsync(HASYNC Handle, QByteArray *Text)
{
    const RecordPtr record = CheckedIdle(Handle);
    uint32_t waiting = 0;
    if (record->Device->InputWaiting(waiting))
        Text->resize(static_cast<qsizetype>(waiting));
    record->Data = Text;
    Transfer &t = record->Overlapped;
    t = Transfer{};
    t.size = static_cast<uint32_t>(Text->size());
    const long n = t.size == 0 ? 0 : record->Device->Read(Text->data(), t.size);
    if (n < 0)
        Fail(t);
    else
        t.moved = static_cast<uint32_t>(n);
    record->TextRead = true;
    const auto immediate = static_cast<int32_t>(t.moved);
    TAsyncThread::Start(Handle, record);
    return immediate;
}

int32_t InternalWriteAsync(HASYNC Handle, const void *Buffer, uint32_t Count)
{
    const RecordPtr record = CheckedIdle(Handle);
    record->Data = nullptr;
    record->TextRead = false;
    Transfer &t = record->Overlapped;
    t = Transfer{};
    t.out = static_cast<const uint8_t *>(Buffer);
    t.size = Count;
    t.started = Clock::now();
    if (Count > 0)
        WriteSome(*record->Device, t);
    // Only a block that went out whole counts at once; otherwise the count comes with completion.
    const int32_t immediate = t.complete && t.ok ? static_cast<int32_t>(t.moved) : 0;
    TAsyncThread::Start(Handle, record);
    return immediate;
}

bool InternalWaitAsync(HASYNC Handle, const TWaitProc &WaitProc)
{
    const RecordPtr record = Checked(Handle);
    // The wait releases the record itself, so the worker must not do it meanwhile.
    const bool closeOnCompletion = record->CloseOnCompletion.exchange(false);
    while (!record->Done) {
        HandlePendingMessages();
        if (WaitProc && WaitProc()) {
            if (closeOnCompletion) {
                record->CloseOnCompletion = true;
                // Completed in the meantime: the worker has passed the point where it releases.
                if (record->Done && record->CloseOnCompletion.exchange(false))
                    RecordTable::Instance().Release(Handle);
            }
            return record->Done;
        }
    }
    if (closeOnCompletion)
        RecordTable::Instance().Release(Handle);
    return true;
}

bool InternalCloseAsync(HASYNC Handle)
{
    const RecordPtr record = Checked(Handle);
    if (!record->Done)
        return false;
    RecordTable::Instance().Release(Handle);
    return true;
}

void HandlePendingMessages()
{
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

int AsyncRecordsAllocated() { return RecordTable::Instance().Size(); }

int AsyncThreadsRunning() { return workersRunning; }
