/*
 * Tests TFolderSelectForm inside the test process, using one QApplication shared by the whole
 * executable. The fixture swaps the dialog's message box for a hook that records each box, so
 * error paths run without anything appearing on screen. Each test builds folders in a temporary
 * directory and sets RequiredFile and SelectedFolder before showing or executing the form. Modal
 * tests queue their clicks and keys to run once exec() is up, then check three things: the dialog
 * result, SelectedFolder (a trailing separator after OK, the caller's value unchanged after
 * Cancel) and the recorded boxes.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <vector>

#include "folder_select/FolderSelect.h"
#include "tests/support/qt_application.h"
#include "tests/support/wait.h"

namespace {

using vek_test::WaitFor;

// One QApplication for the whole executable.
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(
    new vek_test::ApplicationEnvironment<QApplication>("folder_select_tests"));

// One recorded message box; dialogVisible notes whether the box's parent was on screen when it was
// asked for, so a test can tell that the error came over the open dialog.
struct ShownBox {
    QString caption;
    QString text;
    bool dialogVisible = false;
};

// Records every error box instead of showing it.
class FolderSelectTest : public ::testing::Test {
protected:
    // The error test expects the box caption to equal this application name.
    void SetUp() override {
        QApplication::setApplicationName("VekCam");
        ASSERT_TRUE(dir_.isValid());
        // The hook captures this, and TearDown resets it to an empty function so no later code
        // calls into a fixture that no longer exists.
        TFolderSelectForm::SetMessageBoxHook(
            [this](QWidget* parent, const QString& caption, const QString& text) {
                // A null parent records dialogVisible as false.
                boxes_.push_back({caption, text, parent && parent->isVisible()});
            });
    }
    void TearDown() override { TFolderSelectForm::SetMessageBoxHook({}); }

    // A folder under the temporary one, created with the given files in it.
    QString MakeFolder(const QString& relative, const QStringList& files = {}) {
        // Built with forward slashes for mkpath, which also creates any missing intermediate
        // folders.
        const QString path = dir_.path() + "/" + relative;
        EXPECT_TRUE(QDir().mkpath(path));
        for (const QString& file : files) {
            QFile f(path + "/" + file);
            // Opening for writing creates an empty file; it closes when f leaves scope at the end
            // of the iteration.
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // Returned in native separators, the form that Selection() and SelectedFolder are compared
        // in.
        return QDir::toNativeSeparators(path);
    }

    // These lookups go by object name and return null when no such child exists; the layout test
    // asserts that all four are present.
    static QLabel* Caption(TFolderSelectForm& form) {
        return form.findChild<QLabel*>("FolderCaption");
    }
    static QTreeView* Tree(TFolderSelectForm& form) {
        return form.findChild<QTreeView*>("DirectoryTreeView");
    }
    static QPushButton* Button(TFolderSelectForm& form, const char* name) {
        return form.findChild<QPushButton*>(name);
    }

    // Runs the dialog modally; steps runs once the dialog is up.
    static int RunModal(TFolderSelectForm& form, std::function<void()> steps) {
        // A zero-delay shot with the form as context fires only after exec() has started its event
        // loop, so steps sees the dialog open; steps must end the dialog, or exec() never returns.
        QTimer::singleShot(0, &form, std::move(steps));
        return form.exec();
    }

    // sendEvent delivers both events straight to target, whatever has focus.
    static void SendKey(QWidget* target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }

    static QTreeView* Tree(TFolderSelectForm* form) { return Tree(*form); }

    // An invalid current index gives an invalid rectangle, so this is false until an item is
    // selected and its centre lies inside the viewport.
    static bool SelectionInView(QTreeView& tree) {
        const QRect item = tree.visualRect(tree.currentIndex());
        return item.isValid() && tree.viewport()->rect().contains(item.center());
    }

    // Every folder a test makes lives under this directory, which is removed along with the
    // fixture.
    QTemporaryDir dir_;
    std::vector<ShownBox> boxes_;
};

const QString sep = QDir::separator();

TEST_F(FolderSelectTest, LayoutCaptionAndControls) {
    TFolderSelectForm form;
    form.RequiredFile = "quake2.exe";
    form.SelectedFolder = MakeFolder("Quake2");
    ASSERT_TRUE(Caption(form) && Tree(form) && Button(form, "OKButton") &&
                Button(form, "CancelButton"));
    // Before show() the caption still holds its placeholder text; showing sets it to the folder.
    EXPECT_EQ(Caption(form)->text(), "FolderCaption");  // until the first change of selection
    form.show();

    EXPECT_EQ(form.windowTitle(),
              "Select Folder that contains quake2.exe or click cancel if you dont have it");
    EXPECT_EQ(form.size(), QSize(517, 361));
    EXPECT_TRUE(Caption(form)->font().bold());
    EXPECT_EQ(Caption(form)->text(), form.SelectedFolder);
    EXPECT_EQ(Tree(form)->indentation(), 19);
    EXPECT_EQ(Button(form, "OKButton")->text(), "&OK");
    EXPECT_EQ(Button(form, "CancelButton")->text(), "&Cancel");
    EXPECT_TRUE(Button(form, "OKButton")->isDefault());

    // Strips and margins: the tree keeps 10 pixels to the sides, the buttons
    // sit at the bottom right under it.
    const QRect tree = Tree(form)->geometry();
    // geometry() is relative to the tree's parent, so its origin is mapped into form coordinates
    // before the margins are measured.
    const QRect treeInForm(Tree(form)->mapTo(&form, QPoint(0, 0)), tree.size());
    EXPECT_EQ(treeInForm.left(), 10);
    // QRect::right() is left + width - 1, hence the extra 1 when measuring the right margin.
    EXPECT_EQ(form.width() - 1 - treeInForm.right(), 10);
    EXPECT_EQ(treeInForm.top(), 25 + 10);
    const QRect ok(Button(form, "OKButton")->mapTo(&form, QPoint(0, 0)),
                   Button(form, "OKButton")->size());
    const QRect cancel(Button(form, "CancelButton")->mapTo(&form, QPoint(0, 0)),
                       Button(form, "CancelButton")->size());
    EXPECT_GT(ok.top(), treeInForm.bottom());
    EXPECT_LT(ok.right(), cancel.left());
    EXPECT_GE(cancel.right(), form.width() - 20);
    EXPECT_GE(ok.top(), form.height() - 30);

    // Resizable: the tree takes the extra room.
    form.resize(700, 500);
    // Lets the layout apply the new size before the tree is measured.
    QApplication::processEvents();
    // For a 500-pixel-high form: 500 - 25 - 30 - 20 = 425 pixels of tree.
    EXPECT_EQ(Tree(form)->height(), 500 - 25 - 30 - 20);

    // Only when the variable names a file: restores the default size and waits until the selection
    // is visible, then saves a picture of the form.
    if (qEnvironmentVariableIsSet("VEK_FOLDER_SELECT_SCREENSHOT")) {
        form.resize(517, 361);
        QApplication::processEvents();
        EXPECT_TRUE(WaitFor([&] { return SelectionInView(*Tree(&form)); }));
        form.grab().save(qEnvironmentVariable("VEK_FOLDER_SELECT_SCREENSHOT"));
    }
}

// Folders a00 to a39, zero-padded so they sort in order, place a39 last among forty siblings.
TEST_F(FolderSelectTest, StartFolderIsExpandedToAndScrolledIntoView) {
    // Deep enough, and with enough siblings, that it starts out of view.
    for (int i = 0; i < 40; ++i) MakeFolder(QString("deep/a%1").arg(i, 2, 10, QChar('0')));
    const QString game = MakeFolder("deep/a39/b/Quake3", {"quake3.exe"});
    TFolderSelectForm form;
    form.RequiredFile = "quake3.exe";
    form.SelectedFolder = game;
    form.show();
    QTreeView* tree = Tree(form);
    EXPECT_EQ(form.Selection(), game);
    // Walks each ancestor of the selected index up to the invalid index above the top.
    for (QModelIndex parent = tree->currentIndex().parent(); parent.isValid();
         parent = parent.parent()) {
        EXPECT_TRUE(tree->isExpanded(parent)) << parent.data().toString().toStdString();
    }
    // The folders around it fill in from a background listing; it must be in
    // view once they have.
    EXPECT_TRUE(WaitFor([&] {
        auto* model = tree->model();
        // Quake3 → b → a39 → deep: three steps up reach the folder that should list all 40
        // siblings.
        const QModelIndex deep = tree->currentIndex().parent().parent().parent();
        return model->rowCount(deep) == 40 && SelectionInView(*tree);
    }));
}

// The candidate is the selection with a separator added unless it already ends in one; a root such
// as "/" stays as it is.
TEST_F(FolderSelectTest, CandidateGetsExactlyOneSeparator) {
    const QString root = QDir::toNativeSeparators(QDir::rootPath());
    const struct {
        QString selection, candidate;
    } cases[] = {
        {root, root},  // a root keeps its one separator
        {sep + "games" + sep + "Quake3", sep + "games" + sep + "Quake3" + sep},
        {sep + "games" + sep + "Quake3" + sep, sep + "games" + sep + "Quake3" + sep},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TFolderSelectForm::CandidateFolder(c.selection), c.candidate)
            << c.selection.toStdString();
    }
}

TEST_F(FolderSelectTest, OkWithFolderHoldingTheFileAccepts) {
    const QString game = MakeFolder("games/Quake3", {"quake3.exe"});
    // The start folder as the caller may hold it: with or without a trailing
    // separator, or in a non-clean form; the result always ends in one.
    for (const QString& start : {game, game + sep, game + sep + sep, game + sep + "." + sep}) {
        TFolderSelectForm form;
        form.RequiredFile = "quake3.exe";
        form.SelectedFolder = start;
        QString selection;
        // Selection is read inside steps, while the dialog is still open.
        const int result = RunModal(form, [&] {
            selection = form.Selection();
            Button(form, "OKButton")->click();
        });
        EXPECT_EQ(result, QDialog::Accepted) << start.toStdString();
        EXPECT_EQ(selection, game);
        EXPECT_EQ(form.SelectedFolder, game + sep);
        EXPECT_EQ(form.RequiredFile, "quake3.exe");
    }
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(FolderSelectTest, OkAtTheRootAddsNoSecondSeparator) {
    // Needs a file in the root; pick whichever the machine has.
    const QStringList files =
        QDir(QDir::rootPath()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // Hidden and System are included so that more root files qualify; with none at all, the test
    // is skipped.
    if (files.isEmpty()) GTEST_SKIP() << "no file in the root folder";
    TFolderSelectForm form;
    form.RequiredFile = files.first();
    form.SelectedFolder = QDir::rootPath();
    const int result = RunModal(form, [&] { Button(form, "OKButton")->click(); });
    EXPECT_EQ(result, QDialog::Accepted);
    // The root already ends in a separator, so accepting it leaves it unchanged.
    EXPECT_EQ(form.SelectedFolder, QDir::toNativeSeparators(QDir::rootPath()));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(FolderSelectTest, OkWithoutTheFileShowsErrorAndStaysOpenThenCancelKeepsEntry) {
    // NoGame holds the other game's file plus a subfolder named quake3.exe, so OK must fail here.
    const QString empty = MakeFolder("NoGame", {"quake2.exe"});  // the other game's program
    MakeFolder("NoGame/quake3.exe");                             // a folder is not the file
    const QString entry = empty + sep;
    TFolderSelectForm form;
    form.RequiredFile = "quake3.exe";
    form.SelectedFolder = entry;
    bool openAfterError = false;
    const int result = RunModal(form, [&] {
        Button(form, "OKButton")->click();
        Button(form, "OKButton")->click();  // another try fails the same way
        // A result of 0 means the dialog has not been accepted.
        openAfterError = form.isVisible() && form.result() == 0;
        Button(form, "CancelButton")->click();
    });
    EXPECT_TRUE(openAfterError);
    EXPECT_EQ(result, QDialog::Rejected);
    // Cancel leaves the caller's entry as it was, trailing separator included.
    EXPECT_EQ(form.SelectedFolder, entry);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].caption, "VekCam");
    EXPECT_EQ(boxes_[0].text,
              "Cannot find quake3.exe in that directory, please select another directory");
    EXPECT_TRUE(boxes_[0].dialogVisible);
}

TEST_F(FolderSelectTest, ChangingTheSelectionUpdatesCaptionAndResult) {
    const QString first = MakeFolder("a/First");
    const QString second = MakeFolder("b/Second", {"quake3.exe"});
    TFolderSelectForm form;
    form.RequiredFile = "quake3.exe";
    form.SelectedFolder = first;
    QString captionAfterChange;
    const int result = RunModal(form, [&] {
        Button(form, "OKButton")->click();  // First lacks the file
        // The user picks another folder in the tree.
        auto* model = qobject_cast<QFileSystemModel*>(Tree(form)->model());
        ASSERT_NE(model, nullptr);
        Tree(form)->setCurrentIndex(model->index(QDir::fromNativeSeparators(second)));
        // Read right after setCurrentIndex: the caption follows the change without waiting for
        // further events.
        captionAfterChange = Caption(form)->text();
        Button(form, "OKButton")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(captionAfterChange, second);
    EXPECT_EQ(form.SelectedFolder, second + sep);
    // Only the first OK, on First, produced a box.
    EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(FolderSelectTest, MissingOrEmptyStartFolderOpensCleanly) {
    const QString file = MakeFolder("Quake3", {"quake3.exe"}) + sep + "quake3.exe";
    // An empty start, a path that does not exist and a path to a file rather than a folder all
    // fall back to the home folder.
    for (const QString& start : {QString(), dir_.path() + "/does/not/exist", file}) {
        TFolderSelectForm form;
        form.RequiredFile = "quake3.exe";
        form.SelectedFolder = start;
        bool opened = false;
        QString selection = "unset";
        QString caption;
        const int result = RunModal(form, [&] {
            opened = form.isVisible();
            selection = form.Selection();
            caption = Caption(form)->text();
            SendKey(Tree(form), Qt::Key_Escape);
        });
        EXPECT_TRUE(opened) << start.toStdString();
        // Nothing to select: the tree starts at the user's home folder, and
        // the strip shows its path.
        const QString home = QDir::toNativeSeparators(QDir::homePath());
        EXPECT_EQ(selection, home);
        EXPECT_EQ(caption, home);
        EXPECT_EQ(result, QDialog::Rejected);
        // Escape rejects the dialog, so the caller's value stays as it was, even the odd ones.
        EXPECT_EQ(form.SelectedFolder, start);
    }
    EXPECT_TRUE(boxes_.empty());
}

// Runs non-modally: after clearSelection, Selection() is empty, and OK must still show the error
// and keep the form open.
TEST_F(FolderSelectTest, NothingSelectedOkShowsTheError) {
    TFolderSelectForm form;
    form.RequiredFile = "quake3.exe";
    form.show();
    Tree(form)->selectionModel()->clearSelection();
    ASSERT_EQ(form.Selection(), "");
    Button(form, "OKButton")->click();
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text,
              "Cannot find quake3.exe in that directory, please select another directory");
}

TEST_F(FolderSelectTest, EnterMeansOkEscapeAndCloseMeanCancel) {
    const QString game = MakeFolder("Quake2", {"quake2.exe"});
    const struct {
        const char* what;
        std::function<void(TFolderSelectForm&)> act;
        int result;
    } cases[] = {
        {"Enter in the tree", [](TFolderSelectForm& f) { SendKey(Tree(f), Qt::Key_Return); },
         QDialog::Accepted},
        {"Escape", [](TFolderSelectForm& f) { SendKey(Tree(f), Qt::Key_Escape); },
         QDialog::Rejected},
        {"closing the window", [](TFolderSelectForm& f) { f.close(); }, QDialog::Rejected},
    };
    for (const auto& c : cases) {
        TFolderSelectForm form;
        form.RequiredFile = "quake2.exe";
        form.SelectedFolder = game;
        const int result = RunModal(form, [&] { c.act(form); });
        EXPECT_EQ(result, c.result) << c.what;
        // Only acceptance rewrites SelectedFolder, adding the separator.
        EXPECT_EQ(form.SelectedFolder, c.result == QDialog::Accepted ? game + sep : game) << c.what;
    }
}

TEST_F(FolderSelectTest, TreeListsFoldersOnlyWithoutHiddenOnes) {
    // Games holds a file, a visible folder and a dot-hidden folder; only Quake3 should be listed.
    const QString parent = MakeFolder("Games", {"readme.txt"});
    MakeFolder("Games/Quake3");
    MakeFolder("Games/.cache");
    TFolderSelectForm form;
    form.RequiredFile = "quake3.exe";
    form.SelectedFolder = parent;
    form.show();
    QTreeView* tree = Tree(form);
    const QModelIndex index = tree->currentIndex();
    ASSERT_TRUE(index.isValid());
    EXPECT_TRUE(tree->isExpanded(index.parent()));
    auto* model = tree->model();
    // Asks the model to list the children of the current folder.
    model->fetchMore(index);
    ASSERT_TRUE(WaitFor([&] { return model->rowCount(index) >= 1; }));
    // Give the background listing time to finish: wait until the row count
    // is stable over several event passes.
    QStringList names;
    // Ends only when two consecutive polls return the same non-empty list; the first poll compares
    // with an empty list and so always fails.
    ASSERT_TRUE(WaitFor([&] {
        QStringList now;
        for (int row = 0; row < model->rowCount(index); ++row) {
            now << model->index(row, 0, index).data().toString();
        }
        const bool same = now == names;
        names = now;
        return same && !now.isEmpty();
    }));
    EXPECT_EQ(names, QStringList{"Quake3"});
}

}  // namespace
