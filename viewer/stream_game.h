#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "common/game_choice.h"
#include "stream_core/game_letter.h"

namespace vek {

// What the viewer derives from the stream's game letter and the game chosen
// for it: the program, the demo file and its folders, the game's launch
// arguments, the threshold in bytes and the waiting text. Set only by
// Derive.
class StreamGame {
public:
    // The values for letter; played: the game chosen for it (asked only for
    // the two known games). For another letter only the program and the
    // extension are derived, from the letter itself; the rest stays.
    template <typename FindGame>
    void Derive(GameLetter letter, const FindGame& played) {
        DeriveFromLetter(letter);
        if (letter.IsKnownGame()) DeriveFromGame(letter, played(letter.Byte()));
    }

    const QString& Program() const { return program_; }
    const QString& DemoExtension() const { return demoExtension_; }
    int32_t BufferThreshold() const { return bufferThreshold_; }
    const QString& WaitingText() const { return waitingText_; }
    const QString& GameDir() const { return gameDir_; }
    const QString& DemosFolder() const { return demosFolder_; }
    const QString& DemoFilePath() const { return demoFilePath_; }
    const QString& LaunchParameters() const { return launchParameters_; }
    const QStringList& LaunchArguments() const { return launchArguments_; }
    const ResolvedGame& Played() const { return played_; }

private:
    void DeriveFromLetter(GameLetter letter);
    void DeriveFromGame(GameLetter letter, const ResolvedGame& played);

    QString program_;
    QString demoExtension_;
    int32_t bufferThreshold_ = 0;
    QString waitingText_;
    QString gameDir_;
    QString demosFolder_;
    QString demoFilePath_;
    QString launchParameters_;
    QStringList launchArguments_;
    ResolvedGame played_;
};

}  // namespace vek
