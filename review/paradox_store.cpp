#include "review/paradox_store.h"

extern "C" {
#include <paradox.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

namespace vek {
namespace {

// Paradox dates count days in the same way as the serial day numbers of pxlib's
// calendar routines, shifted by this offset.
constexpr long kParadoxDayOffset = 1721425;

QDate DateFromParadox(long days) {
    int year = 0, month = 0, day = 0;
    PX_SdnToGregorian(days + kParadoxDayOffset, &year, &month, &day);
    return QDate(year, month, day);
}

void CollectError(pxdoc_t*, int level, const char* message, void* data) {
    if (level == PX_Warning || data == nullptr) return;
    auto* text = static_cast<QString*>(data);
    if (text->isEmpty()) *text = QString::fromLocal8Bit(message);
}

bool IsLongType(int type) {
    return type == pxfShort || type == pxfLong || type == pxfDate || type == pxfTime || type == pxfLogical ||
           type == pxfAutoInc;
}

bool IsDoubleType(int type) { return type == pxfTimestamp || type == pxfNumber || type == pxfCurrency; }

// Orders two values the way an index does: empty first, then by value.
int CompareValues(const FieldValue& a, const FieldValue& b) {
    const bool aNull = std::holds_alternative<std::monostate>(a);
    const bool bNull = std::holds_alternative<std::monostate>(b);
    if (aNull || bNull) return int(bNull) - int(aNull);
    auto number = [](const FieldValue& v, double& out) {
        if (const auto* i = std::get_if<qint64>(&v)) { out = double(*i); return true; }
        if (const auto* d = std::get_if<double>(&v)) { out = *d; return true; }
        return false;
    };
    if (const auto* ia = std::get_if<qint64>(&a)) {
        if (const auto* ib = std::get_if<qint64>(&b)) return *ia < *ib ? -1 : (*ia > *ib ? 1 : 0);
    }
    double da = 0, db = 0;
    if (number(a, da) && number(b, db)) return da < db ? -1 : (da > db ? 1 : 0);
    if (const auto* sa = std::get_if<QString>(&a)) {
        if (const auto* sb = std::get_if<QString>(&b)) return sa->compare(*sb);
    }
    if (const auto* ta = std::get_if<QDate>(&a)) {
        if (const auto* tb = std::get_if<QDate>(&b)) return *ta < *tb ? -1 : (*ta > *tb ? 1 : 0);
    }
    if (const auto* ta = std::get_if<QTime>(&a)) {
        if (const auto* tb = std::get_if<QTime>(&b)) return *ta < *tb ? -1 : (*ta > *tb ? 1 : 0);
    }
    if (const auto* ta = std::get_if<QDateTime>(&a)) {
        if (const auto* tb = std::get_if<QDateTime>(&b)) return *ta < *tb ? -1 : (*ta > *tb ? 1 : 0);
    }
    return int(a.index()) - int(b.index());
}

struct FileStamp {
    qint64 modified = -1;
    qint64 size = -1;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists()) return {};
    return {info.lastModified().toMSecsSinceEpoch(), info.size()};
}

class ParadoxDataSet : public GameDataSet {
public:
    ParadoxDataSet(const QString& folder, const QString& table, const QStringList& keys)
        : GameDataSet(table, keys), file_(FindTableFile(folder, table + QStringLiteral(".db"))) {
        ScanKeys();  // also proves at open that the table can be read
    }

protected:
    // A keyed table is read through a small index of (first key value, record
    // number) pairs, so that a range reads only the records of one game and a
    // large path table is never held whole in memory.
    Snapshot Load(std::optional<qint32> range) override {
        if (!range || KeyFields().isEmpty()) {
            Snapshot all;
            const FileStamp stamp = StampOf(file_);
            Scan(nullptr, all.fields, [&all](int, std::vector<FieldValue>&& row) { all.rows.push_back(std::move(row)); });
            SortByKey(all);
            if (KeyFields().isEmpty()) stamp_ = stamp;
            return all;
        }
        if (StampOf(file_) != stamp_) ScanKeys();
        if (!fields_.contains(KeyFields().first())) FieldNotFound(KeyFields().first());
        std::vector<int> numbers;
        const auto [from, to] = std::equal_range(keys_.begin(), keys_.end(), std::make_pair(qint64(*range), -1),
                                                 [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = from; it != to; ++it) numbers.push_back(it->second);
        std::sort(numbers.begin(), numbers.end());
        Snapshot part;
        part.fields = fields_;
        if (!numbers.empty()) {
            Scan(&numbers, part.fields,
                 [&part](int, std::vector<FieldValue>&& row) { part.rows.push_back(std::move(row)); });
        }
        SortByKey(part);
        return part;
    }

    bool Changed() override { return StampOf(file_) != stamp_; }

private:
    void ScanKeys() {
        const FileStamp stamp = StampOf(file_);
        std::vector<std::pair<qint64, int>> keys;
        QStringList fields;
        int keyColumn = -1;
        Scan(nullptr, fields, [&](int number, std::vector<FieldValue>&& row) {
            if (KeyFields().isEmpty()) return;
            if (keyColumn == -2) return;
            if (keyColumn == -1) {
                keyColumn = int(fields.indexOf(KeyFields().first()));
                if (keyColumn < 0) {
                    keyColumn = -2;
                    return;
                }
            }
            const FieldValue& value = row[size_t(keyColumn)];
            qint64 key = std::numeric_limits<qint64>::min();
            if (const auto* i = std::get_if<qint64>(&value)) key = *i;
            else if (const auto* d = std::get_if<double>(&value)) key = qint64(std::llround(*d));
            keys.emplace_back(key, number);
        });
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        keys_ = std::move(keys);
        fields_ = fields;
        stamp_ = stamp;
    }

    // Keyed tables: records in index order.
    void SortByKey(Snapshot& snapshot) const {
        std::vector<int> keyColumns;
        for (const QString& key : KeyFields()) {
            const int column = int(snapshot.fields.indexOf(key));
            if (column >= 0) keyColumns.push_back(column);
        }
        if (keyColumns.empty()) return;
        std::stable_sort(snapshot.rows.begin(), snapshot.rows.end(),
                         [&keyColumns](const std::vector<FieldValue>& a, const std::vector<FieldValue>& b) {
                             for (int column : keyColumns) {
                                 const int c = CompareValues(a[size_t(column)], b[size_t(column)]);
                                 if (c != 0) return c < 0;
                             }
                             return false;
                         });
    }

    // Opens the table and hands over the records numbered in numbers
    // (ascending; every record when null), with the field names in fields.
    void Scan(const std::vector<int>* numbers, QStringList& fields,
              const std::function<void(int, std::vector<FieldValue>&&)>& take) {
        static std::once_flag booted;
        std::call_once(booted, [] { PX_boot(); });

        QString error;
        if (!QFileInfo::exists(file_)) {
            throw DataSetError(QStringLiteral("Cannot open game database table '%1': no such file").arg(file_));
        }
        pxdoc_t* doc = PX_new3(CollectError, nullptr, nullptr, nullptr, &error);
        if (doc == nullptr) throw DataSetError(QStringLiteral("Cannot read table '%1': out of memory").arg(file_));
        struct Closer {
            pxdoc_t* doc;
            ~Closer() {
                PX_close(doc);
                PX_delete(doc);
            }
        } closer{doc};

        const QByteArray name = QFile::encodeName(file_);
        if (PX_open_file(doc, name.constData()) < 0) {
            throw DataSetError(QStringLiteral("Cannot open game database table '%1': %2")
                                   .arg(file_, error.isEmpty() ? QStringLiteral("not a Paradox table") : error));
        }
        // Alpha fields come in the table's code page; have them as UTF-8.
        const bool recoded = PX_set_parameter(doc, "targetencoding", "UTF-8") == 0;
        error.clear();

        const int fieldCount = PX_get_num_fields(doc);
        fields.clear();
        for (int i = 0; i < fieldCount; ++i) {
            const pxfield_t* field = PX_get_field(doc, i);
            fields << QString::fromLatin1(field && field->px_fname ? field->px_fname : "");
        }
        const int recordCount = PX_get_num_records(doc);
        const size_t wanted = numbers ? numbers->size() : size_t(std::max(recordCount, 0));
        for (size_t n = 0; n < wanted; ++n) {
            const int r = numbers ? (*numbers)[n] : int(n);
            if (r < 0 || r >= recordCount) continue;
            pxval_t** values = PX_retrieve_record(doc, r);
            if (values == nullptr) {
                throw DataSetError(QStringLiteral("Cannot read record %1 of table '%2': %3")
                                       .arg(QString::number(r + 1), file_,
                                            error.isEmpty() ? QStringLiteral("damaged file") : error));
            }
            std::vector<FieldValue> row;
            row.resize(size_t(fieldCount));
            for (int i = 0; i < fieldCount; ++i) {
                pxval_t* value = values[i];
                if (value == nullptr) continue;
                row[size_t(i)] = Convert(*value, recoded);
                const int type = value->type;
                if (!IsLongType(type) && !IsDoubleType(type) && !value->isnull && value->value.str.val != nullptr) {
                    doc->free(doc, value->value.str.val);
                }
                doc->free(doc, value);
            }
            doc->free(doc, values);
            take(r, std::move(row));
        }
    }

    static FieldValue Convert(const pxval_t& value, bool recoded) {
        if (value.isnull) return {};
        const int type = value.type;
        if (type == pxfDate) return DateFromParadox(value.value.lval);
        if (type == pxfTime) return QTime::fromMSecsSinceStartOfDay(int(value.value.lval % 86400000));
        if (IsLongType(type)) return qint64(value.value.lval);
        if (type == pxfTimestamp) {
            const double ms = value.value.dval;
            const long days = long(std::floor(ms / 86400000.0));
            const qint64 rest = qint64(ms - double(days) * 86400000.0);
            return QDateTime(DateFromParadox(days), QTime(0, 0), Qt::UTC).addMSecs(rest);
        }
        if (IsDoubleType(type)) return value.value.dval;
        if (type == pxfAlpha || type == pxfMemoBLOb || type == pxfFmtMemoBLOb || type == pxfBCD) {
            const char* text = value.value.str.val;
            if (text == nullptr) return {};
            return recoded ? QString::fromUtf8(text) : QString::fromLatin1(text);
        }
        return {};
    }

    QString file_;
    QStringList fields_;
    std::vector<std::pair<qint64, int>> keys_;
    FileStamp stamp_;
};

class ParadoxGameLog : public GameLogStore {
public:
    explicit ParadoxGameLog(const QString& folder)
        : games_(folder, kGamesTable, {}),
          events_(folder, kEventsTable, EventIndexFields()),
          paths_(folder, kPathsTable, PathIndexFields()) {}
    GameDataSet& MapTable() override { return games_; }
    GameDataSet& EventTable() override { return events_; }
    GameDataSet& PathTable() override { return paths_; }

private:
    ParadoxDataSet games_;
    ParadoxDataSet events_;
    ParadoxDataSet paths_;
};

}  // namespace

QString FindTableFile(const QString& folder, const QString& fileName) {
    const QDir dir(folder);
    if (dir.exists(fileName)) return dir.filePath(fileName);
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString& entry : entries) {
        if (entry.compare(fileName, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
    }
    return dir.filePath(fileName);
}

std::unique_ptr<GameLogStore> OpenParadoxGameLog(const QString& folder) {
    return std::make_unique<ParadoxGameLog>(folder);
}

}  // namespace vek

namespace vek {
namespace {

struct FieldSpec {
    const char* name;
    char type;
    int length;
};

// Builds one table with pxlib; values are handed over as pxval_t records.
class ParadoxWriter {
public:
    ParadoxWriter(const QString& file, const std::vector<FieldSpec>& fields, int keyCount) : file_(file) {
        static std::once_flag booted;
        std::call_once(booted, [] { PX_boot(); });
        QFile::remove(file);
        doc_ = PX_new3(CollectError, nullptr, nullptr, nullptr, &error_);
        if (doc_ == nullptr) Fail();
        // pxlib takes ownership of the field array and its names.
        auto* specs = static_cast<pxfield_t*>(doc_->malloc(doc_, sizeof(pxfield_t) * fields.size(), "fields"));
        for (size_t i = 0; i < fields.size(); ++i) {
            specs[i].px_fname = PX_strdup(doc_, fields[i].name);
            specs[i].px_ftype = fields[i].type;
            specs[i].px_flen = fields[i].length;
            specs[i].px_fdc = 0;
        }
        const QByteArray name = QFile::encodeName(file);
        if (PX_create_file(doc_, specs, int(fields.size()), name.constData(),
                           keyCount > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB) < 0) {
            Fail();
        }
        if (keyCount > 0) PX_set_value(doc_, "numprimkeys", float(keyCount));
        PX_set_parameter(doc_, "targetencoding", "CP1252");
        PX_set_parameter(doc_, "inputencoding", "UTF-8");
        types_.reserve(fields.size());
        for (const FieldSpec& field : fields) types_.push_back(field.type);
    }
    ~ParadoxWriter() {
        if (doc_ != nullptr) {
            PX_close(doc_);
            PX_delete(doc_);
        }
    }
    ParadoxWriter(const ParadoxWriter&) = delete;
    ParadoxWriter& operator=(const ParadoxWriter&) = delete;

    // One record: a long, a date (days), a time (ms) or a text per field;
    // std::monostate leaves the field empty (an auto-increment then counts).
    void Insert(const std::vector<FieldValue>& record) {
        std::vector<pxval_t> values(record.size());
        std::vector<pxval_t*> pointers(record.size());
        std::vector<QByteArray> texts(record.size());
        for (size_t i = 0; i < record.size(); ++i) {
            pxval_t& value = values[i];
            value.type = types_[i];
            value.isnull = 0;
            const FieldValue& field = record[i];
            if (std::holds_alternative<std::monostate>(field)) {
                value.isnull = 1;
            } else if (const auto* number = std::get_if<qint64>(&field)) {
                value.value.lval = long(*number);
            } else if (const auto* date = std::get_if<QDate>(&field)) {
                value.value.lval = PX_GregorianToSdn(date->year(), date->month(), date->day()) - kParadoxDayOffset;
            } else if (const auto* time = std::get_if<QTime>(&field)) {
                value.value.lval = time->msecsSinceStartOfDay();
            } else if (const auto* text = std::get_if<QString>(&field)) {
                texts[i] = text->toUtf8();
                value.value.str.val = texts[i].data();
                value.value.str.len = int(texts[i].size());
                if (texts[i].isEmpty()) value.isnull = 1;
            }
            pointers[i] = &value;
        }
        if (PX_insert_record(doc_, pointers.data()) < 0) Fail();
    }

private:
    [[noreturn]] void Fail() {
        throw DataSetError(QStringLiteral("Cannot create table '%1': %2")
                               .arg(file_, error_.isEmpty() ? QStringLiteral("write error") : error_));
    }

    QString file_;
    QString error_;
    pxdoc_t* doc_ = nullptr;
    std::vector<int> types_;
};

}  // namespace

void WriteParadoxGameLog(const QString& folder, const std::vector<LoggedGame>& games) {
    if (!QDir().mkpath(folder)) {
        throw DataSetError(QStringLiteral("Cannot create folder '%1'").arg(folder));
    }
    const QDir dir(folder);
    ParadoxWriter gameTable(dir.filePath(QStringLiteral("games.db")),
                            {{"GameID", pxfAutoInc, 4},
                             {"MapName", pxfAlpha, 255},
                             {"PlayerName", pxfAlpha, 128},
                             {"StartDate", pxfDate, 4},
                             {"StartTime", pxfTime, 4},
                             {"GameType", pxfLong, 4}},
                            0);
    ParadoxWriter eventTable(dir.filePath(QStringLiteral("events.db")),
                             {{"GameID", pxfLong, 4},
                              {"EventTime", pxfLong, 4},
                              {"EventType", pxfLong, 4},
                              {"Player1Name", pxfAlpha, 128},
                              {"Player2Name", pxfAlpha, 128}},
                             5);
    ParadoxWriter pathTable(dir.filePath(QStringLiteral("paths.db")),
                            {{"GameID", pxfLong, 4},
                             {"RouteTime", pxfLong, 4},
                             {"x", pxfLong, 4},
                             {"y", pxfLong, 4},
                             {"z", pxfLong, 4},
                             {"view", pxfLong, 4}},
                            6);
    qint64 gameId = 0;
    for (const LoggedGame& logged : games) {
        ++gameId;
        const GameRecordData& game = logged.Game;
        gameTable.Insert({FieldValue(), game.MapName, game.PlayerName,
                          game.StartDate.isValid() ? FieldValue(game.StartDate) : FieldValue(),
                          game.StartTime.isValid() ? FieldValue(game.StartTime) : FieldValue(),
                          qint64(game.GameType)});
        for (const EventRecordData& event : logged.Events) {
            eventTable.Insert({gameId, qint64(event.EventTime), qint64(event.EventType), event.Player1Name,
                               event.Player2Name});
        }
        for (const PathRecordData& point : logged.Path) {
            pathTable.Insert({gameId, qint64(point.RouteTime), qint64(point.x), qint64(point.y), qint64(point.z),
                              qint64(point.view)});
        }
    }
}

}  // namespace vek
