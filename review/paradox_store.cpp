/*
 * Reads and writes the game database as Paradox tables through pxlib. Each table is a
 * ParadoxDataSet. On Unix every scan runs ReadTable in a forked child, which streams
 * length-prefixed QDataStream messages through a pipe to ScanInChild; on other systems DirectSink
 * runs ReadTable in this process. Both paths convert each RawValue to a FieldValue and hand the
 * rows to the caller. Keyed tables keep an index of (first key value, record number) pairs,
 * rebuilt when the file's modification time or size changes, so a one-game range reads only that
 * game's records. WriteParadoxGameLog builds the three tables with ParadoxWriter.
 */
#include "review/paradox_store.h"

extern "C" {
#include <paradox.h>
}

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

// AddressSanitizer reserves far more address space than any limit allows.
#if defined(__SANITIZE_ADDRESS__)
#define VEK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_ADDRESS_SANITIZER 1
#endif
#endif

namespace vek {
namespace {

// Paradox dates count days in the same way as the serial day numbers of pxlib's
// calendar routines, shifted by this offset.
constexpr long kParadoxDayOffset = 1721425;

// Adds the offset to get pxlib's serial day number, then lets PX_SdnToGregorian split it into
// year, month and day.
QDate DateFromParadox(long days) {
    int year = 0, month = 0, day = 0;
    PX_SdnToGregorian(days + kParadoxDayOffset, &year, &month, &day);
    return QDate(year, month, day);
}

// Warnings are dropped, and only the first error is kept, so the text names the first failure and
// not later errors that follow from it. A null data pointer keeps nothing.
void CollectError(pxdoc_t*, int level, const char* message, void* data) {
    if (level == PX_Warning || data == nullptr) return;
    auto* text = static_cast<QString*>(data);
    if (text->isEmpty()) *text = QString::fromLocal8Bit(message);
}

// Types whose value pxlib delivers in lval: dates as day counts, times as milliseconds since
// midnight.
bool IsLongType(int type) {
    return type == pxfShort || type == pxfLong || type == pxfDate || type == pxfTime ||
           type == pxfLogical || type == pxfAutoInc;
}

// Types whose value pxlib delivers in dval.
bool IsDoubleType(int type) {
    return type == pxfTimestamp || type == pxfNumber || type == pxfCurrency;
}

// Orders two values the way an index does: empty first, then by value.
int CompareValues(const FieldValue& a, const FieldValue& b) {
    const bool aNull = std::holds_alternative<std::monostate>(a);
    const bool bNull = std::holds_alternative<std::monostate>(b);
    // An empty value sorts before any value. With a null and 5: aNull is true and bNull is false,
    // so 0 - 1 gives -1. Two empty values compare equal.
    if (aNull || bNull) return int(bNull) - int(aNull);
    auto number = [](const FieldValue& v, double& out) {
        if (const auto* i = std::get_if<qint64>(&v)) {
            out = double(*i);
            return true;
        }
        if (const auto* d = std::get_if<double>(&v)) {
            out = *d;
            return true;
        }
        return false;
    };
    // Two integers are compared exactly. Converting them to double would lose precision beyond
    // 2^53.
    if (const auto* ia = std::get_if<qint64>(&a)) {
        if (const auto* ib = std::get_if<qint64>(&b)) return *ia < *ib ? -1 : (*ia > *ib ? 1 : 0);
    }
    double da = 0, db = 0;
    // An integer and a double are compared as doubles: 3 against 2.5 gives 1.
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
        if (const auto* tb = std::get_if<QDateTime>(&b))
            return *ta < *tb ? -1 : (*ta > *tb ? 1 : 0);
    }
    // Values of different kinds with no shared order are ordered by their alternative's position
    // in FieldValue. That gives a fixed order, so sorting stays consistent.
    return int(a.index()) - int(b.index());
}

// Identifies a state of a file by its modification time in ms and its size. A missing file gives
// {-1, -1}, so two looks at a missing file compare equal.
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

// One field value as pxlib hands it out, before it is converted.
struct RawValue {
    int type = 0;
    bool isnull = true;
    qint64 number = 0;     // the long types
    double real = 0;       // the double types
    bool hasText = false;  // the text types
    QByteArray text;
};

// Turns one pxlib value into a FieldValue, keyed on the pxlib field type. A null value, an empty
// text or an unknown type gives an empty value.
FieldValue Convert(const RawValue& value, bool recoded) {
    if (value.isnull) return {};
    const int type = value.type;
    if (type == pxfDate) return DateFromParadox(long(value.number));
    // Keeps the time within one day (86400000 ms): 90000000 becomes 3600000, which is 01:00:00.
    if (type == pxfTime) return QTime::fromMSecsSinceStartOfDay(int(value.number % 86400000));
    if (IsLongType(type)) return value.number;
    if (type == pxfTimestamp) {
        const double ms = value.real;
        // Beyond any calendar (or not a number): no date.
        if (!(std::fabs(ms) < 1e17)) return {};
        // The day is found with floor and the milliseconds left over are added: 2 × 86400000 +
        // 5000 gives day 2 at 00:00:05 UTC.
        const long days = long(std::floor(ms / 86400000.0));
        const qint64 rest = qint64(ms - double(days) * 86400000.0);
        return QDateTime(DateFromParadox(days), QTime(0, 0), Qt::UTC).addMSecs(rest);
    }
    if (IsDoubleType(type)) return value.real;
    // Text comes out of pxlib for these types. It is decoded as UTF-8 only when the table accepted
    // the UTF-8 target encoding; otherwise it is Latin-1.
    if (type == pxfAlpha || type == pxfMemoBLOb || type == pxfFmtMemoBLOb || type == pxfBCD) {
        if (!value.hasText) return {};
        return recoded ? QString::fromUtf8(value.text) : QString::fromLatin1(value.text);
    }
    return {};
}

// Receives what one reading of a table finds.
class TableSink {
public:
    virtual ~TableSink() = default;
    virtual void Fields(const QStringList& names, bool recoded) = 0;
    virtual void Record(int number, std::vector<RawValue>&& values) = 0;
};

// Reads file with pxlib: its field names, then the records numbered in
// numbers (ascending; all when null). Raises DataSetError naming the file.
void ReadTable(const QString& file, const std::vector<int>* numbers, TableSink& sink) {
    // PX_boot runs once per process, whichever thread reads first.
    static std::once_flag booted;
    std::call_once(booted, [] { PX_boot(); });

    QString error;
    // Checked first, so a missing file gets its own message instead of pxlib's.
    if (!QFileInfo::exists(file)) {
        throw DataSetError(
            QStringLiteral("Cannot open game database table '%1': no such file").arg(file));
    }
    // The error string is CollectError's data, so pxlib's first error text lands there.
    pxdoc_t* doc = PX_new3(CollectError, nullptr, nullptr, nullptr, &error);
    if (doc == nullptr)
        throw DataSetError(QStringLiteral("Cannot read table '%1': out of memory").arg(file));
    // Closes and deletes the document on every exit from this function, including a throw.
    struct Closer {
        pxdoc_t* doc;
        ~Closer() {
            PX_close(doc);
            PX_delete(doc);
        }
    } closer{doc};

    const QByteArray name = QFile::encodeName(file);
    if (PX_open_file(doc, name.constData()) < 0) {
        throw DataSetError(
            QStringLiteral("Cannot open game database table '%1': %2")
                .arg(file, error.isEmpty() ? QStringLiteral("not a Paradox table") : error));
    }
    // Alpha fields come in the table's code page; have them as UTF-8.
    const bool recoded = PX_set_parameter(doc, "targetencoding", "UTF-8") == 0;
    // Clears open-time messages so they are not reported as the cause of a later record failure.
    error.clear();

    const int fieldCount = std::max(PX_get_num_fields(doc), 0);
    QStringList fields;
    for (int i = 0; i < fieldCount; ++i) {
        const pxfield_t* field = PX_get_field(doc, i);
        fields << QString::fromLatin1(field && field->px_fname ? field->px_fname : "");
    }
    sink.Fields(fields, recoded);
    const int recordCount = PX_get_num_records(doc);
    // The number of steps: the count of requested numbers, or every record when numbers is null.
    const size_t wanted = numbers ? numbers->size() : size_t(std::max(recordCount, 0));
    for (size_t n = 0; n < wanted; ++n) {
        const int r = numbers ? (*numbers)[n] : int(n);
        // Requested numbers outside the table are skipped without an error.
        if (r < 0 || r >= recordCount) continue;
        pxval_t** values = PX_retrieve_record(doc, r);
        if (values == nullptr) {
            throw DataSetError(QStringLiteral("Cannot read record %1 of table '%2': %3")
                                   .arg(QString::number(r + 1), file,
                                        error.isEmpty() ? QStringLiteral("damaged file") : error));
        }
        // Sized to the field count. A null value pointer leaves the default RawValue (type 0,
        // empty), which Convert turns into an empty value.
        std::vector<RawValue> row(static_cast<size_t>(fieldCount));
        for (int i = 0; i < fieldCount; ++i) {
            pxval_t* value = values[i];
            if (value == nullptr) continue;
            RawValue& raw = row[size_t(i)];
            raw.type = value->type;
            raw.isnull = value->isnull != 0;
            if (IsLongType(raw.type)) {
                raw.number = value->value.lval;
            } else if (IsDoubleType(raw.type)) {
                raw.real = value->value.dval;
            } else if (!value->isnull && value->value.str.val != nullptr) {
                raw.hasText = true;
                // The text is copied before pxlib's own free releases its buffer; each value, and
                // then the array, is freed the same way.
                raw.text = QByteArray(value->value.str.val);
                doc->free(doc, value->value.str.val);
            }
            doc->free(doc, value);
        }
        doc->free(doc, values);
        // The record number r is passed on, not the loop step n.
        sink.Record(r, std::move(row));
    }
}

// Hands what is read straight to the caller.
class DirectSink : public TableSink {
public:
    DirectSink(QStringList& fields, const std::function<void(int, std::vector<FieldValue>&&)>& take)
        : fields_(fields), take_(take) {}
    void Fields(const QStringList& names, bool recoded) override {
        fields_ = names;
        recoded_ = recoded;
    }
    void Record(int number, std::vector<RawValue>&& values) override {
        std::vector<FieldValue> row;
        row.reserve(values.size());
        for (const RawValue& value : values) row.push_back(Convert(value, recoded_));
        take_(number, std::move(row));
    }

private:
    QStringList& fields_;
    const std::function<void(int, std::vector<FieldValue>&&)>& take_;
    bool recoded_ = false;
};

// The silence limit for every scan in the process; 10000 ms by default, changed through
// SetParadoxReaderSilenceLimit.
int readerSilenceLimitMs = 10000;

#ifdef Q_OS_UNIX
// What the reading process sends its parent: messages of a 32-bit length
// and a body that starts with its kind.
enum MessageKind : char {
    kFieldsMessage = 'F',
    kRecordMessage = 'R',
    kErrorMessage = 'E',
    kDoneMessage = 'D'
};

// Serializes each message with QDataStream into body_ and appends a native-order 32-bit length and
// the body to pending_. The parent reads the same layout.
class PipeSink : public TableSink {
public:
    explicit PipeSink(int fd) : fd_(fd) {}
    void Fields(const QStringList& names, bool recoded) override {
        QDataStream out(&body_, QIODevice::WriteOnly);
        out << qint8(kFieldsMessage) << names << recoded;
        Put();
    }
    void Record(int number, std::vector<RawValue>&& values) override {
        QDataStream out(&body_, QIODevice::WriteOnly);
        out << qint8(kRecordMessage) << qint32(number) << quint32(values.size());
        for (const RawValue& value : values) {
            out << qint32(value.type) << value.isnull << value.number << value.real << value.hasText
                << value.text;
        }
        Put();
    }
    void Error(const QString& message) {
        QDataStream out(&body_, QIODevice::WriteOnly);
        out << qint8(kErrorMessage) << message;
        Put();
    }
    void Done() {
        QDataStream out(&body_, QIODevice::WriteOnly);
        out << qint8(kDoneMessage);
        Put();
    }
    void Flush() {
        // Writes until everything is sent and retries after EINTR. It stops at an error or a zero
        // write, dropping the rest either way.
        for (qsizetype at = 0; at < pending_.size();) {
            const ssize_t written =
                ::write(fd_, pending_.constData() + at, size_t(pending_.size() - at));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            at += written;
        }
        pending_.clear();
    }

private:
    // Messages are gathered and written in batches of over 64 KiB; the child calls Flush once at
    // the end for the remainder.
    void Put() {
        const quint32 size = quint32(body_.size());
        pending_.append(reinterpret_cast<const char*>(&size), sizeof size);
        pending_.append(body_);
        body_.clear();
        if (pending_.size() > 65536) Flush();
    }

    int fd_;
    QByteArray body_;
    QByteArray pending_;
};

// Reads the table in a process of its own: pxlib is old C, and a damaged or
// hostile table can make it crash, loop or run wild in memory. Here that ends
// that process only; the caller gets a clear error.
void ScanInChild(const QString& file, const std::vector<int>* numbers, QStringList& fields,
                 const std::function<void(int, std::vector<FieldValue>&&)>& take) {
    int channel[2];
    // O_CLOEXEC keeps both pipe ends out of any program started by exec.
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        throw DataSetError(QStringLiteral("Cannot read table '%1': %2")
                               .arg(file, QString::fromLocal8Bit(std::strerror(errno))));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        throw DataSetError(QStringLiteral("Cannot read table '%1': %2")
                               .arg(file, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // The child closes the read end, reads with a PipeSink on the write end and ends with _exit.
    // _exit skips the destructors and exit handlers of the copied parent state.
    if (child == 0) {
        ::close(channel[0]);
#ifndef VEK_ADDRESS_SANITIZER
        // No more memory than any game database needs.
        const rlimit memory = {rlim_t(4) << 30, rlim_t(4) << 30};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        PipeSink sink(channel[1]);
        try {
            // Any exception becomes an Error message. One that is not a DataSetError, such as a
            // failed allocation under the address-space limit, is reported as out of memory.
            ReadTable(file, numbers, sink);
            sink.Done();
        } catch (const DataSetError& error) {
            sink.Error(error.Message());
        } catch (...) {
            sink.Error(QStringLiteral("Cannot read table '%1': out of memory").arg(file));
        }
        sink.Flush();
        ::_exit(0);
    }
    ::close(channel[1]);
    // Holds the read end and the child. On any exit from the parent it closes the pipe, kills a
    // child that is not yet reaped and waits for it, so no process is left behind. Reap waits only
    // once and retries after EINTR.
    struct Reaper {
        pid_t pid;
        int fd;
        bool reaped = false;
        int status = 0;
        void Reap() {
            if (reaped) return;
            reaped = true;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        ~Reaper() {
            ::close(fd);
            if (!reaped) ::kill(pid, SIGKILL);
            Reap();
        }
    } reaper{child, channel[0]};

    const auto damaged = [&file](const QString& why) {
        return DataSetError(
            QStringLiteral("Cannot read game database table '%1': the table is damaged (%2)")
                .arg(file, why));
    };
    // A record takes at least a byte of the file: a table that yields more
    // records than that is going round in circles.
    const qint64 mostRecords = std::max<qint64>(QFileInfo(file).size(), 1);
    // Counts record messages against mostRecords.
    qint64 records = 0;
    bool recoded = false;
    QByteArray buffer;
    for (;;) {
        pollfd wait = {reaper.fd, POLLIN, 0};
        // Waits at most readerSilenceLimitMs for data. Silence raises an error, and the Reaper
        // then kills the child.
        const int ready = ::poll(&wait, 1, readerSilenceLimitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // With the default 10000 ms the text reads "10 s".
            throw damaged(QStringLiteral("reading it made no progress for %1 s")
                              .arg(readerSilenceLimitMs / 1000.0));
        }
        char chunk[65536];
        const ssize_t got = ::read(reaper.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 means the child closed the pipe; without a Done message that ends up below
        // as a damaged table.
        if (got <= 0) break;
        buffer.append(chunk, got);
        qsizetype at = 0;
        // Handles every complete message in the buffer. A partial one stays there until the next
        // read adds the rest.
        while (buffer.size() - at >= qsizetype(sizeof(quint32))) {
            quint32 size = 0;
            std::memcpy(&size, buffer.constData() + at, sizeof size);
            // The body is not complete yet; wait for more data.
            if (buffer.size() - at - qsizetype(sizeof size) < qsizetype(size)) break;
            // fromRawData does not copy. The view stays valid because the buffer is only changed
            // after this inner loop.
            QDataStream in(QByteArray::fromRawData(buffer.constData() + at + sizeof size, size));
            at += qsizetype(sizeof size) + qsizetype(size);
            qint8 kind = 0;
            in >> kind;
            if (kind == kFieldsMessage) {
                in >> fields >> recoded;
            } else if (kind == kRecordMessage) {
                // For example, a 2048-byte file may yield at most 2048 records before reading
                // stops.
                if (++records > mostRecords)
                    throw damaged(QStringLiteral("it has more records than bytes"));
                qint32 number = 0;
                quint32 count = 0;
                in >> number >> count;
                std::vector<FieldValue> row;
                // The reservation is capped so a bad count cannot reserve huge memory. The loop
                // also stops once the stream fails to read.
                row.reserve(std::min<quint32>(count, 4096));
                for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
                    RawValue value;
                    qint32 type = 0;
                    in >> type >> value.isnull >> value.number >> value.real >> value.hasText >>
                        value.text;
                    value.type = type;
                    row.push_back(Convert(value, recoded));
                }
                take(number, std::move(row));
            } else if (kind == kErrorMessage) {
                QString message;
                in >> message;
                // The child's message already names the file and is raised as it stands.
                throw DataSetError(message);
            } else if (kind == kDoneMessage) {
                // Returning on Done leaves the Reaper to end the child and wait for it.
                return;
            }
        }
        // Drops the bytes of the messages handled, keeping any partial one.
        buffer.remove(0, at);
    }
    // The reader ended without its last word.
    reaper.Reap();
    if (WIFSIGNALED(reaper.status)) {
        throw damaged(QStringLiteral("reading it failed: %1")
                          .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(reaper.status)))));
    }
    throw damaged(QStringLiteral("reading it ended early"));
}
#endif

// On Unix the table is read in a child process; elsewhere it is read in this process.
void ScanTable(const QString& file, const std::vector<int>* numbers, QStringList& fields,
               const std::function<void(int, std::vector<FieldValue>&&)>& take) {
#ifdef Q_OS_UNIX
    ScanInChild(file, numbers, fields, take);
#else
    DirectSink sink(fields, take);
    ReadTable(file, numbers, sink);
#endif
}

// Opens one table file, found by FindTableFile, and scans its keys at once, so an unreadable table
// fails when the store is opened.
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
        // Reads the whole table when no range is asked or the table has no key fields. Only an
        // unkeyed table records the stamp here: a keyed table's stamp belongs to its key index,
        // and updating it here would hide a change from ScanKeys.
        if (!range || KeyFields().isEmpty()) {
            Snapshot all;
            const FileStamp stamp = StampOf(file_);
            Scan(nullptr, all.fields, [&all](int, std::vector<FieldValue>&& row) {
                all.rows.push_back(std::move(row));
            });
            SortByKey(all);
            if (KeyFields().isEmpty()) stamp_ = stamp;
            return all;
        }
        // Rebuilds the index when the file's time or size has changed since the last key scan.
        if (StampOf(file_) != stamp_) ScanKeys();
        // A missing first key field is reported through FieldNotFound before any lookup.
        if (!fields_.contains(KeyFields().first())) FieldNotFound(KeyFields().first());
        std::vector<int> numbers;
        // Finds all entries whose key equals the range. With (1,0), (1,3), (2,1) and range 1,
        // records 0 and 3 are read.
        const auto [from, to] =
            std::equal_range(keys_.begin(), keys_.end(), std::make_pair(qint64(*range), -1),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = from; it != to; ++it) numbers.push_back(it->second);
        // Reading expects ascending record numbers.
        std::sort(numbers.begin(), numbers.end());
        Snapshot part;
        part.fields = fields_;
        // A game with no records starts no read; the part has field names only.
        if (!numbers.empty()) {
            Scan(&numbers, part.fields, [&part](int, std::vector<FieldValue>&& row) {
                part.rows.push_back(std::move(row));
            });
        }
        SortByKey(part);
        return part;
    }

    bool Changed() override { return StampOf(file_) != stamp_; }

private:
    // Reads the whole table once, keeping the first key field's value and record number per
    // record. keyColumn is -1 until looked up, -2 when the field is absent (the index stays
    // empty), otherwise the column.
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
            // Empty or non-numeric keys get the smallest qint64. They sort first, and no range
            // matches them because a range is a 32-bit value.
            qint64 key = std::numeric_limits<qint64>::min();
            if (const auto* i = std::get_if<qint64>(&value))
                key = *i;
            else if (const auto* d = std::get_if<double>(&value))
                key = qint64(std::llround(*d));
            keys.emplace_back(key, number);
        });
        // A stable sort keeps record order within equal keys.
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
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
        std::stable_sort(
            snapshot.rows.begin(), snapshot.rows.end(),
            [&keyColumns](const std::vector<FieldValue>& a, const std::vector<FieldValue>& b) {
                for (int column : keyColumns) {
                    const int c = CompareValues(a[size_t(column)], b[size_t(column)]);
                    if (c != 0) return c < 0;
                }
                return false;
            });
    }

    // Hands over the records numbered in numbers (ascending; every record
    // when null), with the field names in fields.
    void Scan(const std::vector<int>* numbers, QStringList& fields,
              const std::function<void(int, std::vector<FieldValue>&&)>& take) {
        ScanTable(file_, numbers, fields, take);
    }

    QString file_;
    QStringList fields_;
    // Pairs of (first key value, record number), sorted by value.
    std::vector<std::pair<qint64, int>> keys_;
    // The file's state when keys_ was built, or when an unkeyed table was last read whole.
    FileStamp stamp_;
};

// Opens games, events and paths in member order. Each constructor reads its table, so a failure in
// any of them is raised from here. The games table has no key fields.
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

void SetParadoxReaderSilenceLimit(int milliseconds) {
    readerSilenceLimitMs = milliseconds;
}

// Tries the exact name first, then a case-insensitive match among the files, hidden ones included.
// If none matches, it returns the exact path, so opening reports it missing.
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

// One field to create: its name, pxlib type code and length.
struct FieldSpec {
    const char* name;
    char type;
    int length;
};

// Builds one table with pxlib; values are handed over as pxval_t records.
class ParadoxWriter {
public:
    // Removes any existing file first, so each build starts empty. A keyCount above 0 makes an
    // indexed table whose first keyCount fields form the primary key.
    ParadoxWriter(const QString& file, const std::vector<FieldSpec>& fields, int keyCount)
        : file_(file) {
        static std::once_flag booted;
        std::call_once(booted, [] { PX_boot(); });
        QFile::remove(file);
        doc_ = PX_new3(CollectError, nullptr, nullptr, nullptr, &error_);
        if (doc_ == nullptr) Fail();
        // pxlib takes ownership of the field array and its names.
        auto* specs = static_cast<pxfield_t*>(
            doc_->malloc(doc_, sizeof(pxfield_t) * fields.size(), "fields"));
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
        // Text is taken in as UTF-8 and stored as CP1252.
        PX_set_parameter(doc_, "targetencoding", "CP1252");
        PX_set_parameter(doc_, "inputencoding", "UTF-8");
        // The field types are remembered so Insert can tag each value.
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
        // The UTF-8 copies must stay alive until PX_insert_record, because str.val points into
        // them.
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
                // Uses the same offset as DateFromParadox, so a written date reads back unchanged.
                value.value.lval =
                    PX_GregorianToSdn(date->year(), date->month(), date->day()) - kParadoxDayOffset;
            } else if (const auto* time = std::get_if<QTime>(&field)) {
                value.value.lval = time->msecsSinceStartOfDay();
            } else if (const auto* text = std::get_if<QString>(&field)) {
                texts[i] = text->toUtf8();
                value.value.str.val = texts[i].data();
                value.value.str.len = int(texts[i].size());
                // An empty text is stored as an empty field.
                if (texts[i].isEmpty()) value.isnull = 1;
            }
            pointers[i] = &value;
        }
        if (PX_insert_record(doc_, pointers.data()) < 0) Fail();
    }

private:
    // Raises with pxlib's first error text, or "write error" when pxlib gave none.
    [[noreturn]] void Fail() {
        throw DataSetError(
            QStringLiteral("Cannot create table '%1': %2")
                .arg(file_, error_.isEmpty() ? QStringLiteral("write error") : error_));
    }

    QString file_;
    QString error_;
    pxdoc_t* doc_ = nullptr;
    std::vector<int> types_;
};

}  // namespace

// Creates the folder, then games.db, events.db and paths.db, replacing any that exist. It writes
// each game's record, then its events and path points, in list order.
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
    // Counts games from 1 in list order. This number is written into every event and path row of
    // the game.
    qint64 gameId = 0;
    for (const LoggedGame& logged : games) {
        ++gameId;
        const GameRecordData& game = logged.Game;
        // GameID is left empty for the auto-increment to fill. An invalid date or time is stored
        // as an empty field.
        gameTable.Insert({FieldValue(), game.MapName, game.PlayerName,
                          game.StartDate.isValid() ? FieldValue(game.StartDate) : FieldValue(),
                          game.StartTime.isValid() ? FieldValue(game.StartTime) : FieldValue(),
                          qint64(game.GameType)});
        for (const EventRecordData& event : logged.Events) {
            eventTable.Insert({gameId, qint64(event.EventTime), qint64(event.EventType),
                               event.Player1Name, event.Player2Name});
        }
        for (const PathRecordData& point : logged.Path) {
            pathTable.Insert({gameId, qint64(point.RouteTime), qint64(point.x), qint64(point.y),
                              qint64(point.z), qint64(point.view)});
        }
    }
}

}  // namespace vek
