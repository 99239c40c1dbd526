#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <vector>

// Plain records of the game database, for writing one (tests, the sample
// database, tools).
namespace vek {

struct GameRecordData {
    QString MapName;
    QString PlayerName;
    QDate StartDate;
    QTime StartTime;
    qint32 GameType = 0;
};

struct EventRecordData {
    qint32 EventTime = 0;
    qint32 EventType = 0;
    QString Player1Name;
    QString Player2Name;
};

struct PathRecordData {
    qint32 RouteTime = 0;
    qint32 x = 0;
    qint32 y = 0;
    qint32 z = 0;
    qint32 view = 0;
};

// One logged game with its events and route.
struct LoggedGame {
    GameRecordData Game;
    std::vector<EventRecordData> Events;
    std::vector<PathRecordData> Path;
};

}  // namespace vek
