#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

// The datasets of the game database: a cursor over one table with the
// navigation the review window relies on (first, last, next, prior, move by a
// signed count, begin/end tests), field access by name, and a key range on the
// first field of the table's primary index. The storage engines (SQLite,
// Paradox) only supply the records; the cursor rules live here once.
namespace vek {

// Raised for every failure of the game database: a missing field, a value that
// cannot be converted, a table that cannot be read.
class DataSetError : public std::runtime_error {
public:
    explicit DataSetError(const QString& message);
    QString Message() const;
};

// One stored value as a table hands it out.
using FieldValue = std::variant<std::monostate, qint64, double, QString, QDate, QTime, QDateTime>;

// The zero point of date-time values ("no date"): 30 December 1899, 00:00.
QDateTime ZeroDateTime();

// The sum of two date-time values, the way a date and a time of day add up to
// one moment: the days of b past the zero point and b's time of day are added
// to a.
QDateTime AddDateTimes(const QDateTime& a, const QDateTime& b);

class GameDataSet {
public:
    // tableName names the table in error messages. keyFields lists the fields
    // of the primary index in order (empty for a table read in its own order);
    // the key range applies to the first of them.
    GameDataSet(QString tableName, QStringList keyFields);
    virtual ~GameDataSet();
    GameDataSet(const GameDataSet&) = delete;
    GameDataSet& operator=(const GameDataSet&) = delete;

    const QString& TableName() const { return tableName_; }

    // Navigation. First and Last also pick up records stored by others since
    // the last read.
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves by distance records, stopping at either end; returns how far it
    // moved. Running past the end sets Eof, past the beginning sets Bof.
    int MoveBy(int distance);
    bool Bof();
    bool Eof();
    bool IsEmpty();
    int RecordCount();
    // Zero-based position of the current record (-1 when empty).
    int RecNo();

    // Key range on the first index field: only records whose first key field
    // equals value are visible, in index order; the cursor goes to the first
    // of them.
    void SetRange(qint32 value);
    void CancelRange();

    // Field access on the current record. An unknown name raises
    // "<table>: Field '<name>' not found". On an empty dataset every field
    // reads as empty (0, "", the zero date).
    bool HasField(const QString& name);
    int FieldIndex(const QString& name);
    qint32 AsInteger(const QString& name) { return AsInteger(FieldIndex(name)); }
    QString AsString(const QString& name) { return AsString(FieldIndex(name)); }
    QDateTime AsDateTime(const QString& name) { return AsDateTime(FieldIndex(name)); }
    qint32 AsInteger(int field);
    QString AsString(int field);
    QDateTime AsDateTime(int field);
    QStringList FieldNames();

protected:
    struct Snapshot {
        QStringList fields;
        std::vector<std::vector<FieldValue>> rows;
    };
    // Reads the table's records: all of them when range is empty, else those
    // whose first key field equals *range; in index order when the table has
    // key fields, else in the table's own order.
    virtual Snapshot Load(std::optional<qint32> range) = 0;
    // True when the stored table may have changed since the last Load.
    virtual bool Changed() = 0;

    const QStringList& KeyFields() const { return keyFields_; }
    [[noreturn]] void FieldNotFound(const QString& name) const;

private:
    void EnsureLoaded();
    void Reload();
    const FieldValue& Value(int field);
    QString FieldName(int field) const;

    QString tableName_;
    QStringList keyFields_;
    std::optional<qint32> range_;
    bool loaded_ = false;
    Snapshot data_;
    QHash<QString, int> fieldIndex_;
    int current_ = 0;
    bool bof_ = true;
    bool eof_ = true;
};

// The three tables of one game database.
class GameLogStore {
public:
    virtual ~GameLogStore() = default;
    virtual GameDataSet& MapTable() = 0;
    virtual GameDataSet& EventTable() = 0;
    virtual GameDataSet& PathTable() = 0;
};

// Names and index fields of the three tables.
inline constexpr const char* kGamesTable = "games";
inline constexpr const char* kEventsTable = "events";
inline constexpr const char* kPathsTable = "paths";
QStringList EventIndexFields();
QStringList PathIndexFields();

}  // namespace vek
