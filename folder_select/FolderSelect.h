#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QFileSystemModel;
class QItemSelection;
class QLabel;
class QPushButton;
class QTimer;
class QTreeView;

// Modal dialog in which the user picks a folder that must contain a given
// file (the game's program file). The caller sets SelectedFolder and
// RequiredFile, runs exec(), and reads SelectedFolder when the result is
// QDialog::Accepted. After Cancel both fields are as the caller left them.
class TFolderSelectForm : public QDialog {
    Q_OBJECT
public:
    explicit TFolderSelectForm(QWidget* parent = nullptr);

    // In: the folder to select first (may be empty or not exist).
    // After OK: the chosen folder, ending in exactly one native separator.
    QString SelectedFolder;
    // The file name, without folder, that the chosen folder must contain;
    // empty: any folder is accepted.
    QString RequiredFile;

    // Full native path of the folder selected in the tree, or an empty
    // string when nothing is selected.
    QString Selection() const;
    // Selects the folder with that path, expanding the tree to it and
    // scrolling it into view. Returns false (and changes nothing) when the
    // path is empty, missing, not a folder or not shown in the tree.
    bool SetSelection(const QString& path);

    // The folder OK tries: selection with a native separator appended unless
    // it already ends in one (a root such as "/" or "C:\" keeps its one).
    static QString CandidateFolder(const QString& selection);

    // The error box of OK. By default a modal message box (error icon, one
    // OK button); tests install a hook so nothing blocks. An empty function
    // restores the box.
    using MessageBoxHook =
        std::function<void(QWidget* parent, const QString& caption, const QString& text)>;
    static void SetMessageBoxHook(MessageBoxHook hook);

public slots:
    void FolderSelectFormShow();
    void DirectoryTreeViewChange();
    void OKButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CentreOnScreen();
    void ScheduleKeepInView();
    void KeepSelectionInView();
    static void ShowError(QWidget* parent, const QString& text);

    QLabel* FolderCaption;
    QTreeView* DirectoryTreeView;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QFileSystemModel* FolderModel;
    // Folder chosen at show time: kept in view while the tree fills in and
    // sorts its ancestors' contents in the background, until the user
    // selects, scrolls or types in the tree.
    QString PendingScrollPath;
    QTimer* KeepInViewTimer;
};
