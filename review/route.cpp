#include "review/route.h"

#include <QChart>
#include <QChartView>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QPen>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/error_box.h"
#include "common/paths.h"
#include "common/program_icon.h"
#include "review/routemap.h"
#include "review/series_colour.h"

namespace {

struct Column {
    const char* title;
    int width;
    // The widest text the column usually holds: the design widths were made
    // for a smaller font, and a column is widened so that this text fits.
    const char* widest = nullptr;
    // The one column that takes the width the others leave (see ColumnFitter).
    bool flexible = false;
};

// Keeps a list's columns within its width: the flexible column takes what
// the other columns leave, down to a minimum, so the list needs no
// horizontal scroll bar at the window's size. Only a list made narrower than
// the other columns and that minimum scrolls.
class ColumnFitter : public QObject {
public:
    ColumnFitter(QTreeWidget* list, int column, int minimum)
        : QObject(list), list_(list), column_(column), minimum_(minimum) {
        list->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) Fit();
        return false;
    }

private:
    void Fit() {
        QHeaderView* header = list_->header();
        int others = 0;
        for (int i = 0; i < header->count(); ++i) {
            if (i != column_) others += header->sectionSize(i);
        }
        header->resizeSection(column_, std::max(minimum_, list_->viewport()->width() - others));
    }

    QTreeWidget* list_;
    int column_;
    int minimum_;
};

QTreeWidget* MakeListBox(QWidget* parent, const char* name, const std::vector<Column>& columns) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QStringList titles;
    for (const Column& column : columns) titles << QString::fromLatin1(column.title);
    list->setHeaderLabels(titles);
    const QFontMetrics metrics(list->font());
    for (int i = 0; i < int(columns.size()); ++i) {
        const Column& column = columns[size_t(i)];
        int width = column.width;
        if (column.widest != nullptr) {
            width =
                std::max(width, metrics.horizontalAdvance(QString::fromLatin1(column.widest)) + 12);
        }
        list->header()->resizeSection(i, width);
        if (column.flexible) new ColumnFitter(list, i, std::min(width, 80));
    }
    list->header()->setStretchLastSection(false);
    return list;
}

}  // namespace

// The route page's view of the selected game: the current game record and the
// ranged path and event tables of the host. A paint must not raise, so a
// failure here ends the walk and is kept for the window to report.
class HostRouteSource : public RouteSource {
public:
    explicit HostRouteSource(TRouteForm* form) : form_(form) {}

    QString MapName() const override {
        QString value;
        Guard([&] { value = Tables().MapName(); });
        return value;
    }
    QString PlayerName() const override {
        QString value;
        Guard([&] { value = Tables().PlayerName(); });
        return value;
    }
    void ForEachPath(const std::function<void(const RoutePoint&)>& visit) override {
        Guard([&] { Tables().ForEachPath(visit); });
    }
    void ForEachEvent(const std::function<void(const RouteEventRecord&)>& visit) override {
        Guard([&] { Tables().ForEachEvent(visit); });
    }

    // The first failure since the last call, if any.
    QString TakeError() {
        QString error = error_;
        error_.clear();
        return error;
    }
    bool HasError() const { return !error_.isEmpty(); }

    // While set (the selection's frame step), a failure is raised at once, so
    // the step stops where it failed: the paint box is neither resized nor
    // repainted. Otherwise (a paint) it is kept and shown once afterwards.
    bool RaiseErrors = false;

private:
    // The host's tables as the engine reads them.
    vek::DataSetRouteSource Tables() const {
        TGameLogHost* host = form_->Host();
        if (host == nullptr) return vek::DataSetRouteSource(nullptr, nullptr, nullptr);
        return vek::DataSetRouteSource(host->MapTable, host->EventTable, host->PathTable);
    }

    void Guard(const std::function<void()>& work) const {
        try {
            work();
        } catch (const std::exception& error) {
            if (RaiseErrors) throw;
            if (error_.isEmpty()) error_ = QString::fromUtf8(error.what());
            // Outside a selection (a repaint) the error is shown once, after
            // the paint; a selection reports it itself.
            QTimer::singleShot(0, form_, [form = form_] { form->ShowRouteErrorOnce(); });
        }
    }

    TRouteForm* form_;
    mutable QString error_;
};

TRouteForm::TRouteForm(TGameLogHost* host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName(QStringLiteral("RouteForm"));
    setWindowTitle(QStringLiteral("Game Review"));
    setWindowIcon(vek::MakeProgramIcon(vek::ProgramIcon::Review));
    resize(713, 464);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(713 / 2, 464 / 2));
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Top panel: game type on the left, team scores on the right.
    panel1_ = new QFrame(this);
    panel1_->setObjectName(QStringLiteral("Panel1"));
    panel1_->setFixedHeight(33);
    panel1_->setFrameShape(QFrame::StyledPanel);
    auto* top = new QHBoxLayout(panel1_);
    top->setContentsMargins(8, 0, 4, 0);
    gameTypeLabel_ = new QLabel(QStringLiteral("Unknown"), panel1_);
    gameTypeLabel_->setObjectName(QStringLiteral("GameTypeLabel"));
    top->addWidget(gameTypeLabel_);
    top->addStretch(1);
    teamScoresPanel_ = new QFrame(panel1_);
    teamScoresPanel_->setObjectName(QStringLiteral("TeamScoresPanel"));
    teamScoresPanel_->setFixedWidth(240);
    auto* scores = new QHBoxLayout(teamScoresPanel_);
    scores->setContentsMargins(4, 0, 4, 0);
    auto scoreLabel = [this](const char* name, const char* color) {
        auto* label = new QLabel(QStringLiteral("0000"), teamScoresPanel_);
        label->setObjectName(QString::fromLatin1(name));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(color)));
        return label;
    };
    redScoreLabel_ = scoreLabel("RedScoreLabel", "red");
    blueScoreLabel_ = scoreLabel("BlueScoreLabel", "blue");
    scores->addWidget(new QLabel(QStringLiteral("Red : "), teamScoresPanel_));
    scores->addWidget(redScoreLabel_, 1);
    scores->addSpacing(12);
    scores->addWidget(new QLabel(QStringLiteral("Blue :"), teamScoresPanel_));
    scores->addWidget(blueScoreLabel_, 1);
    top->addWidget(teamScoresPanel_);
    layout->addWidget(panel1_);

    // The game list, a splitter, and the pages.
    splitter1_ = new QSplitter(Qt::Horizontal, this);
    splitter1_->setObjectName(QStringLiteral("Splitter1"));
    gameList_ = MakeListBox(
        splitter1_, "GameListBox",
        {{"Date", 65, "0000/00/00"}, {"Time", 60, " 00:00:00"}, {"Map", 165, nullptr, true}});
    splitter1_->addWidget(gameList_);

    pageControl_ = new QTabWidget(splitter1_);
    pageControl_->setObjectName(QStringLiteral("PageControl"));
    splitter1_->addWidget(pageControl_);
    splitter1_->setStretchFactor(1, 1);
    const int listWidth = std::max(
        217, gameList_->header()->sectionSize(0) + gameList_->header()->sectionSize(1) + 92);
    splitter1_->setSizes({listWidth, 713 - listWidth});
    layout->addWidget(splitter1_, 1);

    tabSheet2_ = new QWidget(pageControl_);
    tabSheet2_->setObjectName(QStringLiteral("TabSheet2"));
    auto* scoresPage = new QVBoxLayout(tabSheet2_);
    scoresPage->setContentsMargins(0, 0, 0, 0);
    panel3_ = new QFrame(tabSheet2_);
    panel3_->setObjectName(QStringLiteral("Panel3"));
    auto* panel3Layout = new QHBoxLayout(panel3_);
    panel3Layout->setContentsMargins(4, 4, 4, 4);
    demoPlayButton_ = new QPushButton(QStringLiteral("Play Back Demo"), panel3_);
    demoPlayButton_->setObjectName(QStringLiteral("DemoPlayButton"));
    panel3Layout->addWidget(demoPlayButton_);
    panel3Layout->addStretch(1);
    panel3_->setMinimumHeight(demoPlayButton_->sizeHint().height() + 8);
    scoresPage->addWidget(panel3_);
    scoreBoard_ = MakeListBox(tabSheet2_, "ScoreBoardListBox",
                              {{"Player Name", 140, nullptr, true},
                               {"Team", 50},
                               {"Frags", 50},
                               {"Suicides", 63},
                               {"Deaths", 50},
                               {"Total", 50},
                               {"Efficiency", 61}});
    scoresPage->addWidget(scoreBoard_, 1);
    pageControl_->addTab(tabSheet2_, QStringLiteral("Scores"));

    tabSheet3_ = new QWidget(pageControl_);
    tabSheet3_->setObjectName(QStringLiteral("TabSheet3"));
    auto* chartPage = new QVBoxLayout(tabSheet3_);
    chartPage->setContentsMargins(0, 0, 0, 0);
    chart_ = new QChart();
    chart_->setObjectName(QStringLiteral("FragChartModel"));
    chart_->setTitle(QStringLiteral("Frags/Time\n"));
    chart_->setBackgroundBrush(Qt::white);
    chart_->setPlotAreaBackgroundVisible(false);  // white back wall, clear style
    // The page is small: the chart uses all of it.
    chart_->setMargins(QMargins(4, 4, 4, 4));
    chart_->setBackgroundRoundness(0);
    chart_->layout()->setContentsMargins(0, 0, 0, 0);
    auto* bottomAxis = new QValueAxis(chart_);
    bottomAxis->setObjectName(QStringLiteral("BottomAxis"));
    bottomAxis->setTitleText(QStringLiteral("Seconds"));
    bottomAxis->setLabelFormat(QStringLiteral("%d"));
    auto* leftAxis = new QValueAxis(chart_);
    leftAxis->setObjectName(QStringLiteral("LeftAxis"));
    leftAxis->setTitleText(QStringLiteral("Frags"));
    leftAxis->setLabelFormat(QStringLiteral("%d"));
    chart_->addAxis(bottomAxis, Qt::AlignBottom);
    chart_->addAxis(leftAxis, Qt::AlignLeft);
    chartView_ = new QChartView(chart_, tabSheet3_);
    chartView_->setObjectName(QStringLiteral("FragChart"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartPage->addWidget(chartView_);
    pageControl_->addTab(tabSheet3_, QStringLiteral("Frag Chart"));

    tabSheet1_ = new QWidget(pageControl_);
    tabSheet1_->setObjectName(QStringLiteral("TabSheet1"));
    auto* routeLayout = new QVBoxLayout(tabSheet1_);
    routeLayout->setContentsMargins(0, 0, 0, 0);
    routePage_ = new TRouteMapPage(tabSheet1_);
    routeLayout->addWidget(routePage_);
    pageControl_->addTab(tabSheet1_, QStringLiteral("Route"));

    tabSheet4_ = new QWidget(pageControl_);
    tabSheet4_->setObjectName(QStringLiteral("TabSheet4"));
    auto* eventsPage = new QVBoxLayout(tabSheet4_);
    eventsPage->setContentsMargins(0, 0, 0, 0);
    eventList_ = MakeListBox(tabSheet4_, "EventListBox",
                             {{"Type", 120, "Assist for Returning Flag"},
                              {"Time", 50},
                              {"Player One", 116},
                              {"Player Two", 116}});
    eventsPage->addWidget(eventList_);
    pageControl_->addTab(tabSheet4_, QStringLiteral("Events"));

    routeSource_ = std::make_unique<HostRouteSource>(this);

    connect(gameList_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!selecting_) GameListBoxClick();
    });
    connect(demoPlayButton_, &QPushButton::clicked, this, [this] { DemoPlayButtonClick(); });

    FormCreate();
    SetHost(host);
}

TRouteForm::~TRouteForm() {
    // The page reads through the source while it lives; detach it first.
    if (routePage_ != nullptr) routePage_->SetSource(nullptr);
}

void TRouteForm::FormCreate() {
    // Qt paints every widget through a back buffer already, so the "Route"
    // page repaints a large paint box without flicker; say so explicitly.
    tabSheet1_->setAttribute(Qt::WA_PaintOnScreen, false);
}

void TRouteForm::SetHost(TGameLogHost* host) {
    host_ = host;
    routePage_->SetSource(host_ != nullptr ? routeSource_.get() : nullptr);
}

void TRouteForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

int TRouteForm::GameCount() const {
    return gameList_->topLevelItemCount();
}

int TRouteForm::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = gameList_->selectedItems();
    if (selected.isEmpty()) return -1;
    return gameList_->indexOfTopLevelItem(selected.first());
}

std::vector<QStringList> TRouteForm::Rows(const QTreeWidget* list) {
    std::vector<QStringList> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        QStringList columns;
        for (int c = 0; c < list->columnCount(); ++c) columns << item->text(c);
        rows.push_back(columns);
    }
    return rows;
}

void TRouteForm::FormShow() {
    vek::ShowErrorsInBox(this, [this] { BuildGameList(); });
}

void TRouteForm::GameListBoxClick() {
    vek::ShowErrorsInBox(this, [this] { SelectionRoutine(); });
}

void TRouteForm::DemoPlayButtonClick() {
    vek::ShowErrorsInBox(this, [this] {
        if (host_ == nullptr) return;
        host_->DemoRequested = true;
        host_->PlayDemo(DemoName);
    });
}

void TRouteForm::BuildGameList() {
    pageControl_->setCurrentWidget(tabSheet2_);
    selecting_ = true;
    gameList_->clear();
    selecting_ = false;
    if (host_ == nullptr || host_->MapTable == nullptr) return;

    review_.SetTables(host_->MapTable, host_->EventTable, host_->PathTable);
    std::vector<QStringList> texts;
    try {
        review_.ReadGameList(texts);
    } catch (...) {
        // What was read before a failure stays listed.
        selecting_ = true;
        gameList_->addTopLevelItems(ListRows(texts));
        selecting_ = false;
        throw;
    }
    if (!texts.empty()) {
        selecting_ = true;
        gameList_->addTopLevelItems(ListRows(texts));
        gameList_->setCurrentItem(gameList_->topLevelItem(0));
        selecting_ = false;
        SelectionRoutine();
    }
}

QList<QTreeWidgetItem*> TRouteForm::ListRows(const std::vector<QStringList>& texts) {
    QList<QTreeWidgetItem*> rows;
    for (const QStringList& columns : texts) {
        auto* row = new QTreeWidgetItem(columns);
        row->setToolTip(2, columns.value(2));  // a long map name is cut in the list
        rows.append(row);
    }
    return rows;
}

void TRouteForm::SelectRow(int row) {
    vek::GameReview::CheckRow(row, gameList_->topLevelItemCount());
    selecting_ = true;
    gameList_->setCurrentItem(gameList_->topLevelItem(row));
    selecting_ = false;
    SelectionRoutine();
}

void TRouteForm::ShowChart() {
    // The series follow the players in scoreboard order; the chart is hidden
    // while they are exchanged and rebuilt.
    chartView_->setVisible(false);
    chart_->removeAllSeries();
    QValueAxis* bottom = chart_->findChild<QValueAxis*>(QStringLiteral("BottomAxis"));
    QValueAxis* left = chart_->findChild<QValueAxis*>(QStringLiteral("LeftAxis"));
    double minX = 0, maxX = 1, minY = 0, maxY = 1;
    bool first = true;
    int index = 0;
    for (const vek::FragChartModel::Series& model : review_.Score.Chart.SeriesList) {
        auto* series = new QLineSeries(chart_);
        series->setName(model.Title);
        // Every player a colour of their own, also in games of many players.
        QPen pen = series->pen();
        pen.setColor(vek::SeriesColour(index++));
        pen.setWidthF(2);
        series->setPen(pen);
        series->replace(model.Points);
        for (const QPointF& point : model.Points) {
            if (first) {
                minX = maxX = point.x();
                minY = maxY = point.y();
                first = false;
            }
            minX = std::min(minX, point.x());
            maxX = std::max(maxX, point.x());
            minY = std::min(minY, point.y());
            maxY = std::max(maxY, point.y());
        }
        chart_->addSeries(series);
        series->attachAxis(bottom);
        series->attachAxis(left);
    }
    if (maxY <= minY) maxY = minY + 1;
    // The time axis ends at the game's last second rounded up to a tick, not
    // at the next "nice" range, which can leave a third of the chart empty.
    const vek::TimeAxisScale time = vek::TimeAxis(minX, maxX);
    bottom->setTickType(QValueAxis::TicksDynamic);
    bottom->setTickAnchor(0);
    bottom->setTickInterval(time.Tick);
    bottom->setRange(time.Min, time.Max);
    left->setRange(minY, maxY);
    left->applyNiceNumbers();
    // Above the chart the legend has room for a few names; more players are
    // listed beside it, one a line, in a smaller type.
    const bool manyPlayers = review_.Score.Chart.SeriesList.size() > 6;
    chart_->legend()->setAlignment(manyPlayers ? Qt::AlignRight : Qt::AlignTop);
    QFont legendFont = chart_->font();
    if (manyPlayers) legendFont.setPointSizeF(legendFont.pointSizeF() * 0.8);
    chart_->legend()->setFont(legendFont);
    chartView_->setVisible(true);
}

void TRouteForm::FillEventRows() {
    QList<QTreeWidgetItem*> rows;
    for (const QStringList& columns : review_.EventRows) rows.append(new QTreeWidgetItem(columns));
    eventList_->addTopLevelItems(rows);
}

void TRouteForm::ShowRouteErrorOnce() {
    if (routeErrorShown_ || !routeSource_->HasError()) return;
    routeErrorShown_ = true;
    const QString error = routeSource_->TakeError();
    QTimer::singleShot(0, this, [this, error] { vek::ShowErrorBox(error, this); });
}

void TRouteForm::SelectionRoutine() {
    const int row = SelectedRow();
    if (row == -1 || host_ == nullptr || host_->MapTable == nullptr) return;
    if (host_->EventTable == nullptr || host_->PathTable == nullptr) return;
    review_.SetTables(host_->MapTable, host_->EventTable, host_->PathTable);

    // Steps 2 to 4: the game, its key ranges and demo name.
    {
        struct ShowGame {
            TRouteForm& form;
            ~ShowGame() {
                form.CurrentGameID = form.review_.CurrentGameID;
                form.DemoName = form.review_.DemoName;
            }
        } show{*this};
        review_.LocateGame(row);
    }
    // The play button only when the demo file is there; its panel goes with
    // it, so no empty strip is left above the scoreboard.
    const bool demoThere = QFileInfo(host_->DemoFile(DemoName)).isFile();
    demoPlayButton_->setVisible(demoThere);
    panel3_->setVisible(demoThere);
    // Step 5: the game type.
    review_.ReadGameType();
    gameTypeLabel_->setText(review_.GameTypeText);
    teamScoresPanel_->setVisible(review_.TeamScoresShown);

    // Steps 6 to 11: a fresh game state, then the scoring pass.
    chart_->removeAllSeries();
    eventList_->clear();
    routeErrorShown_ = false;
    routeSource_->TakeError();
    try {
        review_.ScoreGame();
    } catch (...) {
        // What was scored so far stays shown.
        FillEventRows();
        ShowChart();
        throw;
    }
    FillEventRows();
    redScoreLabel_->setText(review_.RedScoreText);
    blueScoreLabel_->setText(review_.BlueScoreText);
    ShowChart();
    scoreBoard_->clear();
    QList<QTreeWidgetItem*> rows;
    for (const QStringList& columns : review_.ScoreBoardRows())
        rows.append(new QTreeWidgetItem(columns));
    scoreBoard_->addTopLevelItems(rows);

    // Step 12: the route map's frame and size, then a repaint. A failure
    // stops the step (no resize, no repaint) and is reported by the caller;
    // the repaints that follow do not report it again.
    struct RaiseDuringFrameStep {
        HostRouteSource& source;
        explicit RaiseDuringFrameStep(HostRouteSource& s) : source(s) { source.RaiseErrors = true; }
        ~RaiseDuringFrameStep() { source.RaiseErrors = false; }
    } raise{*routeSource_};
    try {
        routePage_->FrameStep();
    } catch (...) {
        routeErrorShown_ = true;
        throw;
    }
}
