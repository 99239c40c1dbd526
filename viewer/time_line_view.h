#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "viewer/spectator_time_line.h"

namespace vek {

// The spectator's time line: a bar for the match from its first snapshot to
// the newest the viewer holds (its right end is the live edge), a mark for
// every frag, and the point the game shows. Hovering a mark names the frag;
// a click asks to move the game to that point of the match.
class TimeLineView : public QWidget {
    Q_OBJECT
public:
    explicit TimeLineView(QWidget* parent = nullptr);

    // What to show: the match's length, its frags and the point shown (none
    // while no game runs), all in ms of match time.
    void Show(int64_t lengthMs, std::vector<FragMark> frags, std::optional<int64_t> shownMs);
    int64_t LengthMs() const { return lengthMs_; }
    const std::vector<FragMark>& Frags() const { return frags_; }
    std::optional<int64_t> ShownMs() const { return shownMs_; }
    // The match time at x, and the x of a match time (widget coordinates).
    int64_t TimeAt(int x) const;
    int XOf(int64_t ms) const;
    // The frag whose mark is at x (within a few pixels), or none.
    const FragMark* FragAt(int x) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The spectator clicked the time line at this match time.
    void moveRequested(int64_t matchMs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect Bar() const;

    int64_t lengthMs_ = 0;
    std::vector<FragMark> frags_;
    std::optional<int64_t> shownMs_;
};

}  // namespace vek
