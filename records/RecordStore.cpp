/*
 * Routes each record to the server while it answers and otherwise to the local SQLite file; Sync
 * later copies the local backlog to the server. Open, Write and Sync share local_ and server_
 * (null means no open connection) and lastError_. Every state change passes through SetState,
 * which logs and notifies only on a real change. lastAttempt_, stamped by ConnectServer, limits
 * how often Write retries the server.
 */
#include "records/RecordStore.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRecords)

namespace records
{

RecordStore::RecordStore(StoreSettings settings, Clock clock)
    : settings_(std::move(settings)), clock_(std::move(clock))
{
}

RecordStore::~RecordStore() = default;

void RecordStore::Open()
{
    if (!local_) {
        QString error;
        local_ = RecordDatabase::Open(settings_.local, &error);
        if (!local_)
            lastError_ = error;
    }
    // A failed first attempt turns NotConfigured into Offline, so the owner hears of it; on
    // success ConnectServer itself sets Online.
    if (settings_.server && !ConnectServer())
        SetState(ServerState::Offline);
}

bool RecordStore::ConnectServer()
{
    // Stamped before connecting: with an attempt starting at t=0, a write at t=20 s skips the
    // server and one at t=30 s tries again.
    lastAttempt_ = clock_();
    server_.reset(); // drops the connection name before a new one is made
    QString error;
    server_ = RecordDatabase::Open(*settings_.server, &error);
    if (!server_) {
        lastError_ = error;
        return false;
    }
    SetState(ServerState::Online);
    return true;
}

void RecordStore::LoseServer(const QString &reason)
{
    lastError_ = reason;
    server_.reset();
    SetState(ServerState::Offline);
}

void RecordStore::SetState(ServerState state)
{
    // Repeated Offline reports, one per failed write, neither log nor notify again.
    if (state == state_)
        return;
    state_ = state;
    if (state == ServerState::Online)
        qCInfo(lcRecords) << "records server online";
    else
        qCWarning(lcRecords) << "records server offline:" << lastError_;
    if (OnServerState)
        OnServerState(state);
}

RecordStore::ServerState RecordStore::State() const
{
    return state_;
}

RecordDatabase *RecordStore::HistoryDatabase()
{
    return server_ ? server_.get() : local_.get();
}

RecordStore::Where RecordStore::Write(const StoredRecord &record)
{
    if (settings_.server) {
        if (!server_ && clock_() - lastAttempt_ >= RetryInterval)
            ConnectServer();
        if (server_) {
            if (server_->Insert(record))
                return Where::Server;
            // A dropped connection shows only as a failed statement: reconnect once; if that
            // fails too, the server is gone.
            const QString reason = server_->LastError();
            // A reconnect is tried only when the connection no longer answers; if it still
            // answers, or reconnecting fails, the record falls through to the local file.
            if (!server_->Alive() && ConnectServer() && server_->Insert(record))
                return Where::Server;
            // A failed reconnect leaves server_ null, and then the first insert error is the one
            // reported.
            LoseServer(server_ ? server_->LastError() : reason);
        }
    }
    if (!local_) {
        QString error;
        local_ = RecordDatabase::Open(settings_.local, &error);
        if (!local_) {
            lastError_ = error;
            return Where::Nowhere;
        }
    }
    if (local_->Insert(record))
        return Where::Local;
    lastError_ = local_->LastError();
    return Where::Nowhere;
}

RecordStore::SyncResult RecordStore::Sync()
{
    SyncResult result;
    if (!settings_.server || !local_)
        return result;
    // Unlike Write, Sync reconnects without waiting for RetryInterval.
    if (!server_ || !server_->Alive())
        ConnectServer();
    std::vector<StoredRecord> unsent = local_->Unsent();
    // left starts as the whole backlog and drops with each record sent, so after a break it counts
    // what waits for the next Sync.
    result.left = static_cast<int>(unsent.size());
    if (!server_) {
        SetState(ServerState::Offline);
        return result;
    }
    result.serverReached = true;
    for (const StoredRecord &r : unsent) {
        // Insert ignores a UUID the server already has, so a sync broken off after the insert
        // and before the mark sends that record again harmlessly.
        if (!server_->Insert(r)) {
            LoseServer(server_->LastError());
            break;
        }
        if (!local_->MarkSent(r.meta.uuid, QDateTime::currentDateTimeUtc())) {
            lastError_ = local_->LastError();
            break;
        }
        ++result.sent;
        --result.left;
    }
    return result;
}

} // namespace records
