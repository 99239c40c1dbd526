#include "tests/support/record_bomb.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "common/paths.h"
#include "fake_viewer_io.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"
#include "viewer/viewer_engine.h"

// A relay passes on a camera's record bomb: a frame of some 100 kB that
// inflates to 60 MB of the smallest records a game reads. The viewer writes
// every byte of it, and what it keeps of the records to recognise a demo
// that goes on from the file stays a fixed number of records, not one per
// record (its memory is measured in bench/record_bomb).
namespace {

TEST(ViewerRecordBomb, EveryByteIsWrittenAndAFixedNumberOfRecordsIsKept) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    FakeViewerIo io;
    vek::ViewerEngine engine(io);
    io.engine = &engine;
    vek::GameRun run;
    run.Environment = vek::GameEnvironment{{}, temp.path()};
    io.run = run;
    vek::ViewerSettings settings;
    settings.Quake3Dir = temp.filePath("q3") + "/";
    engine.LoadSettings(settings);
    engine.Connect("relay.example");
    io.Accept();

    int32_t sequence = 1;
    const QByteArray start =
        vek_test::RecordBombStart() + vek_test::RecordBombPiece(10000, sequence, true);
    const QByteArray bomb = vek_test::RecordBombPiece(60000000, sequence);
    const QByteArray body = vek::CompressPiece(bomb);
    ASSERT_LE(body.size(), vek::kMaxBodyLength);
    engine.OnRelayBytes("3" + vek::BuildFrame('3', 0, vek::CompressPiece(start)));
    engine.OnRelayBytes(vek::BuildFrame('3', 1, body));
    // The writer writes a packet a tick.
    for (int tick = 0; tick < 10 && engine.WriteIndex() < engine.Packets().Count(); ++tick) {
        io.now += 1000;
        if (io.timer) engine.OnWriterTick();
    }
    ASSERT_EQ(engine.WriteIndex(), 2);
    ASSERT_NE(engine.FileTracker(), nullptr);
    EXPECT_TRUE(engine.FileTracker()->Readable()) << engine.FileTracker()->Problem().toStdString();
    EXPECT_EQ(engine.Tail().Records(), vek::demo::FileTail::kMaxRecords);

    QFile file(engine.DemoFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_EQ(file.size(), start.size() + bomb.size());
    EXPECT_EQ(file.read(start.size()), start);
    QCryptographicHash written(QCryptographicHash::Sha1);
    ASSERT_TRUE(written.addData(&file));
    EXPECT_EQ(written.result(), QCryptographicHash::hash(bomb, QCryptographicHash::Sha1));
}

}  // namespace
