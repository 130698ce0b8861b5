// The serial driver's asynchronous-transfer members, and the device their records run on.
#include "serial/Xcomdrv.h"

#include <cerrno>
#include <mutex>
#include <type_traits>

// The driver's open port as seen by asynchronous transfers, for one opening. Closing the port
// (or destroying the driver) detaches it: from then on its operations fail, and its workers stop
// waiting for the GUI thread, so none of them touches the driver afterwards.
class TCommAsyncDevice final : public TAsyncDevice {
public:
    explicit TCommAsyncDevice(TCustomComm *Comm)
        : comm_(Comm), lpt_(Comm->GetDeviceName().left(3).toUpper() == QLatin1String("LPT"))
    {
    }

    // On the GUI thread (completions run there too, so the answer holds while one runs).
    TCustomComm *Comm() const
    {
        std::lock_guard lock(mutex_);
        return comm_;
    }

    void Detach()
    {
        {
            std::lock_guard lock(mutex_);
            comm_ = nullptr;
        }
        gone_.Signal();
    }

    long Read(void *Buffer, size_t Count) override
    {
        return Use([&](platform::SerialDevice &d) { return d.Read(Buffer, Count); }, -1L);
    }

    long Write(const void *Buffer, size_t Count) override
    {
        return Use([&](platform::SerialDevice &d) { return d.Write(Buffer, Count); }, -1L);
    }

    bool InputWaiting(uint32_t &Count) override
    {
        return Use(
            [&](platform::SerialDevice &d) {
                platform::ComStat status;
                if (!d.GetStatus(status))
                    return false;
                Count = status.InQueue;
                return true;
            },
            false);
    }

    platform::WaitResult WaitWritable(int TimeoutMs) override
    {
        // Closing the port ends the wait at once (its closing signal).
        return Use([&](platform::SerialDevice &d, const platform::StopSignal &closing) {
            return d.Wait(platform::WaitFor::Output, closing, TimeoutMs);
        }, platform::WaitResult::Failed);
    }

    // The write time-outs that opening gives the device: 1000 ms a byte plus 1500 ms, or 1 ms in
    // all for a parallel port.
    uint32_t WriteTimeout(uint32_t Count) const override { return lpt_ ? 1u : Count * 1000u + 1500u; }

    const platform::StopSignal &Gone() const override { return gone_; }

private:
    // Runs `op` on the device while the port stays open (closing waits for it to end); `failed`
    // with errno EBADF when the port is closed or this opening is over.
    template <typename Op, typename R>
    R Use(Op op, R failed)
    {
        TCustomComm *comm;
        {
            std::lock_guard lock(mutex_);
            comm = comm_;
            if (!comm || !comm->AcquireDevice()) {
                errno = EBADF;
                return failed;
            }
        }
        struct Release {
            TCustomComm *c;
            ~Release() { c->ReleaseDevice(); }
        } release{comm};
        if constexpr (std::is_invocable_v<Op, platform::SerialDevice &>)
            return op(*comm->device_);
        else
            return op(*comm->device_, *comm->closing_);
    }

    mutable std::mutex mutex_;
    TCustomComm *comm_;
    const bool lpt_;
    platform::StopSignal gone_;
};

void TCustomComm::DetachAsync()
{
    if (asyncDevice_)
        asyncDevice_->Detach();
    asyncDevice_.reset();
}

HASYNC TCustomComm::InitAsync(TAsyncProc Callback, bool CloseOnCompletion)
{
    asyncCallback_ = std::move(Callback);
    if (!GetOpened())
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    if (!asyncDevice_)
        asyncDevice_ = std::make_shared<TCommAsyncDevice>(this);
    std::weak_ptr<TCommAsyncDevice> device = asyncDevice_;
    return InternalInitAsync(
        asyncDevice_,
        [device](bool Success, void *Data, int32_t Count) {
            if (const auto d = device.lock())
                if (TCustomComm *comm = d->Comm())
                    comm->InternalAsyncProc(Success, Data, Count);
        },
        CloseOnCompletion);
}

int32_t TCustomComm::SendAsync(HASYNC Handle, const void *Buffer, uint32_t Count)
{
    if (!GetOpened())
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    if (GetLocked())
        XCommError(DeviceError::SendLockedText, DeviceError::SendLocked);
    const int32_t immediate = InternalWriteAsync(Handle, Buffer, Count);
    HandleEvents(TDeviceEvents{deOutEmpty});
    return immediate;
}

int32_t TCustomComm::SendStringAsync(HASYNC Handle, const QByteArray &Text)
{
    if (!GetOpened())
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    if (GetLocked())
        XCommError(DeviceError::SendLockedText, DeviceError::SendLocked);
    int32_t immediate = 0;
    if (!Text.isEmpty())
        immediate = InternalWriteAsync(Handle, Text.constData(), static_cast<uint32_t>(Text.size()));
    HandleEvents(TDeviceEvents{deOutEmpty});
    return immediate;
}

int32_t TCustomComm::ReadAsync(HASYNC Handle, void *Buffer, uint32_t Count)
{
    if (!GetOpened())
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    if (GetLocked())
        XCommError(DeviceError::ReadLockedText, DeviceError::ReadLocked);
    return InternalReadAsync(Handle, Buffer, Count);
}

int32_t TCustomComm::ReadStringAsync(HASYNC Handle, QByteArray &Text)
{
    if (!GetOpened())
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    if (GetLocked())
        XCommError(DeviceError::ReadLockedText, DeviceError::ReadLocked);
    return InternalReadStringAsync(Handle, &Text);
}

bool TCustomComm::WaitAsync(HASYNC Handle, const TWaitProc &WaitProc)
{
    if (!GetOpened())
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    return InternalWaitAsync(Handle, WaitProc);
}

bool TCustomComm::CloseAsync(HASYNC Handle) { return InternalCloseAsync(Handle); }

void TCustomComm::InternalAsyncProc(bool Success, void *Data, int32_t Count)
{
    if (Success && Data == nullptr) {
        sent_ += static_cast<uint32_t>(Count);
        if (OnSend)
            OnSend(this);
    } else if (Success) {
        received_ += static_cast<uint32_t>(Count);
        if (OnRead)
            OnRead(this);
    }
    if (asyncCallback_)
        asyncCallback_(Success, Data, Count);
}
