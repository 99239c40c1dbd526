// The relay engine driven by an arbitrary sequence of connections, bytes,
// disconnections, clock steps and timer ticks on both ports. After every
// step: at most one sender, a bounded number of authorising connections,
// frames stored only from an authenticated sender, bounded buffers, nothing
// sent on a connection the engine has closed.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "fuzz_input.h"
#include "relay/relay_engine.h"
#include "stream_core/zpacket.h"
#include "tests/relay/fake_relay_io.h"

namespace {

struct World {
    FakeRelayIo io;
    vek::RelayEngine engine{io};
    std::map<ConnectionId, bool> senderPort;         // connection -> is on the sender port
    std::map<ConnectionId, QByteArray> received;     // all the engine sent it
    std::map<ConnectionId, QByteArray> afterAccept;  // what it sent once it had "OK"
    qsizetype lastRead = 0;

    ConnectionId Pick(uint8_t choice) const {
        if (senderPort.empty()) return 0;
        auto it = senderPort.begin();
        std::advance(it, choice % senderPort.size());
        return it->first;
    }
    bool Accepted(ConnectionId id) const {
        auto it = received.find(id);
        return senderPort.at(id) && it != received.end() && it->second.startsWith("OK");
    }
    void Collect() {
        for (auto& [id, connection] : io.connections) {
            if (!connection.sent.isEmpty()) received[id] += io.TakeSent(id);
        }
    }
    void Bytes(ConnectionId id, const QByteArray& bytes) {
        if (id == 0 || !io.IsOpen(id)) return;
        lastRead = bytes.size();
        if (senderPort.at(id)) {
            if (Accepted(id)) afterAccept[id] += bytes;
            engine.OnSenderBytes(id, bytes);
        } else {
            engine.OnViewerBytes(id, bytes);
        }
    }
    void Disconnect(ConnectionId id) {
        if (id == 0) return;
        FakeRelayIo::Connection& connection = io.connections.at(id);
        if (!connection.open) return;
        connection.open = false;
        if (senderPort.at(id)) {
            engine.OnSenderDisconnected(id);
        } else {
            --io.viewerConnections;
            engine.OnViewerDisconnected(id);
        }
    }

    void Check() {
        Collect();
        FUZZ_CHECK(engine.Candidates().size() <= size_t(vek::RelayEngine::kMaxAuthorising));
        std::map<QString, int> perAddress;
        for (const vek::RelayEngine::SenderCandidate& candidate : engine.Candidates()) {
            FUZZ_CHECK(++perAddress[candidate.Address] <=
                       vek::RelayEngine::kMaxAuthorisingPerAddress);
            const FakeRelayIo::Connection& connection = io.connections.at(candidate.Client);
            FUZZ_CHECK(connection.open && !connection.closeRequested);
            if (!candidate.Complete) {
                FUZZ_CHECK(candidate.PasswordBuffer.size() < engine.Password().Length());
            }
        }
        int senders = 0;
        for (const auto& [id, connection] : io.connections) {
            FUZZ_CHECK(!connection.sentAfterClose);
            if (connection.open && Accepted(id)) ++senders;
        }
        FUZZ_CHECK(senders <= 1);
        if (engine.SenderState() == vek::RelaySenderState::Streaming)
            FUZZ_CHECK(Accepted(engine.SenderClient()));
        FUZZ_CHECK(engine.Candidates().empty() ||
                   engine.SenderState() == vek::RelaySenderState::Authorising);
        FUZZ_CHECK(engine.IntakeBuffer().Size() <=
                   vek::kFrameHeaderSize + vek::kMaxBodyLength + lastRead);
        FUZZ_CHECK(engine.Packets().Count() <= vek::kMaxPacketsPerDemo);
        for (int32_t i = 0; i < engine.Packets().Count(); ++i) {
            const QByteArray& stored = engine.Packets().Items(i).Data;
            FUZZ_CHECK(stored.startsWith('3'));
            bool fromASender = false;
            for (const auto& [id, bytes] : afterAccept)
                fromASender = fromASender || bytes.contains(stored);
            FUZZ_CHECK(fromASender);
        }
        for (int32_t i = 0; i < engine.Viewers().Count(); ++i) {
            FUZZ_CHECK(io.IsOpen(engine.Viewers().Items(i).Socket));
        }
        // What viewers are served (with a delay, the delayed view's frames):
        // whole frames, never more than a demo holds.
        FUZZ_CHECK(engine.ServedFrames().Count() <= vek::kMaxPacketsPerDemo);
        for (int32_t i = 0; i < engine.ServedFrames().Count(); ++i) {
            const QByteArray& frame = engine.ServedFrames().Items(i).Data;
            vek::FrameHeader header;
            FUZZ_CHECK(vek::ParseFrameHeader(frame.constData(), frame.size(), header) ==
                       vek::HeaderStatus::Valid);
            FUZZ_CHECK(header.BodyLength == frame.size() - vek::kFrameHeaderSize);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const StoredPassword password = StoredPassword::FromClearText(QStringLiteral("halvik"));
    FuzzInput input(data, size);
    World world;
    vek::RelayEngine& engine = world.engine;
    FakeRelayIo& io = world.io;
    RelaySettings settings;
    settings.Password = password;
    settings.QuakeServer = RelaySettings::kQuake3Server;
    // The first byte: the password checks' spacing, and a delay of 0 to 3 s.
    const uint8_t setUp = input.Byte();
    settings.Delay = (setUp >> 1) % 4;
    engine.StartUp(settings);
    engine.SetPasswordCheckSpacingMs(setUp % 2 ? 100 : 0);
    engine.GoOnline();

    int steps = 0;
    while (!input.Empty() && ++steps < 400) {
        switch (input.Byte() % 12) {
            case 0: {  // a sender-port connection from one of four addresses
                const ConnectionId id =
                    io.NewConnection(QStringLiteral("10.0.0.%1").arg(input.Byte() % 4));
                world.senderPort[id] = true;
                engine.OnSenderConnected(id);
                break;
            }
            case 1: {  // a viewer
                const ConnectionId id =
                    io.NewConnection(QStringLiteral("192.168.0.%1").arg(input.Byte() % 4));
                world.senderPort[id] = false;
                ++io.viewerConnections;
                engine.OnViewerConnected(id);
                break;
            }
            case 2:  // any bytes on any connection
                world.Bytes(world.Pick(input.Byte()), input.Run());
                break;
            case 3:  // the right password
                world.Bytes(world.Pick(input.Byte()), "halvik");
                break;
            case 4: {  // a well-formed frame, its body compressed now and then
                const ConnectionId id = world.Pick(input.Byte());
                const uint8_t choice = input.Byte();
                const int number = choice % 8;
                const char letter = input.Byte() % 4 ? '3' : '2';
                const QByteArray body = input.Run();
                world.Bytes(id, vek::BuildFrame(letter, number,
                                                choice & 0x80 ? vek::CompressPiece(body) : body));
                break;
            }
            case 5:  // a viewer's acknowledgement
                world.Bytes(world.Pick(input.Byte()), "K");
                break;
            case 6:  // the peer goes
                world.Disconnect(world.Pick(input.Byte()));
                break;
            case 7:  // the closes the engine asked for complete
                for (auto& [id, connection] : io.connections) {
                    if (connection.closeRequested && connection.open) world.Disconnect(id);
                }
                break;
            case 8:  // a pump pass, a second after the last
                if (io.sendDemoDataRunning) {
                    io.now += io.pumpInterval;
                    engine.Pump();
                }
                break;
            case 9:  // the authentication timer
                if (io.passwordTimeOutRunning) {
                    io.now += io.passwordTimeOutInterval;
                    engine.OnPasswordTimer();
                }
                break;
            case 10:  // time passes, up to about half an hour
                io.now += uint32_t(input.Word()) * 32;
                break;
            case 11:  // the clock wraps
                io.now = 0xFFFFFFFFu - input.Byte();
                break;
        }
        world.Check();
    }
    return 0;
}
