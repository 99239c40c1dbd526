// The viewer engine fed arbitrary bytes from the relay, writer ticks, closes
// and new connections. The demo file is only ever appended to or started
// again; it always holds the start of what the packets written into it
// inflate to, in number order (a demo the viewer reads is written in whole
// records, the rest following once a record is whole or the connection
// ends; a new demo that goes on from the file adds its packets from what the
// file lacks); buffers stay bounded.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "stream_core/zpacket.h"
#include "tests/viewer/fake_viewer_io.h"

namespace {

constexpr int64_t kMaxInflated = 1 << 20;

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the current demo's packet index adds to the file's stream: its body
// inflated, without what the file had of packet 0 before the demo began.
QByteArray Inflated(const vek::ViewerEngine& engine, int32_t index) {
    QByteArray piece = vek::InflateBody(engine.Packets().Items(index).Data, kMaxInflated);
    if (index == 0) piece.remove(0, static_cast<qsizetype>(engine.FirstPacketSkip()));
    return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir folder;

    FuzzInput input(data, size);
    FakeViewerIo io;
    // No game on PATH: the classic games in the folders below.
    io.run.Environment = vek::GameEnvironment{{}, folder.path()};
    vek::ViewerEngine engine(io);
    io.engine = &engine;
    vek::ViewerSettings settings;
    settings.Quake2Dir = folder.path() + QStringLiteral("/q2/");
    settings.Quake3Dir = folder.path() + QStringLiteral("/q3/");
    settings.Quake2ModName = QStringLiteral("baseq2");
    settings.Quake3ModName = QStringLiteral("baseq3");
    engine.LoadSettings(settings);
    engine.SetMaxInflatedSize(kMaxInflated);
    engine.SetDrainOnClose(input.Byte() % 2);
    for (const QString& game : {QStringLiteral("/q2/baseq2/demos/streamdemo.dm2"),
                                QStringLiteral("/q3/baseq3/demos/streamdemo.dm3")}) {
        QFile::remove(folder.path() + game);
    }
    engine.Connect(QStringLiteral("relay"));
    io.Accept();

    // What the packets written into the current file inflate to, in order.
    QByteArray stream;
    int steps = 0;
    while (!input.Empty() && ++steps < 300) {
        const QString path = engine.DemoFilePath();
        const QByteArray before = ReadFile(path);
        const int32_t writeIndex = engine.WriteIndex();
        const QByteArray next = writeIndex < engine.Packets().Count()
                                    ? engine.Packets().Items(writeIndex).Data
                                    : QByteArray();
        const int continuedBefore = engine.DemosContinued();
        // What the packets not yet written inflate to (a new demo that goes
        // on from the file has them written first); empty when one does not
        // inflate, and then no new demo can go on from the file.
        QByteArray unwritten;
        if (!path.isEmpty()) {
            try {
                for (int32_t i = writeIndex; i < engine.Packets().Count(); ++i) {
                    unwritten += Inflated(engine, i);
                }
            } catch (const vek::ZlibError&) {
                unwritten.clear();
            }
        }
        const uint8_t op = input.Byte() % 8;
        switch (op) {
            case 0:  // whatever the relay sends
            case 1:
                if (io.connected) engine.OnRelayBytes(input.Run());
                break;
            case 2: {  // a well-formed frame
                const char letter = input.Byte() % 4 ? '3' : '2';
                const int number = input.Byte() % 6;
                if (io.connected)
                    engine.OnRelayBytes(
                        vek::BuildFrame(letter, number, vek::CompressPiece(input.Run())));
                break;
            }
            case 3:  // the game letter and a frame in one read
                if (io.connected) engine.OnRelayBytes("3" + vek::BuildFrame('3', 0, input.Run()));
                break;
            case 4:  // the writer tick
            case 5:
                if (io.timer) engine.OnWriterTick();
                break;
            case 6:  // the relay closes
                io.PeerClosed();
                break;
            case 7:  // the user connects again (the engine ignores it while connected)
                if (input.Byte() % 2) {
                    engine.Disconnect();
                } else {
                    const bool wasConnected = io.connected;
                    engine.Connect(QStringLiteral("relay"));
                    if (!wasConnected) io.Accept();
                }
                break;
        }

        FUZZ_CHECK(engine.ReceiveBuffer().Size() <=
                   1 + vek::kFrameHeaderSize + vek::kMaxBodyLength);
        if (path.isEmpty() || engine.DemoFilePath() != path) {
            stream.clear();
            continue;
        }
        const QByteArray after = ReadFile(path);
        if (engine.DemosContinued() > continuedBefore) {
            // A new demo went on from the file: the old packets were all
            // written, then the new demo's packet 0 at most, from what the
            // file lacked.
            FUZZ_CHECK(op <= 3);
            FUZZ_CHECK(engine.DemosContinued() == continuedBefore + 1);
            FUZZ_CHECK(after.startsWith(before));
            FUZZ_CHECK(engine.WriteIndex() <= 1);
            stream += unwritten;
            if (engine.WriteIndex() == 1) stream += Inflated(engine, 0);
        } else if (engine.WriteIndex() < writeIndex || !after.startsWith(before)) {
            // Started again: only a data event (a new demo, a new
            // connection's file) or a close does that; the new file holds
            // packet 0 at most.
            FUZZ_CHECK(op <= 3 || op == 6);
            FUZZ_CHECK(engine.WriteIndex() <= 1);
            stream = engine.WriteIndex() == 1
                         ? vek::InflateBody(engine.Packets().Items(0).Data, kMaxInflated)
                         : QByteArray();
        } else if (engine.WriteIndex() == writeIndex + 1) {
            // One packet written, at a tick or as it came: the one stored
            // before this step, or one this step's bytes stored in its place
            // (a new demo started on an empty file, or its number again).
            FUZZ_CHECK(op <= 5);
            const qsizetype skip =
                writeIndex == 0 ? static_cast<qsizetype>(engine.FirstPacketSkip()) : 0;
            bool matched = false;
            for (const QByteArray& written : {next, engine.Packets().Items(writeIndex).Data}) {
                QByteArray piece;
                try {
                    piece = vek::InflateBody(written, kMaxInflated).mid(skip);
                } catch (const vek::ZlibError&) {
                    continue;
                }
                if ((stream + piece).startsWith(after)) {
                    stream += piece;
                    matched = true;
                    break;
                }
            }
            FUZZ_CHECK(matched);
        } else {
            FUZZ_CHECK(engine.WriteIndex() == writeIndex);
        }
        FUZZ_CHECK(stream.startsWith(after));
        if (engine.DemoFileOpen()) FUZZ_CHECK(after.size() <= engine.DecompressedTotal());
        // The engine's idea of the demo file is the file system's.
        FUZZ_CHECK(engine.DemoFileOpen() == io.DemoFileOpen());
    }
    return 0;
}
