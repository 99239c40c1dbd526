#include "folder_select/FolderSelect.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 517;
constexpr int kHeight = 361;
constexpr int kCaptionStripHeight = 25;
constexpr int kButtonStripHeight = 30;
constexpr int kTreeMargin = 10;
constexpr int kTreeIndent = 19;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

TFolderSelectForm::MessageBoxHook& Hook() {
    static TFolderSelectForm::MessageBoxHook hook;
    return hook;
}

// The model's own form of a folder path ("/" separators, no trailing one
// except on a root), for comparing with what the model reports.
QString ModelPath(const QString& path) {
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

}  // namespace

TFolderSelectForm::TFolderSelectForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FolderSelectForm"));
    resize(kWidth, kHeight);
    setSizeGripEnabled(true);

    // Top strip: the path of the selected folder, in bold.
    auto* captionStrip = new QWidget(this);
    captionStrip->setFixedHeight(kCaptionStripHeight);
    auto* captionLayout = new QHBoxLayout(captionStrip);
    captionLayout->setContentsMargins(kTreeMargin, 0, kTreeMargin, 0);
    FolderCaption = new QLabel(QStringLiteral("FolderCaption"), captionStrip);
    FolderCaption->setObjectName(QStringLiteral("FolderCaption"));
    QFont bold = FolderCaption->font();
    bold.setBold(true);
    FolderCaption->setFont(bold);
    // A long path is cut off at the edge instead of widening the dialog.
    FolderCaption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FolderCaption->setTextFormat(Qt::PlainText);
    captionLayout->addWidget(FolderCaption);

    // Middle: the tree of the computer's folders (folders only, hidden ones
    // left out), starting at the file system's root (the drives on Windows).
    FolderModel = new QFileSystemModel(this);
    FolderModel->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    FolderModel->setReadOnly(true);
#ifdef Q_OS_WIN
    FolderModel->setRootPath(QString());
#else
    FolderModel->setRootPath(QDir::rootPath());
#endif

    auto* treeArea = new QWidget(this);
    auto* treeLayout = new QVBoxLayout(treeArea);
    treeLayout->setContentsMargins(kTreeMargin, kTreeMargin, kTreeMargin, kTreeMargin);
    DirectoryTreeView = new QTreeView(treeArea);
    DirectoryTreeView->setObjectName(QStringLiteral("DirectoryTreeView"));
    DirectoryTreeView->setModel(FolderModel);
    for (int column = 1; column < FolderModel->columnCount(); ++column) {
        DirectoryTreeView->hideColumn(column);
    }
    DirectoryTreeView->header()->hide();
    DirectoryTreeView->setIndentation(kTreeIndent);
    DirectoryTreeView->setUniformRowHeights(true);
    DirectoryTreeView->setSortingEnabled(true);
    DirectoryTreeView->sortByColumn(0, Qt::AscendingOrder);
    DirectoryTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    DirectoryTreeView->setSelectionBehavior(QAbstractItemView::SelectRows);
    DirectoryTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeLayout->addWidget(DirectoryTreeView);

    // Bottom strip: OK and Cancel at the right.
    auto* buttonStrip = new QWidget(this);
    buttonStrip->setFixedHeight(kButtonStripHeight);
    auto* buttonLayout = new QHBoxLayout(buttonStrip);
    buttonLayout->setContentsMargins(kTreeMargin, 0, kTreeMargin,
                                     kButtonStripHeight - kButtonHeight);
    buttonLayout->addStretch(1);
    OKButton = new QPushButton(QStringLiteral("&OK"), buttonStrip);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setFixedSize(kButtonWidth, kButtonHeight);
    OKButton->setDefault(true);  // Enter anywhere in the dialog means OK
    CancelButton = new QPushButton(QStringLiteral("&Cancel"), buttonStrip);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setFixedSize(kButtonWidth, kButtonHeight);
    buttonLayout->addWidget(OKButton);
    buttonLayout->addWidget(CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(captionStrip);
    layout->addWidget(treeArea, 1);
    layout->addWidget(buttonStrip);

    setTabOrder(DirectoryTreeView, OKButton);
    setTabOrder(OKButton, CancelButton);
    DirectoryTreeView->setFocus();

    connect(DirectoryTreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFolderSelectForm::DirectoryTreeViewChange);
    KeepInViewTimer = new QTimer(this);
    KeepInViewTimer->setSingleShot(true);
    KeepInViewTimer->setInterval(0);
    connect(KeepInViewTimer, &QTimer::timeout, this, &TFolderSelectForm::KeepSelectionInView);
    connect(FolderModel, &QFileSystemModel::directoryLoaded, this,
            &TFolderSelectForm::ScheduleKeepInView);
    connect(FolderModel, &QAbstractItemModel::rowsInserted, this,
            &TFolderSelectForm::ScheduleKeepInView);
    connect(FolderModel, &QAbstractItemModel::layoutChanged, this,
            &TFolderSelectForm::ScheduleKeepInView);
    for (QObject* watched : std::initializer_list<QObject*>{
             DirectoryTreeView, DirectoryTreeView->viewport(),
             DirectoryTreeView->verticalScrollBar(), DirectoryTreeView->horizontalScrollBar()}) {
        watched->installEventFilter(this);
    }
    connect(OKButton, &QPushButton::clicked, this, &TFolderSelectForm::OKButtonClick);
    // Cancel, Escape and closing the window all end with the cancel result.
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

QString TFolderSelectForm::Selection() const {
    const QModelIndexList rows = DirectoryTreeView->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) return {};
    return QDir::toNativeSeparators(FolderModel->filePath(rows.first()));
}

bool TFolderSelectForm::SetSelection(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    if (!info.isDir()) return false;
    const QString target = ModelPath(info.absoluteFilePath());
    const QModelIndex index = FolderModel->index(target);
    if (!index.isValid()) return false;

    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        DirectoryTreeView->expand(parent);
    }
    DirectoryTreeView->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    DirectoryTreeView->scrollTo(index, QAbstractItemView::PositionAtCenter);
    PendingScrollPath = target;
    return true;
}

QString TFolderSelectForm::CandidateFolder(const QString& selection) {
    const QChar separator = QDir::separator();
    return selection.endsWith(separator) ? selection : selection + separator;
}

void TFolderSelectForm::SetMessageBoxHook(MessageBoxHook hook) {
    Hook() = std::move(hook);
}

void TFolderSelectForm::ShowError(QWidget* parent, const QString& text) {
    const QString caption = QCoreApplication::applicationName();
    if (Hook()) {
        Hook()(parent, caption, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

void TFolderSelectForm::FolderSelectFormShow() {
    // No required file: any folder will do (a game whose program is not kept
    // in its game folder).
    setWindowTitle(RequiredFile.isEmpty()
                       ? QStringLiteral("Select the game folder or click cancel")
                       : QStringLiteral("Select Folder that contains ") + RequiredFile +
                             QStringLiteral(" or click cancel if you dont have it"));
    // A start folder that is empty, missing or not in the tree is no error:
    // the tree then starts at the user's home folder.
    if (!SetSelection(SelectedFolder)) SetSelection(QDir::homePath());
}

void TFolderSelectForm::DirectoryTreeViewChange() {
    FolderCaption->setText(Selection());
}

void TFolderSelectForm::OKButtonClick() {
    const QString selection = Selection();
    // With nothing selected there is no folder to accept.
    const QString candidate = selection.isEmpty() ? QString() : CandidateFolder(selection);
    if (candidate.isEmpty() && RequiredFile.isEmpty()) return;  // nothing selected yet
    if (!RequiredFile.isEmpty() &&
        (candidate.isEmpty() || !QFileInfo(candidate + RequiredFile).isFile())) {
        ShowError(this, QStringLiteral("Cannot find ") + RequiredFile +
                            QStringLiteral(" in that directory, please select another directory"));
        return;  // the dialog stays open for another choice
    }
    SelectedFolder = candidate;
    accept();
}

void TFolderSelectForm::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        CentreOnScreen();
        FolderSelectFormShow();
    }
    QDialog::showEvent(event);
}

void TFolderSelectForm::CentreOnScreen() {
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void TFolderSelectForm::ScheduleKeepInView() {
    if (!PendingScrollPath.isEmpty()) KeepInViewTimer->start();
}

void TFolderSelectForm::KeepSelectionInView() {
    // The tree lists and sorts each folder in the background, which moves the
    // rows around the selection; bring it back into view after each batch.
    if (PendingScrollPath.isEmpty()) return;
    if (ModelPath(Selection()) != PendingScrollPath) {
        PendingScrollPath.clear();
        return;
    }
    DirectoryTreeView->scrollTo(DirectoryTreeView->currentIndex(),
                                QAbstractItemView::PositionAtCenter);
}

bool TFolderSelectForm::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::KeyPress:
            // The user has taken over the tree: stop moving it for them.
            PendingScrollPath.clear();
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}
