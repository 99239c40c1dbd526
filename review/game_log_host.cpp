#include "review/game_log_host.h"

#include <QDir>
#include <QProcess>
#include <stdexcept>

#include "common/paths.h"

namespace vek {

QString WithoutTrailingSeparator(const QString& folder) {
    QString result = QDir::toNativeSeparators(folder);
    const QChar native = QDir::separator();
    while (result.size() > 1 && result.endsWith(native) && !result.endsWith(QStringLiteral(":") + native)) {
        result.chop(1);
    }
    return result;
}

TDatabaseGameLogHost::TDatabaseGameLogHost(const QString& databasePath, const QString& gameFolder)
    : store_(OpenGameLog(databasePath)),
      starter_([](const QString& program, const QStringList& arguments, const QString& folder) {
          return QProcess::startDetached(program, arguments, folder);
      }) {
    MapTable = &store_->MapTable();
    EventTable = &store_->EventTable();
    PathTable = &store_->PathTable();
    SetGameFolder(gameFolder);
}

TDatabaseGameLogHost::~TDatabaseGameLogHost() = default;

QString TDatabaseGameLogHost::GameProgram() const { return JoinPath({GameFolder, QStringLiteral("\\quake3.exe")}); }

void TDatabaseGameLogHost::PlayDemo(const QString& name) {
    const QString program = GameProgram();
    const QStringList arguments{QStringLiteral("+demo"), name + QStringLiteral(".dm3")};
    if (!starter_ || !starter_(program, arguments, GameFolder)) {
        throw std::runtime_error(QStringLiteral("Cannot start %1").arg(program).toStdString());
    }
}

}  // namespace vek
