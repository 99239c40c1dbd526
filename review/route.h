#pragma once

// The Game Review window: the list of logged games, and for the selected game
// its scoreboard, frag chart, route map and event list.

#include <QStringList>
#include <QWidget>
#include <memory>

#include "review/game_log_host.h"
#include "review/game_review.h"

class QFrame;
class QLabel;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTreeWidget;
class RouteSource;
class TRouteMapPage;
class QChart;
class QChartView;

class TRouteForm : public QWidget {
    Q_OBJECT
public:
    // host may be nullptr (the window is then created hidden and stays empty
    // until SetHost gives it one).
    explicit TRouteForm(TGameLogHost* host = nullptr, QWidget* parent = nullptr);
    ~TRouteForm() override;

    void SetHost(TGameLogHost* host);
    TGameLogHost* Host() const { return host_; }

    // The game of the selected row and its demo name.
    int32_t CurrentGameID = 0;
    QString DemoName;

    // Handlers. FormShow and GameListBoxClick show an escaping error in the
    // standard error box; the *Routine forms raise it instead.
    void FormShow();
    void GameListBoxClick();
    void DemoPlayButtonClick();
    // Builds the game list, newest first, and selects row 0.
    void BuildGameList();
    // The selection routine for the selected row of GameListBox.
    void SelectionRoutine();

    // Selects row of GameListBox exactly as a click does (errors raised).
    void SelectRow(int row);
    int GameCount() const;

    // The scoring state of the selected game.
    const vek::TGameScore& Score() const { return review_.Score; }
    // Column texts of a list box's rows.
    static std::vector<QStringList> Rows(const QTreeWidget* list);

    QLabel* GameTypeLabel() const { return gameTypeLabel_; }
    QLabel* RedScoreLabel() const { return redScoreLabel_; }
    QLabel* BlueScoreLabel() const { return blueScoreLabel_; }
    QTreeWidget* ScoreBoardListBox() const { return scoreBoard_; }
    QTreeWidget* EventListBox() const { return eventList_; }
    QTreeWidget* GameListBox() const { return gameList_; }
    QChart* FragChart() const { return chart_; }
    TRouteMapPage* RoutePage() const { return routePage_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class HostRouteSource;
    void FormCreate();
    void FillEventRows();
    static QList<class QTreeWidgetItem*> ListRows(const std::vector<QStringList>& texts);
    void ShowChart();
    void ShowRouteErrorOnce();
    int SelectedRow() const;

    TGameLogHost* host_ = nullptr;
    // The rules: list, selection, scoring; this window shows what it works out.
    vek::GameReview review_;

    QFrame* panel1_ = nullptr;
    QLabel* gameTypeLabel_ = nullptr;
    QFrame* teamScoresPanel_ = nullptr;
    QLabel* redScoreLabel_ = nullptr;
    QLabel* blueScoreLabel_ = nullptr;
    QTreeWidget* gameList_ = nullptr;
    QSplitter* splitter1_ = nullptr;
    QTabWidget* pageControl_ = nullptr;
    QWidget* tabSheet2_ = nullptr;
    QWidget* tabSheet3_ = nullptr;
    QWidget* tabSheet1_ = nullptr;
    QWidget* tabSheet4_ = nullptr;
    QFrame* panel3_ = nullptr;
    QPushButton* demoPlayButton_ = nullptr;
    QTreeWidget* scoreBoard_ = nullptr;
    QChartView* chartView_ = nullptr;
    QChart* chart_ = nullptr;
    QTreeWidget* eventList_ = nullptr;
    TRouteMapPage* routePage_ = nullptr;
    std::unique_ptr<class HostRouteSource> routeSource_;
    bool routeErrorShown_ = false;
    bool selecting_ = false;
};
