#include "viewer/viewer_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

#include "common/engine_error.h"
#include "common/error_box.h"
#include "common/settings_store.h"
#include "common/tick_setting.h"
#include "viewer/http_frame_source.h"
#include "viewer/viewer_settings_store.h"

namespace vek {

ViewerClient::ViewerClient(SettingsStore& settings, QObject* parent, int tickMs)
    : QObject(parent),
      settings_(settings),
      socket_(new QTcpSocket(this)),
      writerTimer_(new QTimer(this)),
      engine_(std::make_unique<ViewerEngine>(static_cast<ViewerIo&>(*this),
                                             ChosenTickMs(tickMs, settings))),
      gameWatch_(new QTimer(this)) {
    gameWatch_->setInterval(kGameWatchMs);
    connect(gameWatch_, &QTimer::timeout, this, &ViewerClient::CheckGames);
    clock_.start();
    // A coarse timer may fire up to 5% early; the writer keeps whole ticks.
    writerTimer_->setObjectName(QStringLiteral("WriteStreamToFile"));
    writerTimer_->setTimerType(Qt::PreciseTimer);
    writerTimer_->setInterval(engine_->TickMs());
    connect(writerTimer_, &QTimer::timeout, this,
            [this] { Guard([this] { engine_->OnWriterTick(); }); });
    connect(socket_, &QTcpSocket::connected, this, &ViewerClient::OnConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &ViewerClient::OnReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &ViewerClient::OnDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &ViewerClient::OnSocketError);
}

ViewerClient::~ViewerClient() {
    // Window destruction closes a connected socket; nothing is reported any more.
    writerTimer_->stop();
    if (http_) http_->Stop();
    socket_->disconnect(this);
    socket_->abort();
}

bool ViewerClient::IsConnected() const {
    return http_ || socket_->state() == QAbstractSocket::ConnectedState;
}

void ViewerClient::Connect(const QString& host, uint16_t port) {
    if (socket_->state() != QAbstractSocket::UnconnectedState || http_) {
        throw IoError("A connection to the demo server is already being made");
    }
    if (host.trimmed().isEmpty()) throw IoError("No demo server address given");
    if (IsHttpRelayAddress(host)) {
        ConnectHttp(host);
        return;
    }
    attemptActive_ = true;
    wasConnected_ = false;
    lastSocketError_.clear();
    socket_->connectToHost(host.trimmed(), port);
}

void ViewerClient::ConnectHttp(const QString& address) {
    auto* source = new HttpFrameSource(address, this);  // throws for a bad address
    http_ = source;
    attemptActive_ = true;
    wasConnected_ = false;
    lastSocketError_.clear();
    connect(source, &HttpFrameSource::bytesArrived, this, [this](const QByteArray& bytes) {
        if (attemptActive_) Guard([this, &bytes] { engine_->OnRelayBytes(bytes); });
    });
    connect(source, &HttpFrameSource::reached, this, &ViewerClient::OnConnected);
    connect(source, &HttpFrameSource::trouble, this, [this](const QString& text) {
        lastSocketError_ = text;
        emit statusChanged(text.isEmpty() ? engine_->StatusText() : text);
    });
    source->Start();
}

void ViewerClient::Send(const QByteArray& bytes) {
    // Over HTTP the source fetches the next frame by itself: no "K".
    if (!http_) socket_->write(bytes);
}

void ViewerClient::Close() {
    if (http_) {
        // Possibly from inside the source's own signal: released later.
        http_->Stop();
        http_->deleteLater();
        http_.clear();
    }
    socket_->abort();
    EndAttempt();
}

void ViewerClient::StartWriterTimer(int intervalMs) {
    writerTimer_->start(intervalMs);
}

void ViewerClient::StopWriterTimer() {
    writerTimer_->stop();
}

void ViewerClient::StatusChanged(const QString& text) {
    emit statusChanged(text);
}

void ViewerClient::ProgressChanged(int position, int maximum) {
    emit progressChanged(position, maximum);
}

void ViewerClient::ShowError(const QString& text) {
    ShowErrorBox(text, errorParent_.data());
}

bool ViewerClient::StartProgram(const QString& program, const QStringList& arguments,
                                const QString& workingFolder, const QString& watchedDemo,
                                uint64_t gameId) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    // The game reads nothing of the viewer's standard input: a game with a
    // console on its terminal (OpenArena's) would otherwise take the
    // headless viewer's control lines ("move S", "live") for its own.
    process.setStandardInputFile(QProcess::nullDevice());
    if (watchedDemo.isEmpty()) return process.startDetached();
    WatchedGame game;
    game.id = gameId;
    game.demo = QFileInfo(watchedDemo).canonicalFilePath();
    if (!process.startDetached(&game.pid)) return false;
    games_.push_back(game);
    if (!gameWatch_->isActive()) gameWatch_->start();
    return true;
}

namespace {

// Whether a process started detached is still running (a zombie that nobody
// reaped counts as ended).
bool ProcessRunning(qint64 pid) {
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
#elif defined(Q_OS_UNIX)
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

// How far a process has read the file path (its offset in its open file), or
// -1 when it does not have the file open or that cannot be seen.
qint64 ReadPosition(qint64 pid, const QString& path) {
#ifdef Q_OS_LINUX
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList entries = QDir(fds).entryList(QDir::Files | QDir::System);
    for (const QString& fd : entries) {
        if (QFile::symLinkTarget(fds + QLatin1Char('/') + fd) != path) continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
        if (!info.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (line.startsWith("pos:")) return line.mid(4).trimmed().toLongLong();
        }
        return -1;
    }
    return -1;
#else
    Q_UNUSED(pid);
    Q_UNUSED(path);
    return -1;
#endif
}

}  // namespace

void ViewerClient::EndProgram(uint64_t gameId) {
    for (auto it = games_.begin(); it != games_.end(); ++it) {
        if (it->id != gameId) continue;
#ifdef Q_OS_UNIX
        // Asked to quit; a game still there a moment later (a software
        // renderer may hang in its shutdown) is ended for good.
        const qint64 pid = it->pid;
        if (pid > 0 && ProcessRunning(pid)) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            QTimer::singleShot(kEndGraceMs, this, [pid] {
                if (ProcessRunning(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
            });
        }
#endif
        games_.erase(it);
        return;
    }
}

void ViewerClient::CheckGames() {
    const qint64 now = clock_.elapsed();
    std::vector<std::pair<uint64_t, bool>> ended;
    for (auto it = games_.begin(); it != games_.end();) {
        if (ProcessRunning(it->pid)) {
            // A game that has read everything written so far, but for what
            // its file buffer holds, is about to reach its demo's end (it
            // reads in blocks and closes the file at the end, so the very
            // end is seldom seen; a game playing with a lead of some seconds
            // is seen further back).
            const qint64 position = ReadPosition(it->pid, it->demo);
            if (position >= 0 && position + kReadAheadBytes >= QFileInfo(it->demo).size()) {
                it->readToEnd = true;
                it->readToEndAt = now;
            }
            ++it;
            continue;
        }
        const bool atEnd = it->readToEnd && now - it->readToEndAt <= kEndOfDemoWindowMs;
        ended.emplace_back(it->id, atEnd);
        it = games_.erase(it);
    }
    if (games_.empty()) gameWatch_->stop();
    for (const auto& [id, atEnd] : ended) {
        Guard([this, id = id, atEnd = atEnd] { engine_->OnGameEnded(id, atEnd); });
    }
}

uint32_t ViewerClient::TickCount() const {
    return static_cast<uint32_t>(clock_.elapsed());
}

void ViewerClient::ConnectionFinished() {
    emit connectionFinished();
}

void ViewerClient::OpenDemoFile(const QString& path) {
    demoFile_.reset();
    {
        QFile create(path);
        if (!create.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw IoError(QStringLiteral("Cannot create file ") + path);
        }
    }
    // Reopened for appending, unbuffered, so the game reading the same file
    // sees each packet as soon as it is written.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        throw IoError(QStringLiteral("Cannot open file ") + path);
    }
    demoFile_ = std::move(file);
}

void ViewerClient::AppendToDemoFile(const QByteArray& bytes) {
    if (demoFile_) demoFile_->write(bytes);
}

void ViewerClient::CloseDemoFile() {
    if (!demoFile_) return;
    demoFile_->close();
    demoFile_.reset();
}

bool ViewerClient::IsFolder(const QString& path) const {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool ViewerClient::MakeFolders(const QString& folder) {
    return QDir().mkpath(folder);
}

QString ViewerClient::ExistingFile(const QString& path) const {
    if (path.isEmpty()) return QString();
    const QFileInfo info(path);
    return info.isFile() ? info.absoluteFilePath() : QString();
}

ResolvedGame ViewerClient::FindGame(char letter, const GameSettings& settings) const {
    return ResolveGame(letter, settings, run_);
}

ViewerSettings ViewerClient::StoredSettings() const {
    return ReadViewerSettings(settings_);
}

void ViewerClient::StoreSettings(const ViewerSettings& settings) {
    WriteViewerSettings(settings_, settings);
}

void ViewerClient::Guard(const std::function<void()>& handler) {
    ShowErrorsInBox(errorParent_.data(), handler);
}

void ViewerClient::OnConnected() {
    wasConnected_ = true;
    Guard([this] { engine_->OnConnected(); });
}

void ViewerClient::OnReadyRead() {
    if (!attemptActive_) return;
    const QByteArray bytes = socket_->readAll();
    Guard([this, &bytes] { engine_->OnRelayBytes(bytes); });
}

void ViewerClient::OnDisconnected() {
    // Bytes that arrived just before the close are still taken.
    if (attemptActive_ && socket_->bytesAvailable() > 0) OnReadyRead();
    EndAttempt();
}

void ViewerClient::OnSocketError() {
    lastSocketError_ = socket_->errorString();
    // A refused or unreachable relay ends the attempt here; a connection the
    // peer closed ends through disconnected.
    if (socket_->state() != QAbstractSocket::UnconnectedState) return;
    if (!wasConnected_ && socket_->error() == QAbstractSocket::HostNotFoundError) {
        // An address that cannot be resolved means the attempt never
        // started: the error is shown, and no connection ended, so the
        // clean-up does not run and the status panel keeps its text.
        attemptActive_ = false;
        Guard([this] { engine_->OnAddressNotFound(); });
        ShowError(lastSocketError_);
        emit connectionFinished();
        return;
    }
    EndAttempt();
}

void ViewerClient::EndAttempt() {
    if (!attemptActive_) return;
    attemptActive_ = false;
    Guard([this] { engine_->OnClosed(); });
}

}  // namespace vek
