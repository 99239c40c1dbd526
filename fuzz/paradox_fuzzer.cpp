// The Paradox table reader on arbitrary files: one of the three tables of a
// game database is the fuzzer's, the other two are sound. Every record is
// read; a damaged table must give a clear error, never a crash or a hang.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "review/game_dataset.h"
#include "review/paradox_store.h"

namespace {

// A small database: two games with a few events and route points each.
std::vector<vek::LoggedGame> SmallGames() {
    std::vector<vek::LoggedGame> games(2);
    for (int g = 0; g < 2; ++g) {
        vek::LoggedGame& game = games[size_t(g)];
        game.Game = {QStringLiteral("q3dm%1").arg(g + 1), QStringLiteral("Player"),
                     QDate(2004, 5, 1 + g), QTime(20, 15), g};
        game.Events = {{1000, 1, QStringLiteral("Player"), QStringLiteral("Bot")},
                       {2500, 2, QStringLiteral("Bot"), QString()}};
        game.Path = {{100, 1, 2, 3, 90}, {200, 4, 5, 6, 180}, {300, -7, 8, 9, 270}};
    }
    return games;
}

void ReadAll(vek::GameDataSet& table) {
    const QStringList fields = table.FieldNames();
    for (table.First(); !table.Eof(); table.Next()) {
        for (const QString& field : fields) {
            table.AsString(field);
            table.AsInteger(field);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir sound;
    static QTemporaryDir folder;
    static const bool made = [] {
        // A table that sends the reader round in circles is given up soon.
        vek::SetParadoxReaderSilenceLimit(250);
        vek::WriteParadoxGameLog(sound.path(), SmallGames());
        // VEK_PARADOX_SEEDS=folder: the sound tables are written there as
        // inputs (a table number, then the table), to seed the corpus.
        const QString seeds = qEnvironmentVariable("VEK_PARADOX_SEEDS");
        for (int i = 0; !seeds.isEmpty() && i < 3; ++i) {
            const char* names[] = {"games", "events", "paths"};
            QFile table(
                QDir(sound.path()).filePath(QStringLiteral("%1.db").arg(QLatin1String(names[i]))));
            QFile seed(QDir(seeds).filePath(QLatin1String(names[i])));
            if (table.open(QIODevice::ReadOnly) && seed.open(QIODevice::WriteOnly)) {
                seed.write(QByteArray(1, char(i)) + table.readAll());
            }
        }
        return true;
    }();
    (void)made;

    FuzzInput input(data, size);
    const char* tables[] = {"games.db", "events.db", "paths.db"};
    const int hostile = input.Byte() % 3;
    for (int i = 0; i < 3; ++i) {
        const QString path = QDir(folder.path()).filePath(QString::fromLatin1(tables[i]));
        QFile::remove(path);
        if (i != hostile) {
            QFile::copy(QDir(sound.path()).filePath(QString::fromLatin1(tables[i])), path);
            continue;
        }
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        file.write(input.Rest());
    }
    try {
        const std::unique_ptr<vek::GameLogStore> store = vek::OpenParadoxGameLog(folder.path());
        ReadAll(store->MapTable());
        ReadAll(store->EventTable());
        ReadAll(store->PathTable());
        store->EventTable().SetRange(1);
        ReadAll(store->EventTable());
        store->PathTable().SetRange(2);
        ReadAll(store->PathTable());
    } catch (const vek::DataSetError& error) {
        FUZZ_CHECK(!error.Message().isEmpty());
    }
    return 0;
}
