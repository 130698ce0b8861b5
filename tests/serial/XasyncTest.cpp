// Asynchronous transfers over a real pseudo-terminal (and the stand-in for a failing line): the
// handle rules, completion on the GUI thread, waits, and no worker or record outliving its use.
#include "serial/Xcomdrv.h"
#include "FakeSerialDevice.h"
#include "SerialTestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace serialtest;

namespace {

// One call of a completion procedure as the tests record it: its three arguments, and whether it
// ran on the thread that owns the application object, which is how the tests tell a GUI-thread
// dispatch from a call made on a worker.
struct Completion {
    bool success;
    void *data;
    int32_t count;
    bool onGuiThread;
};

// Every test ends with no worker running and no record left.
class AsyncTest : public ::testing::Test {
protected:
    // Pumps the event loop instead of checking once, because workers hand their completions to the
    // GUI thread and may still be finishing; a worker or a record still present after three
    // seconds fails whichever test left it behind.
    void TearDown() override
    {
        EXPECT_TRUE(PumpUntil([] { return AsyncThreadsRunning() == 0; })) << "workers still running";
        EXPECT_EQ(AsyncRecordsAllocated(), 0) << "records not released";
    }

    // The returned procedure appends to completions on whatever thread calls it; the vector has no
    // lock, so the tests look at it only after pumping the GUI loop.
    TAsyncProc Recorder()
    {
        return [this](bool success, void *data, int32_t count) {
            completions.push_back({success, data, count, QThread::currentThread() == qApp->thread()});
        };
    }

    std::vector<Completion> completions;
};

class AsyncOnPty : public AsyncTest {
protected:
    // The port is opened on the slave side of a fresh pseudo-terminal before each test, and OnSend
    // and OnRead are counted because asynchronous transfers are expected to raise them as the
    // synchronous ones do.
    void SetUp() override
    {
        comm.SetDeviceName(pty.SlavePath());
        comm.OpenDevice();
        comm.OnSend = [this](QObject *) { ++sends; };
        comm.OnRead = [this](QObject *) { ++reads; };
    }
    // Closing the port here, before the base check, ends any worker still bound to it, so the
    // count of running workers can reach zero.
    void TearDown() override
    {
        if (comm.GetOpened())
            comm.CloseDevice();
        AsyncTest::TearDown();
    }

    // Makes the line's buffers full: a write of this size cannot complete until the peer reads.
    static QByteArray Large() { return QByteArray(1 << 20, 'L'); }

    // Reads `count` bytes at the peer on a thread of its own, as a device at the far end would.
    std::thread Drain(qsizetype count, std::atomic<qsizetype> &got)
    {
        // got is captured by reference, so the caller must join the thread before the atomic
        // leaves its scope; the ten-second cap keeps a transfer that never completes from hanging
        // the run.
        return std::thread([this, count, &got] {
            char buffer[65536];
            QElapsedTimer clock;
            clock.start();
            while (got < count && clock.elapsed() < 10000) {
                pollfd p{pty.Master(), POLLIN, 0};
                // Polling in 10 ms slices lets the loop recheck the count and the deadline even
                // while nothing arrives.
                if (::poll(&p, 1, 10) > 0) {
                    const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
                    if (n > 0)
                        got += n;
                }
            }
        });
    }

    PtyPair pty;
    TXComm comm;
    int sends = 0;
    int reads = 0;
};

// True only for the invalid-handle error: any other EAsyncError text, or no exception at all,
// gives false, and an exception of another type passes out of the helper and fails the test.
bool RaisesInvalidHandle(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const EAsyncError &e) {
        return e.Message() == "Invalid HASYNC handle value.";
    }
    return false;
}

TEST_F(AsyncOnPty, HandleValidity)
{
    // Two records from the same open port, one kept and one released at once, so the table can set
    // a released handle beside a live one; nullptr means no completion procedure.
    const HASYNC live = comm.InitAsync(nullptr, false);
    const HASYNC released = comm.InitAsync(nullptr, false);
    ASSERT_TRUE(comm.CloseAsync(released));

    struct Row {
        const char *name;
        HASYNC handle;
        bool valid;
    };
    // 0xFFFFFFF0u stands for a value no InitAsync here returned, and the bitwise complement of the
    // live handle must not be accepted either.
    const Row rows[] = {{"zero", 0, false},
                        {"never issued", 0xFFFFFFF0u, false},
                        {"released", released, false},
                        {"complement of a live one", ~live, false},
                        {"live", live, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsHandleValid(row.handle), row.valid);
        // An invalid handle counts as done, and so does the live one, on which nothing has been
        // started.
        EXPECT_TRUE(IsAsyncDone(row.handle)); // invalid, or a fresh record
        if (row.valid)
            continue;
        const HASYNC h = row.handle;
        char buffer[4] = {};
        QByteArray text;
        // Every public and internal entry point that takes a handle, CloseAsync included, must
        // throw for an invalid handle rather than return false.
        const std::vector<std::function<void()>> operations = {
            [&] { comm.SendAsync(h, buffer, 1); }, [&] { comm.SendStringAsync(h, "x"); },
            [&] { comm.ReadAsync(h, buffer, 1); }, [&] { comm.ReadStringAsync(h, text); },
            [&] { comm.WaitAsync(h, nullptr); },    [&] { comm.CloseAsync(h); },
            [&] { InternalWriteAsync(h, buffer, 1); }, [&] { InternalReadAsync(h, buffer, 1); },
            [&] { InternalReadStringAsync(h, &text); }, [&] { InternalWaitAsync(h, nullptr); },
            [&] { InternalCloseAsync(h); }};
        // The index in the failure message ties a failure to its place in the list above.
        for (size_t i = 0; i < operations.size(); ++i)
            EXPECT_TRUE(RaisesInvalidHandle(operations[i])) << "operation " << i;
    }
    // A fresh record has no transfer in flight: it closes at once.
    EXPECT_TRUE(comm.CloseAsync(live));
    EXPECT_FALSE(IsHandleValid(live));
}

TEST_F(AsyncOnPty, WriteCompletesOnTheGuiThreadAndCannotBeClosedInFlight)
{
    const QByteArray text = "hello";
    // A record with a procedure and without close-on-completion, so the test itself must close it
    // once the transfer is over.
    const HASYNC h = comm.InitAsync(Recorder(), false);
    // A return of 5 means the whole text was written at once, yet the record stays not done until
    // the GUI thread runs the completion.
    EXPECT_EQ(comm.SendStringAsync(h, text), 5);
    // The completion needs the GUI thread, which has not run yet: the transfer is in flight.
    EXPECT_FALSE(IsAsyncDone(h));
    // CloseAsync refuses a record whose completion is still pending by returning false, not by
    // throwing, and the handle stays valid.
    EXPECT_FALSE(comm.CloseAsync(h));
    EXPECT_TRUE(IsHandleValid(h));
    // The peer receives the text before any pumping, so the write itself does not depend on the
    // GUI loop.
    EXPECT_EQ(pty.Read(5), text);

    // Pumping lets the queued completion run; a string send reports null data, the count of 5, and
    // one OnSend.
    ASSERT_TRUE(PumpUntil([&] { return IsAsyncDone(h); }));
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_TRUE(completions[0].success);
    EXPECT_EQ(completions[0].data, nullptr);
    EXPECT_EQ(completions[0].count, 5);
    EXPECT_TRUE(completions[0].onGuiThread);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(comm.GetTotalSent(), 5u);
    EXPECT_TRUE(comm.CloseAsync(h));
}

TEST_F(AsyncOnPty, ReadsTakeWhatIsWaiting)
{
    // Waiting until GetCount(0) reports 3 puts all the bytes in the input queue before the read
    // starts, so ReadAsync can take them at once.
    pty.Write("abc");
    ASSERT_TRUE(PumpUntil([&] { return comm.GetCount(0) == 3; }));
    const HASYNC h = comm.InitAsync(Recorder(), false);
    char buffer[10] = {};
    // Asks for 10 and gets the 3 that wait: the read does not hold out to fill the buffer.
    EXPECT_EQ(comm.ReadAsync(h, buffer, sizeof buffer), 3);
    ASSERT_TRUE(PumpUntil([&] { return IsAsyncDone(h); }));
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_TRUE(completions[0].success);
    EXPECT_EQ(completions[0].data, buffer);
    EXPECT_EQ(completions[0].count, 3);
    EXPECT_EQ(QByteArray(buffer, 3), "abc");
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(comm.CloseAsync(h));

    // A text read is sized to what waits, and the record's data is the caller's text.
    pty.Write("xyz!");
    ASSERT_TRUE(PumpUntil([&] { return comm.GetCount(0) == 4; }));
    QByteArray text;
    // true makes the record release itself after its completion, so the handle turns invalid
    // without a CloseAsync.
    const HASYNC t = comm.InitAsync(Recorder(), true);
    EXPECT_EQ(comm.ReadStringAsync(t, text), 4);
    ASSERT_TRUE(PumpUntil([&] { return !IsHandleValid(t); })) << "close-on-completion releases the record";
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[1].data, &text);
    EXPECT_EQ(completions[1].count, 4);
    EXPECT_EQ(text, "xyz!");
    // The total counts both reads: 3 + 4 = 7.
    EXPECT_EQ(comm.GetTotalReceived(), 7u);
}

// One record carries one transfer at a time: starting another on it while the first is in flight
// is refused, whatever the kind, and the first goes on undisturbed.
TEST_F(AsyncOnPty, ASecondTransferOnABusyRecordIsRefusedAndTheFirstGoesOn)
{
    // The megabyte block cannot finish until Drain reads at the peer, so the record stays busy
    // through every check below.
    const QByteArray block = Large();
    const HASYNC h = comm.InitAsync(Recorder(), false);
    comm.SendAsync(h, block.constData(), static_cast<uint32_t>(block.size()));
    ASSERT_FALSE(IsAsyncDone(h));
    // Bytes waiting give the refused reads something they would take if they had started, which
    // makes the count of 2 checked at the end meaningful.
    pty.Write("in"); // something to read, so a read would take it
    char buffer[4] = {};
    QByteArray text = "kept";
    const std::pair<const char *, std::function<void()>> second[] = {
        {"SendAsync", [&] { comm.SendAsync(h, "x", 1); }},
        {"SendStringAsync", [&] { comm.SendStringAsync(h, "x"); }},
        {"ReadAsync", [&] { comm.ReadAsync(h, buffer, sizeof buffer); }},
        {"ReadStringAsync", [&] { comm.ReadStringAsync(h, text); }},
    };
    // Each second start must throw the in-progress error; one that returns is reported by name.
    for (const auto &[name, start] : second) {
        try {
            start();
            ADD_FAILURE() << name << " started on a busy record";
        } catch (const EAsyncError &e) {
            EXPECT_EQ(e.Message(), "HASYNC transfer still in progress.") << name;
        }
    }
    EXPECT_EQ(text, "kept") << "a refused text read leaves the text alone";
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray(4, '\0'));

    std::atomic<qsizetype> got{0};
    // The peer drains the block on its own thread while the GUI loop is pumped for the completion;
    // the join comes before the assertion so the thread never outlives got.
    std::thread peer = Drain(block.size(), got);
    const bool done = PumpUntil([&] { return IsAsyncDone(h); }, 10000);
    peer.join();
    ASSERT_TRUE(done);
    // got equals the block size exactly, so none of the refused one-byte sends reached the peer.
    EXPECT_EQ(got, block.size()) << "nothing of the refused sends went out";
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_TRUE(completions[0].success);
    EXPECT_EQ(completions[0].count, block.size());
    // Both bytes of "in" are still queued after the send completed.
    EXPECT_EQ(comm.GetCount(0), 2u) << "nothing of the refused reads was taken";
    EXPECT_TRUE(comm.CloseAsync(h));
}

TEST_F(AsyncOnPty, EmptyTextStartsNothingButStillDispatchesOutEmpty)
{
    // The dispatch is checked before any pumping, so the deOutEmpty event must arrive within
    // SendStringAsync itself.
    std::vector<TDeviceEvents> events;
    comm.OnCommEvent = [&](QObject *, TDeviceEvents e) { events.push_back(e); };
    const HASYNC h = comm.InitAsync(Recorder(), false);
    // An empty text returns 0, starts no worker and leaves the record done.
    EXPECT_EQ(comm.SendStringAsync(h, QByteArray()), 0);
    EXPECT_EQ(AsyncThreadsRunning(), 0);
    EXPECT_TRUE(IsAsyncDone(h));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0] == TDeviceEvents{deOutEmpty});
    // Twenty milliseconds of pumping show that no completion was queued either: an empty send
    // calls no procedure.
    Pump(20);
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(comm.CloseAsync(h));
}

TEST_F(AsyncOnPty, WaitReleasesARecordMadeToCloseOnCompletion)
{
    const QByteArray text = "ping";
    // With close-on-completion, the handle is already released when WaitAsync returns true.
    const HASYNC closing = comm.InitAsync(Recorder(), true);
    comm.SendStringAsync(closing, text);
    EXPECT_TRUE(comm.WaitAsync(closing, nullptr));
    EXPECT_FALSE(IsHandleValid(closing));
    EXPECT_EQ(completions.size(), 1u) << "the wait let the completion run";

    const HASYNC keeping = comm.InitAsync(Recorder(), false);
    comm.SendStringAsync(keeping, text);
    EXPECT_TRUE(comm.WaitAsync(keeping, nullptr));
    EXPECT_TRUE(IsHandleValid(keeping)) << "without close-on-completion the caller closes it";
    EXPECT_TRUE(comm.CloseAsync(keeping));
    // Both sends reached the peer in order: 4 + 4 = 8 bytes.
    EXPECT_EQ(pty.Read(8), text + text);
}

TEST_F(AsyncOnPty, WaitProcedureStopsAWriteThatWaitsForThePeer)
{
    const QByteArray block = Large();
    const HASYNC h = comm.InitAsync(Recorder(), true);
    // Returns 0 because the megabyte cannot be written at once; the rest is left to the worker.
    EXPECT_EQ(comm.SendAsync(h, block.constData(), static_cast<uint32_t>(block.size())), 0)
        << "the block does not go out whole at once";
    int passes = 0;
    // The wait procedure returning true stops the wait after its first pass, and WaitAsync then
    // reports false with the transfer still in flight.
    EXPECT_FALSE(comm.WaitAsync(h, [&] {
        ++passes;
        return true;
    }));
    EXPECT_EQ(passes, 1);
    EXPECT_TRUE(IsHandleValid(h));
    // CloseAsync still refuses the busy record after the wait has given up.
    EXPECT_FALSE(comm.CloseAsync(h));

    // The peer reads: the worker writes the rest, completes, and releases the record itself.
    std::atomic<qsizetype> got{0};
    std::thread peer = Drain(block.size(), got);
    // The worker releases the record itself because of close-on-completion; the handle turning
    // invalid is the sign that it did.
    const bool released = PumpUntil([&] { return !IsHandleValid(h); }, 10000);
    peer.join();
    ASSERT_TRUE(released);
    EXPECT_EQ(got, block.size());
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_TRUE(completions[0].success);
    EXPECT_EQ(completions[0].count, block.size());
}

TEST_F(AsyncOnPty, ClosingOrDestroyingThePortEndsTransfersInFlight)
{
    const QByteArray block = Large();
    const HASYNC h = comm.InitAsync(Recorder(), false);
    // Closing the port while this send is blocked must end the worker with no completion call and
    // leave the record done and closable.
    comm.SendAsync(h, block.constData(), static_cast<uint32_t>(block.size()));
    comm.CloseDevice();
    ASSERT_TRUE(PumpUntil([] { return AsyncThreadsRunning() == 0; }));
    EXPECT_TRUE(completions.empty()) << "no completion reaches a closed port";
    EXPECT_TRUE(IsAsyncDone(h));
    EXPECT_TRUE(comm.CloseAsync(h));

    // A second pseudo-terminal lets a port be destroyed, not merely closed, with its own transfer
    // in flight.
    PtyPair other;
    auto doomed = std::make_unique<TXComm>();
    doomed->SetDeviceName(other.SlavePath());
    doomed->OpenDevice();
    const HASYNC d = doomed->InitAsync(Recorder(), true);
    doomed->SendAsync(d, block.constData(), static_cast<uint32_t>(block.size()));
    // Destroying the port ends the transfer, and the record made with close-on-completion is
    // released by its worker rather than by the test.
    doomed.reset();
    ASSERT_TRUE(PumpUntil([] { return AsyncThreadsRunning() == 0; }));
    EXPECT_FALSE(IsHandleValid(d)) << "released by its worker";
    EXPECT_TRUE(completions.empty());

    // A completion that closes the port itself: its worker must not wait for it.
    comm.OpenDevice();
    bool closedInside = false;
    // The completion closes its own port on the GUI thread; the worker has to finish without
    // waiting for this completion to return, or the two would wait on each other.
    const HASYNC c = comm.InitAsync(
        [&](bool, void *, int32_t) {
            comm.CloseDevice();
            closedInside = true;
        },
        true);
    comm.SendStringAsync(c, "bye");
    // Both must hold: the procedure ran, and no worker remains.
    ASSERT_TRUE(PumpUntil([&] { return closedInside && AsyncThreadsRunning() == 0; }));
    EXPECT_FALSE(comm.GetOpened());
    EXPECT_FALSE(IsHandleValid(c));
}

TEST_F(AsyncOnPty, DriverChecks)
{
    char buffer[4] = {};
    const HASYNC h = comm.InitAsync(nullptr, false);
    // From inside OnSend the port is locked.
    int sendCode = 0, readCode = 0;
    // Inside the OnSend of a synchronous send the port is locked, so starting either kind of
    // asynchronous transfer throws EDeviceError with the lock code instead of starting.
    comm.OnSend = [&](QObject *) {
        try {
            comm.SendAsync(h, buffer, 1);
        } catch (const EDeviceError &e) {
            sendCode = e.ErrorCode();
        }
        try {
            comm.ReadAsync(h, buffer, 1);
        } catch (const EDeviceError &e) {
            readCode = e.ErrorCode();
        }
    };
    // Raises OnSend once, running the checks above.
    comm.SendData("x", 1);
    EXPECT_EQ(sendCode, DeviceError::SendLocked);
    EXPECT_EQ(readCode, DeviceError::ReadLocked);
    EXPECT_TRUE(comm.CloseAsync(h));

    // Every call from here on meets a closed port; code returns the EDeviceError code, or 0 when
    // nothing is thrown.
    comm.CloseDevice();
    auto code = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const EDeviceError &e) {
            return e.ErrorCode();
        }
        return 0;
    };
    bool called = false;
    // InitAsync throws on the closed port, yet keeps the procedure it was given, as
    // GetAsyncCallback shows; nothing calls it.
    EXPECT_EQ(code([&] { comm.InitAsync([&](bool, void *, int32_t) { called = true; }, false); }),
              DeviceError::NotOpened);
    EXPECT_TRUE(static_cast<bool>(comm.GetAsyncCallback())) << "the callback is kept even on a closed port";
    // Handle 1 need not be live: the closed-port error is what these calls report.
    EXPECT_EQ(code([&] { comm.SendAsync(1, buffer, 1); }), DeviceError::NotOpened);
    EXPECT_EQ(code([&] { comm.SendStringAsync(1, "x"); }), DeviceError::NotOpened);
    EXPECT_EQ(code([&] { comm.ReadAsync(1, buffer, 1); }), DeviceError::NotOpened);
    EXPECT_EQ(code([&] { comm.WaitAsync(1, nullptr); }), DeviceError::NotOpened);
    EXPECT_FALSE(called);
}

// ---- on the stand-in: a line that fails ------------------------------------------------------------

TEST_F(AsyncTest, FailedTransferCompletesUnsuccessfullyWithoutException)
{
    auto control = std::make_shared<FakeSerialDevice::Control>();
    TXComm comm(nullptr, std::make_unique<FakeSerialDevice>(control));
    int sends = 0;
    comm.OnSend = [&](QObject *) { ++sends; };
    comm.OpenDevice();
    // Writes fail with EIO from here on.
    control->writeErrno = EIO;
    const HASYNC h = comm.InitAsync(Recorder(), true);
    // Returns 0 without throwing; the failure arrives as a completion with success false and count
    // 0, and neither OnSend nor the sent total is touched.
    EXPECT_EQ(comm.SendStringAsync(h, "lost"), 0);
    ASSERT_TRUE(PumpUntil([&] { return !completions.empty(); }));
    EXPECT_FALSE(completions[0].success);
    EXPECT_EQ(completions[0].count, 0);
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(comm.GetTotalSent(), 0u);
    // Close-on-completion releases a record whose transfer failed just as one that succeeded.
    ASSERT_TRUE(PumpUntil([&] { return !IsHandleValid(h); }));
    comm.CloseDevice();
}

// A text read is sized to what waits when it starts and cut to what it got: a read that fails
// leaves an empty text, not one of the size first reserved.
TEST_F(AsyncTest, ATextReadIsCutToTheBytesItGot)
{
    auto control = std::make_shared<FakeSerialDevice::Control>();
    TXComm comm(nullptr, std::make_unique<FakeSerialDevice>(control));
    comm.OpenDevice();
    // Four bytes are queued so that the text read is sized to 4 when it starts.
    control->Receive("abcd");
    ASSERT_TRUE(PumpUntil([&] { return comm.GetCount(0) == 4; }));
    // The read failure is set only once the bytes are counted, so the read is sized to 4 before it
    // fails.
    control->With([&] { control->readErrno = EIO; });
    QByteArray text = "an earlier text";
    const HASYNC h = comm.InitAsync(Recorder(), true);
    // Returns 0; the text that held "an earlier text" and was then sized to 4 ends empty, cut to
    // the 0 bytes actually read.
    EXPECT_EQ(comm.ReadStringAsync(h, text), 0);
    ASSERT_TRUE(PumpUntil([&] { return !completions.empty(); }));
    EXPECT_FALSE(completions[0].success);
    EXPECT_EQ(completions[0].count, 0);
    EXPECT_EQ(completions[0].data, &text);
    EXPECT_EQ(text, QByteArray());
    ASSERT_TRUE(PumpUntil([&] { return !IsHandleValid(h); }));
    comm.CloseDevice();
}

} // namespace
