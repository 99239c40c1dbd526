/*
 * Implements the table cursor over a snapshot that a subclass's Load returns, plus conversion of
 * stored values to integers, strings and date-times. The snapshot is read lazily: Reload runs on
 * first access, after a key range changes, and in First or Last when Changed reports new data.
 * Each Reload replaces the rows and rebuilds the name-to-index hash. current_, bof_ and eof_ are
 * only meaningful against the snapshot in data_. Every error leaves through DataSetError, built by
 * FieldNotFound or Invalid.
 */
#include "review/game_dataset.h"

#include <cmath>
#include <limits>

namespace vek {

DataSetError::DataSetError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString DataSetError::Message() const {
    return QString::fromUtf8(what());
}

QDateTime ZeroDateTime() {
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
}

// a's time of day is dropped and then added back in milliseconds with b's, so hours carry into the
// date: 2004-03-01 10:00 plus 1899-12-30 14:30 gives 2004-03-02 00:30.
QDateTime AddDateTimes(const QDateTime& a, const QDateTime& b) {
    const QDateTime zero = ZeroDateTime();
    const qint64 days = zero.date().daysTo(b.date());
    QDateTime sum(a.date().addDays(days), QTime(0, 0), Qt::UTC);
    return sum.addMSecs(qint64(a.time().msecsSinceStartOfDay()) + b.time().msecsSinceStartOfDay());
}

QStringList EventIndexFields() {
    return {"GameID", "EventTime", "EventType", "Player1Name", "Player2Name"};
}

QStringList PathIndexFields() {
    return {"GameID", "RouteTime", "x", "y", "z", "view"};
}

GameDataSet::GameDataSet(QString tableName, QStringList keyFields)
    : tableName_(std::move(tableName)), keyFields_(std::move(keyFields)) {}

GameDataSet::~GameDataSet() = default;

// Every reload puts the cursor on the first record; Eof is set at once only when the snapshot has
// no rows.
void GameDataSet::Reload() {
    data_ = Load(range_);
    fieldIndex_.clear();
    for (int i = 0; i < data_.fields.size(); ++i) fieldIndex_.insert(data_.fields.at(i), i);
    loaded_ = true;
    current_ = 0;
    bof_ = true;
    eof_ = data_.rows.empty();
}

void GameDataSet::EnsureLoaded() {
    if (!loaded_) Reload();
}

// The cursor is reset even without a reload, since Reload only runs when the data is new.
void GameDataSet::First() {
    if (!loaded_ || Changed()) Reload();
    current_ = 0;
    bof_ = true;
    eof_ = data_.rows.empty();
}

// Eof is set while standing on the last record, so a forward move from here returns 0.
// ReadGameList relies on Bof staying false here unless the table is empty.
void GameDataSet::Last() {
    if (!loaded_ || Changed()) Reload();
    current_ = data_.rows.empty() ? 0 : int(data_.rows.size()) - 1;
    eof_ = true;
    bof_ = data_.rows.empty();
}

// Returns the signed distance actually moved: with 5 rows, current 3 and distance 4, the target 7
// is clamped to 4, Eof is set and 1 is returned.
int GameDataSet::MoveBy(int distance) {
    EnsureLoaded();
    if ((distance > 0 && eof_) || (distance < 0 && bof_) || distance == 0) return 0;
    bof_ = false;
    eof_ = false;
    const qint64 last = qint64(data_.rows.size()) - 1;
    qint64 target = qint64(current_) + distance;
    // Restores both flags that were just cleared, so an empty snapshot always reads as Bof and
    // Eof.
    if (data_.rows.empty()) {
        bof_ = eof_ = true;
        return 0;
    }
    if (target > last) {
        target = last;
        eof_ = true;
    } else if (target < 0) {
        target = 0;
        bof_ = true;
    }
    const int moved = int(target - current_);
    current_ = int(target);
    return moved;
}

bool GameDataSet::Bof() {
    EnsureLoaded();
    return bof_;
}

bool GameDataSet::Eof() {
    EnsureLoaded();
    return eof_;
}

bool GameDataSet::IsEmpty() {
    EnsureLoaded();
    return data_.rows.empty();
}

int GameDataSet::RecordCount() {
    EnsureLoaded();
    return int(data_.rows.size());
}

int GameDataSet::RecNo() {
    EnsureLoaded();
    return data_.rows.empty() ? -1 : current_;
}

// A table without key fields rejects a range with a not-found error for "<index>". Clearing
// loaded_ makes the next access reload the ranged rows and return to the first of them.
void GameDataSet::SetRange(qint32 value) {
    if (keyFields_.isEmpty()) FieldNotFound(QStringLiteral("<index>"));
    range_ = value;
    loaded_ = false;
}

void GameDataSet::CancelRange() {
    range_.reset();
    loaded_ = false;
}

void GameDataSet::FieldNotFound(const QString& name) const {
    throw DataSetError(QStringLiteral("%1: Field '%2' not found").arg(tableName_, name));
}

bool GameDataSet::HasField(const QString& name) {
    EnsureLoaded();
    return fieldIndex_.contains(name);
}

int GameDataSet::FieldIndex(const QString& name) {
    EnsureLoaded();
    const auto it = fieldIndex_.constFind(name);
    if (it == fieldIndex_.constEnd()) FieldNotFound(name);
    return it.value();
}

QStringList GameDataSet::FieldNames() {
    EnsureLoaded();
    return data_.fields;
}

// Out-of-range indexes fall back to their number so that error messages can still name the field.
QString GameDataSet::FieldName(int field) const {
    return field >= 0 && field < data_.fields.size() ? data_.fields.at(field)
                                                     : QString::number(field);
}

// A reference into data_ is returned, so it stays valid only until the next Reload. An empty table
// or a short row gives the shared monostate instead.
const FieldValue& GameDataSet::Value(int field) {
    static const FieldValue kEmpty;
    EnsureLoaded();
    if (field < 0 || field >= data_.fields.size()) FieldNotFound(FieldName(field));
    if (data_.rows.empty()) return kEmpty;
    const auto& row = data_.rows[size_t(current_)];
    if (size_t(field) >= row.size()) return kEmpty;
    return row[size_t(field)];
}

namespace {

[[noreturn]] void Invalid(const QString& table, const QString& field, const QString& text,
                          const char* what) {
    throw DataSetError(QStringLiteral("%1: '%2' is not a valid %3 value for field '%4'")
                           .arg(table, text, QString::fromLatin1(what), field));
}

// Tries a date alone, then a time alone (placed on the zero date), then combined forms, and forces
// UTC on every result: "14:05" gives 1899-12-30 14:05.
std::optional<QDateTime> ParseDateTimeText(const QString& raw) {
    const QString text = raw.trimmed();
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (date.isValid()) return QDateTime(date, QTime(0, 0), Qt::UTC);
    for (const char* format : {"HH:mm:ss", "HH:mm:ss.zzz", "HH:mm"}) {
        const QTime time = QTime::fromString(text, QString::fromLatin1(format));
        if (time.isValid()) return QDateTime(ZeroDateTime().date(), time, Qt::UTC);
    }
    for (const char* format :
         {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm:ss.zzz",
          "yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-dd HH:mm"}) {
        QDateTime moment = QDateTime::fromString(text, QString::fromLatin1(format));
        if (moment.isValid()) return QDateTime(moment.date(), moment.time(), Qt::UTC);
    }
    return std::nullopt;
}

}  // namespace

// Empty reads as 0. Strings are trimmed and parsed, so " 42 " gives 42. Dates and times are
// rejected. Every result must fit in 32 bits: 3000000000 raises the "32-bit integer" error.
qint32 GameDataSet::AsInteger(int field) {
    const FieldValue& value = Value(field);
    const QString name = FieldName(field);
    if (std::holds_alternative<std::monostate>(value)) return 0;
    qint64 number = 0;
    if (const auto* i = std::get_if<qint64>(&value)) {
        number = *i;
    } else if (const auto* d = std::get_if<double>(&value)) {
        // The 4e18 bound keeps llround within qint64; 3.5 rounds to 4.
        if (!std::isfinite(*d) || std::fabs(*d) > 4e18)
            Invalid(tableName_, name, QString::number(*d), "integer");
        number = std::llround(*d);
    } else if (const auto* s = std::get_if<QString>(&value)) {
        bool ok = false;
        number = s->trimmed().toLongLong(&ok);
        if (!ok) Invalid(tableName_, name, *s, "integer");
    } else {
        Invalid(tableName_, name, AsString(field), "integer");
    }
    if (number < std::numeric_limits<qint32>::min() ||
        number > std::numeric_limits<qint32>::max()) {
        Invalid(tableName_, name, QString::number(number), "32-bit integer");
    }
    return qint32(number);
}

QString GameDataSet::AsString(int field) {
    const FieldValue& value = Value(field);
    if (const auto* s = std::get_if<QString>(&value)) return *s;
    if (const auto* i = std::get_if<qint64>(&value)) return QString::number(*i);
    if (const auto* d = std::get_if<double>(&value)) return QString::number(*d, 'g', 15);
    if (const auto* date = std::get_if<QDate>(&value))
        return date->toString(QStringLiteral("yyyy-MM-dd"));
    if (const auto* time = std::get_if<QTime>(&value))
        return time->toString(QStringLiteral("HH:mm:ss"));
    if (const auto* moment = std::get_if<QDateTime>(&value)) {
        return moment->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return QString();
}

// Empty or blank values read as the zero date. A bare QDate becomes midnight UTC, and a QTime is
// placed on the zero date.
QDateTime GameDataSet::AsDateTime(int field) {
    const FieldValue& value = Value(field);
    if (std::holds_alternative<std::monostate>(value)) return ZeroDateTime();
    if (const auto* date = std::get_if<QDate>(&value))
        return QDateTime(*date, QTime(0, 0), Qt::UTC);
    if (const auto* time = std::get_if<QTime>(&value))
        return QDateTime(ZeroDateTime().date(), *time, Qt::UTC);
    if (const auto* moment = std::get_if<QDateTime>(&value)) return *moment;
    if (const auto* s = std::get_if<QString>(&value)) {
        if (s->trimmed().isEmpty()) return ZeroDateTime();
        if (auto parsed = ParseDateTimeText(*s)) return *parsed;
        Invalid(tableName_, FieldName(field), *s, "date-time");
    }
    // Invalid never returns, so integers, doubles and unparsable text all end here with an error.
    Invalid(tableName_, FieldName(field), AsString(field), "date-time");
}

}  // namespace vek
