#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include "common/default_ports.h"
#include "relay_process.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

// VekRelay --headless on its default HTTP port, which another program may
// hold. This is the one test that uses the default port: ctest runs it under
// a lock of its own (no other test starts a relay without --http-port), and
// it copes with the port being held by something else on the machine.
namespace {

TEST(RelayDefaultHttpPort, ATakenDefaultPortLeavesHttpOffUntilItIsFree) {
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The relay listens on 127.0.0.1: a listener there takes its port. When
    // this cannot listen, another program holds the port, which is taken all
    // the same.
    QTcpServer holder;
    const bool held = holder.listen(QHostAddress::LocalHost, vek::kDefaultHttpPort);

    RelayProcess relay(dir.filePath("VekComm.ini"));
    relay.defaultHttpPort = true;
    relay.Start();
    ASSERT_NE(relay.senderPort, 0);
    EXPECT_EQ(relay.httpPort, 0);  // "HTTP port off" while the port is taken
    const QString off =
        QStringLiteral("HTTP OFF : cannot listen on HTTP port %1: ").arg(vek::kDefaultHttpPort);
    ASSERT_TRUE(WaitFor([&] { return !relay.LogTexts().filter(off).isEmpty(); }))
        << relay.Output().toStdString();
    EXPECT_TRUE(relay.LogTexts().filter(off).first().endsWith("(trying again every 5 s)"))
        << relay.Output().toStdString();

    // The sender and viewer ports serve as ever.
    Peer viewer;
    ASSERT_TRUE(viewer.Connect(relay.viewerPort));
    EXPECT_EQ(viewer.Take(1), "3");
    Peer sender;
    ASSERT_TRUE(sender.Connect(relay.senderPort));
    sender.Write("halvik");
    ASSERT_EQ(sender.Take(3), "OK3");
    QFile demo(qEnvironmentVariable("VEK_DEMOS") + "/duel.dm3");
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    const QByteArray frame = vek::BuildFrame('3', 0, vek::CompressPiece(demo.read(4000)));
    sender.Write(frame);
    ASSERT_EQ(sender.Take(3), "ACK");
    EXPECT_EQ(viewer.TakeFrame(), frame);

    if (!held) {
        GTEST_SKIP() << "another program holds port " << vek::kDefaultHttpPort
                     << ": HTTP coming on once it is free is not tried here";
    }
    // Once the port is free the relay takes it within its retry interval.
    holder.close();
    const QString on =
        QStringLiteral("HTTP ON : listening on HTTP port %1").arg(vek::kDefaultHttpPort);
    ASSERT_TRUE(relay.WaitForLog(on)) << relay.Output().toStdString();
    const HttpReply reply = HttpGet(vek::kDefaultHttpPort, "/stream.json");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(reply.body).object().value("frames").toInt(), 1)
        << reply.body.constData();
    EXPECT_EQ(relay.LogTexts().filter("HTTP OFF").size(), 1) << relay.Output().toStdString();
    EXPECT_EQ(relay.Stop(), 0);
}

}  // namespace
