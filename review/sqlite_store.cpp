#include "review/sqlite_store.h"

#include <sqlite3.h>

#include <QFile>

namespace vek {
namespace {

// Table and field names below are constants of this program; every value that
// comes from a file or a user is bound as a parameter.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS games ("
    " GameID INTEGER PRIMARY KEY AUTOINCREMENT,"
    " MapName TEXT NOT NULL DEFAULT '',"
    " PlayerName TEXT NOT NULL DEFAULT '',"
    " StartDate TEXT,"
    " StartTime TEXT,"
    " GameType INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS events ("
    " GameID INTEGER NOT NULL,"
    " EventTime INTEGER NOT NULL DEFAULT 0,"
    " EventType INTEGER NOT NULL DEFAULT 0,"
    " Player1Name TEXT NOT NULL DEFAULT '',"
    " Player2Name TEXT NOT NULL DEFAULT '')",
    "CREATE UNIQUE INDEX IF NOT EXISTS EventTableIndex1 ON events"
    " (GameID, EventTime, EventType, Player1Name, Player2Name)",
    "CREATE TABLE IF NOT EXISTS paths ("
    " GameID INTEGER NOT NULL,"
    " RouteTime INTEGER NOT NULL DEFAULT 0,"
    " x INTEGER NOT NULL DEFAULT 0,"
    " y INTEGER NOT NULL DEFAULT 0,"
    " z INTEGER NOT NULL DEFAULT 0,"
    " view INTEGER NOT NULL DEFAULT 0)",
    "CREATE UNIQUE INDEX IF NOT EXISTS PathTableIndex1 ON paths (GameID, RouteTime, x, y, z, view)",
};

QString ErrorText(sqlite3* db) {
    // Text of the most recent failure on this handle.
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// One open connection, shared by the three datasets of a database.
class Connection {
public:
    Connection(const QString& file, int flags) : file_(file) {
        const QByteArray name = QFile::encodeName(file);
        // The handle can be set even when opening fails, so the error text comes from it when
        // present and from the return code otherwise; the handle is then closed.
        const int rc = sqlite3_open_v2(name.constData(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            const QString reason = db_ ? ErrorText(db_) : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_close(db_);
            db_ = nullptr;
            throw DataSetError(
                QStringLiteral("Cannot open game database '%1': %2").arg(file, reason));
        }
        // Waits up to 5000 ms on a locked database before a call reports busy.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Connection() { sqlite3_close(db_); }
    // Copying is deleted because each object closes its handle once, in the destructor.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* Db() const { return db_; }
    const QString& File() const { return file_; }

    // Always throws; the message names the file, the step and SQLite's latest error.
    [[noreturn]] void Fail(const QString& what) const {
        throw DataSetError(
            QStringLiteral("Game database '%1': %2: %3").arg(file_, what, ErrorText(db_)));
    }

    void Exec(const char* sql) {
        char* message = nullptr;
        // The message that sqlite3_exec allocates is freed before throwing.
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const QString reason = QString::fromUtf8(message ? message : "unknown error");
            sqlite3_free(message);
            throw DataSetError(QStringLiteral("Game database '%1': %2").arg(file_, reason));
        }
    }

    // The counter that moves whenever another connection commits a change.
    qint64 DataVersion() {
        Statement statement(*this, "PRAGMA data_version");
        if (sqlite3_step(statement.Get()) != SQLITE_ROW) return -1;
        return sqlite3_column_int64(statement.Get(), 0);
    }

    class Statement {
    public:
        Statement(Connection& connection, const QByteArray& sql) {
            // A failed prepare throws with "cannot read", whatever the statement was for, the
            // inserts included.
            if (sqlite3_prepare_v2(connection.Db(), sql.constData(), int(sql.size()), &statement_,
                                   nullptr) != SQLITE_OK) {
                connection.Fail(QStringLiteral("cannot read"));
            }
        }
        ~Statement() { sqlite3_finalize(statement_); }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        sqlite3_stmt* Get() const { return statement_; }

    private:
        sqlite3_stmt* statement_ = nullptr;
    };

private:
    QString file_;
    sqlite3* db_ = nullptr;
};

using Statement = Connection::Statement;

// Double quotes inside the name are doubled and the whole name is wrapped in quotes, so a"b
// becomes "a""b".
QByteArray QuotedName(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return "\"" + quoted.toUtf8() + "\"";
}

class SqliteDataSet : public GameDataSet {
public:
    SqliteDataSet(std::shared_ptr<Connection> connection, const QString& table,
                  const QStringList& keys)
        : GameDataSet(table, keys), connection_(std::move(connection)) {
        // Learn the table's fields now, so that a missing table fails at open.
        Statement probe(*connection_, "SELECT * FROM " + QuotedName(table) + " LIMIT 0");
        // The column names of the empty result are the table's fields, kept so Load can check key
        // fields.
        for (int i = 0; i < sqlite3_column_count(probe.Get()); ++i) {
            columns_ << QString::fromUtf8(sqlite3_column_name(probe.Get(), i));
        }
    }

protected:
    Snapshot Load(std::optional<qint32> range) override {
        // The version is read before the rows, so a commit by another connection after this point
        // shows up as a change on the next Changed call.
        version_ = connection_->DataVersion();
        QByteArray sql = "SELECT * FROM " + QuotedName(TableName());
        if (range) {
            // A range filters on the first key field, which must be a column of this table.
            if (!columns_.contains(KeyFields().first())) FieldNotFound(KeyFields().first());
            sql += " WHERE " + QuotedName(KeyFields().first()) + " = ?1";
        }
        // Index order over the key fields the table has; the table's own order
        // (its row ids) for the game table and to settle any remaining ties.
        QByteArrayList order;
        for (const QString& key : KeyFields()) {
            if (columns_.contains(key)) order << QuotedName(key);
        }
        order << "rowid";
        sql += " ORDER BY " + order.join(", ");

        Statement statement(*connection_, sql);
        // The range is bound as a parameter rather than written into the SQL.
        if (range) sqlite3_bind_int(statement.Get(), 1, *range);
        Snapshot snapshot;
        // Field names come from the final statement, so they line up with the row values position
        // by position.
        const int count = sqlite3_column_count(statement.Get());
        for (int i = 0; i < count; ++i) {
            snapshot.fields << QString::fromUtf8(sqlite3_column_name(statement.Get(), i));
        }
        for (;;) {
            const int rc = sqlite3_step(statement.Get());
            if (rc == SQLITE_DONE) break;
            // Any step result other than a row or done, such as busy after the timeout, throws.
            if (rc != SQLITE_ROW)
                connection_->Fail(QStringLiteral("cannot read table %1").arg(TableName()));
            // Each cell keeps SQLite's storage class: integers become qint64, floats become
            // double, NULL leaves the default FieldValue, and anything else is read as UTF-8 text.
            std::vector<FieldValue> row;
            row.resize(size_t(count));
            for (int i = 0; i < count; ++i) {
                sqlite3_stmt* s = statement.Get();
                switch (sqlite3_column_type(s, i)) {
                    case SQLITE_INTEGER:
                        row[size_t(i)] = qint64(sqlite3_column_int64(s, i));
                        break;
                    case SQLITE_FLOAT:
                        row[size_t(i)] = sqlite3_column_double(s, i);
                        break;
                    case SQLITE_NULL:
                        break;
                    default: {
                        // The text pointer is fetched before the byte count, the order SQLite
                        // needs for the count to describe that text.
                        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                        row[size_t(i)] = QString::fromUtf8(text, sqlite3_column_bytes(s, i));
                    }
                }
            }
            snapshot.rows.push_back(std::move(row));
        }
        return snapshot;
    }

    // True once another connection's commit has moved data_version since the last Load.
    bool Changed() override { return connection_->DataVersion() != version_; }

private:
    std::shared_ptr<Connection> connection_;
    QStringList columns_;
    qint64 version_ = -1;
};

// Opens file read-only and checks that it is an SQLite database holding the
// three tables.
std::shared_ptr<Connection> OpenChecked(const QString& file) {
    // Opened read-only, so a missing file is not created and the open fails instead.
    auto connection = std::make_shared<Connection>(file, SQLITE_OPEN_READONLY);
    for (const char* table : {kGamesTable, kEventsTable, kPathsTable}) {
        const QByteArray sql =
            "SELECT * FROM " + QuotedName(QString::fromLatin1(table)) + " LIMIT 0";
        sqlite3_stmt* statement = nullptr;
        const int rc = sqlite3_prepare_v2(connection->Db(), sql.constData(), int(sql.size()),
                                          &statement, nullptr);
        // Finalized before rc is checked so the statement is released on both paths; the message
        // still comes from the handle.
        sqlite3_finalize(statement);
        if (rc != SQLITE_OK) {
            throw DataSetError(QStringLiteral("Cannot open game database '%1': %2")
                                   .arg(file, ErrorText(connection->Db())));
        }
    }
    return connection;
}

class SqliteGameLog : public GameLogStore {
public:
    // connection_ is declared before the three datasets, so it is built before their constructors
    // run their probes; the games dataset has no key fields and loads in rowid order.
    explicit SqliteGameLog(const QString& file)
        : connection_(OpenChecked(file)),
          games_(connection_, kGamesTable, {}),
          events_(connection_, kEventsTable, EventIndexFields()),
          paths_(connection_, kPathsTable, PathIndexFields()) {}
    GameDataSet& MapTable() override { return games_; }
    GameDataSet& EventTable() override { return events_; }
    GameDataSet& PathTable() override { return paths_; }

private:
    std::shared_ptr<Connection> connection_;
    SqliteDataSet games_;
    SqliteDataSet events_;
    SqliteDataSet paths_;
};

}  // namespace

std::unique_ptr<GameLogStore> OpenSqliteGameLog(const QString& file) {
    return std::make_unique<SqliteGameLog>(file);
}

void CreateSqliteGameLog(const QString& file) {
    // Creates the file if it is missing; IF NOT EXISTS lets this run on a file that already has
    // the tables.
    Connection connection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // One transaction for the schema; if a statement throws, the connection closes without COMMIT.
    connection.Exec("BEGIN");
    for (const char* sql : kSchema) connection.Exec(sql);
    connection.Exec("COMMIT");
}

qint32 AppendSqliteGame(const QString& file, const GameRecordData& game,
                        const std::vector<EventRecordData>& events,
                        const std::vector<PathRecordData>& path) {
    // Opened without CREATE, so the file must already exist.
    Connection connection(file, SQLITE_OPEN_READWRITE);
    // The game, its events and its route commit together at the end; a throw before COMMIT leaves
    // none of them committed.
    connection.Exec("BEGIN");
    qint32 gameId = 0;
    {
        Statement insert(connection,
                         "INSERT INTO games (MapName, PlayerName, StartDate, StartTime, GameType)"
                         " VALUES (?1, ?2, ?3, ?4, ?5)");
        const QByteArray map = game.MapName.toUtf8();
        const QByteArray player = game.PlayerName.toUtf8();
        // Date and time are stored as text in fixed formats, for example 2000-01-15 and 21:05:09.
        const QByteArray date = game.StartDate.toString(QStringLiteral("yyyy-MM-dd")).toUtf8();
        const QByteArray time = game.StartTime.toString(QStringLiteral("HH:mm:ss")).toUtf8();
        sqlite3_stmt* s = insert.Get();
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the local QByteArrays need not
        // outlive the step.
        sqlite3_bind_text(s, 1, map.constData(), int(map.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, player.constData(), int(player.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, date.constData(), int(date.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 4, time.constData(), int(time.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 5, game.GameType);
        if (sqlite3_step(s) != SQLITE_DONE) connection.Fail(QStringLiteral("cannot add game"));
        // The new games row id, narrowed to qint32, ties the events and path points below to this
        // game.
        gameId = qint32(sqlite3_last_insert_rowid(connection.Db()));
    }
    {
        // OR IGNORE, together with the unique index over all event fields, drops an exact
        // duplicate of an event in the same game without an error.
        Statement insert(
            connection,
            "INSERT OR IGNORE INTO events (GameID, EventTime, EventType, Player1Name, Player2Name)"
            " VALUES (?1, ?2, ?3, ?4, ?5)");
        sqlite3_stmt* s = insert.Get();
        for (const EventRecordData& event : events) {
            const QByteArray p1 = event.Player1Name.toUtf8();
            const QByteArray p2 = event.Player2Name.toUtf8();
            sqlite3_bind_int(s, 1, gameId);
            sqlite3_bind_int(s, 2, event.EventTime);
            sqlite3_bind_int(s, 3, event.EventType);
            sqlite3_bind_text(s, 4, p1.constData(), int(p1.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 5, p2.constData(), int(p2.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(s) != SQLITE_DONE) connection.Fail(QStringLiteral("cannot add event"));
            // Reset lets the one prepared statement run again for the next event; every parameter
            // is bound again on each pass.
            sqlite3_reset(s);
        }
    }
    {
        // Path points identical in all six fields are dropped in the same way through the unique
        // path index.
        Statement insert(connection,
                         "INSERT OR IGNORE INTO paths (GameID, RouteTime, x, y, z, view)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        sqlite3_stmt* s = insert.Get();
        for (const PathRecordData& point : path) {
            sqlite3_bind_int(s, 1, gameId);
            sqlite3_bind_int(s, 2, point.RouteTime);
            sqlite3_bind_int(s, 3, point.x);
            sqlite3_bind_int(s, 4, point.y);
            sqlite3_bind_int(s, 5, point.z);
            sqlite3_bind_int(s, 6, point.view);
            if (sqlite3_step(s) != SQLITE_DONE)
                connection.Fail(QStringLiteral("cannot add path point"));
            sqlite3_reset(s);
        }
    }
    connection.Exec("COMMIT");
    // The id of the games row just added.
    return gameId;
}

}  // namespace vek
