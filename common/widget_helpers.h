#pragma once

#include <QLineEdit>
#include <QString>

class QComboBox;

// Small window pieces that the programs share, so their windows look and
// behave alike.
namespace vek {

// Password fields show one "*" for each character typed, in every program.
void MaskPassword(QLineEdit* edit);

// The owner a dialog can be centred on: the window when it is shown,
// otherwise none, so that the dialog is centred on the screen (a dialog of a
// window that is not shown yet would sit in the screen's top-left corner).
QWidget* DialogOwner(QWidget* owner);

// The Yes/No confirmation box, with the program's title as caption; true
// for Yes. Centred on the owner, or on the screen while the owner is not
// shown.
bool AskYesNo(QWidget* owner, const QString& question);

// A drop-down list whose list opens below it with about rows items visible
// and a scroll bar, instead of a menu as high as the screen.
void LimitPopupRows(QComboBox* combo, int rows);

// A read-only folder field: a path too long for the field shows its end
// ("...\games\quake3\") rather than its start, and hovering shows the whole
// path (above the field's own hint, when it has one). text() is always the
// whole path.
class PathEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit PathEdit(QWidget* parent = nullptr);

    // The text as drawn: the whole path, or its end after an ellipsis.
    QString ShownText() const;
    // What hovering shows.
    QString HoverText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    int TextWidth() const;
};

}  // namespace vek
