#include "camera/cam_options.h"

#include <QHostAddress>

#include "common/game_choice.h"

namespace vek {

QString CamUsage() {
    return QStringLiteral(
        "Usage: VekCam [--relay ADDRESS] [--sender-port N] [--game NAME [--game-program PATH]]\n"
        "       VekCam --headless --relay ADDRESS [--sender-port N] [--game NAME [--game-program "
        "PATH]]\n"
        "       VekCam --list-games | --version | --help\n"
        "\n"
        "Uploads the demo that Quake 2 or Quake 3 records to a VekRelay server.\n"
        "\n"
        "  --headless           run without a window: status lines and errors go to\n"
        "                       standard output, no dialog and no question is shown\n"
        "                       (default: the window)\n"
        "  --relay ADDRESS      the relay's numeric IPv4 address (headless: connects at\n"
        "                       start; with the window: fills in the address; default:\n"
        "                       none, the window's address field starts empty)\n"
        "  --sender-port N      the relay's sender port (default 38961)\n"
        "  --game NAME          the game recorded in this run, instead of the one chosen\n"
        "                       in the settings for its letter: quake2, yquake2, q2pro\n"
        "                       (Quake 2) or quake3, quake3-132, ioquake3, quake3e,\n"
        "                       openarena (Quake III) (default: the settings' choice)\n"
        "  --game-program PATH  that game's program, a path or a name on PATH (default:\n"
        "                       the program in the settings, else the game's own program\n"
        "                       in its game folder or on PATH)\n"
        "  --list-games         print the games and their facts, one tab-separated line\n"
        "                       each, and exit\n"
        "  --version            print the version and exit\n"
        "  --help               show this text and exit\n"
        "\n"
        "The relay password is taken from the environment variable VEKCAM_PASSWORD\n"
        "(empty when unset). Game folders and settings come from the settings store\n"
        "(VEKCOMM_SETTINGS names another settings file).\n"
        "\n"
        "Headless exit status: 0 the relay closed the connection, 1 the relay refused\n"
        "the password, 2 bad command line, 3 the connection failed, 4 the stream\n"
        "reached its limit of 1000 packets.\n");
}

CamOptions ParseCamOptions(const QStringList& arguments) {
    CamOptions options;
    bool relayGiven = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool hasValue = false;
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QLatin1String("--")) && equals > 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
            hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= arguments.size()) {
                options.Error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            value = arguments.at(++i);
            return true;
        };
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            options.Help = true;
        } else if (name == QLatin1String("--list-games") && !hasValue) {
            options.ListGames = true;
        } else if (name == QLatin1String("--game")) {
            if (!takeValue()) return options;
            if (value.isEmpty()) {
                options.Error = QStringLiteral("--game needs a game name");
                return options;
            }
            options.Game = value;
        } else if (name == QLatin1String("--game-program")) {
            if (!takeValue()) return options;
            options.GameProgram = value;
        } else if (name == QLatin1String("--headless") && !hasValue) {
            options.Headless = true;
        } else if (name == QLatin1String("--relay")) {
            if (!takeValue()) return options;
            options.Relay = value;
            relayGiven = true;
        } else if (name == QLatin1String("--sender-port")) {
            if (!takeValue()) return options;
            bool ok = false;
            const uint port = value.toUInt(&ok);
            if (!ok || port < 1 || port > 65535) {
                options.Error = QStringLiteral("--sender-port needs a port number from 1 to 65535");
                return options;
            }
            options.SenderPort = static_cast<quint16>(port);
        } else {
            options.Error = QStringLiteral("unknown option %1").arg(arguments.at(i));
            return options;
        }
    }
    if (options.Help) return options;
    if (const QString gameError = GameRun::CheckOptions(options.Game, options.GameProgram);
        !gameError.isEmpty()) {
        options.Error = gameError;
    } else if (options.ListGames) {
        return options;
    } else if (options.Headless && !relayGiven) {
        options.Error = QStringLiteral("--headless needs --relay ADDRESS");
    } else if (relayGiven) {
        QHostAddress address;
        if (!address.setAddress(options.Relay) ||
            address.protocol() != QAbstractSocket::IPv4Protocol) {
            options.Error =
                QStringLiteral("--relay needs a numeric IPv4 address such as 127.0.0.1, not \"%1\"")
                    .arg(options.Relay);
        }
    }
    return options;
}

}  // namespace vek
