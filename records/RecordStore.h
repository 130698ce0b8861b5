#pragma once
// Where the program's records go: the local SQLite file always exists; when a PostgreSQL server is
// configured, records go there while it answers. When it does not (not reachable at start, or gone
// during the session) the record is written to the local file instead, the owner is told through
// OnServerState, and Sync() later copies the local records to the server, each exactly once by
// its UUID, and marks them sent locally. Nothing is dropped: a record that reaches neither
// database is reported as Nowhere.
//
// The server is tried again on a write at most once per RetryInterval of the injectable clock, so
// an unreachable host does not stall every record by its connect time-out.
//
// Owned by the window's records hook; the thread that made it uses it.
#include "records/RecordDatabase.h"

#include <chrono>
#include <functional>
#include <memory>

namespace records
{

struct StoreSettings {
    ConnectionSettings local;                 // the SQLite file
    std::optional<ConnectionSettings> server; // PostgreSQL, when configured
};

class RecordStore
{
public:
    enum class Where { Server, Local, Nowhere };
    enum class ServerState { NotConfigured, Online, Offline };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds RetryInterval{30};

    explicit RecordStore(StoreSettings settings, Clock clock = std::chrono::steady_clock::now);
    ~RecordStore();

    // Opens the local file and tries the server once. The reasons of failures are in LastError().
    void Open();

    Where Write(const StoredRecord &record);

    struct SyncResult {
        int sent = 0; // records copied (or found already there) and marked sent
        int left = 0; // records still waiting for the server
        bool serverReached = false;
    };
    // Copies the local records not yet sent to the server, reconnecting first when needed.
    SyncResult Sync();

    ServerState State() const;
    // The database the history reads: the server while it answers, else the local file.
    RecordDatabase *HistoryDatabase();
    RecordDatabase *Local() { return local_.get(); }
    RecordDatabase *Server() { return server_.get(); }
    const StoreSettings &Settings() const { return settings_; }
    QString LastError() const { return lastError_; }

    // Called when the server goes away or comes back.
    std::function<void(ServerState)> OnServerState;

private:
    bool ConnectServer();
    void LoseServer(const QString &reason);
    void SetState(ServerState state);

    StoreSettings settings_;
    Clock clock_;
    std::unique_ptr<RecordDatabase> local_, server_;
    std::chrono::steady_clock::time_point lastAttempt_{};
    ServerState state_ = ServerState::NotConfigured;
    QString lastError_;
};

} // namespace records
