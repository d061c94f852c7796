// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Accessibility.h"

#include "archive/Catalogue.h"

#include "ui/MainWindow.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>

namespace snimkovna {

namespace {

// Qt's own combo box object answers its value when asked for its name on
// Linux, so a screen reader meets two combo boxes both called "Plocha".
// This one is named for its side and keeps the value as the value.
class AccessibleFolderCombo : public QAccessibleWidget {
public:
    explicit AccessibleFolderCombo(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return combo()->currentText();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = combo()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    // The list that drops down, then the text field, as Qt's own has them.
    int childCount() const override { return combo()->lineEdit() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(combo()->view());
        if (index == 1 && combo()->lineEdit())
            return QAccessible::queryAccessibleInterface(combo()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        if (child->object() == combo()->view())
            return 0;
        if (combo()->lineEdit() && child->object() == combo()->lineEdit())
            return 1;
        return -1;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction()) {
            if (combo()->view()->isVisible())
                combo()->hidePopup();
            else
                combo()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(object()); }
};

// A status box: text to read, select and copy, never to change. Qt's line
// edit object calls every line edit editable, read-only or not.
class AccessibleStatusBox : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleStatusBox(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return edit()->text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.editable = false;
        state.selectableText = true;
        return state;
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index == 0 && edit()->hasSelectedText()) {
            *start = edit()->selectionStart();
            *end = *start + edit()->selectionLength();
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { edit()->deselect(); }
    void setSelection(int, int start, int end) override { edit()->setSelection(start, end - start); }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override { return edit()->text().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(edit()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint& point) const override
    {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int, int end) override { edit()->setCursorPosition(end); }
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(object()); }
};

// A notice or the error display: an alert, whose description is its text,
// so that a screen reader reads the text and not just the title and "OK".
class AccessibleAlert : public QAccessibleWidget {
public:
    explicit AccessibleAlert(QWidget* box) : QAccessibleWidget(box, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Description) {
            if (auto* message = qobject_cast<QMessageBox*>(widget()))
                return message->text();
            if (auto* label = widget()->findChild<QLabel*>(QStringLiteral("noticeText")))
                return label->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

// The main window, busy while a move runs: a screen reader then knows that
// the window is working, not hung, and waits for its progress bar.
class AccessibleMainWindow : public QAccessibleWidget {
public:
    explicit AccessibleMainWindow(MainWindow* window) : QAccessibleWidget(window, QAccessible::Window) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = static_cast<const MainWindow*>(widget())->busy();
        return state;
    }
};

// The run's progress bar: its value the count of pictures done, and as its
// text what the bar shows, the count or that a disk does not answer, where
// Qt's own object gives only the number.
class AccessibleRunProgress : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleRunProgress(QProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return bar()->text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    QProgressBar* bar() const { return static_cast<QProgressBar*>(object()); }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("QProgressBar"))
        return new AccessibleRunProgress(static_cast<QProgressBar*>(widget));
    if (className == QLatin1String(MainWindow::staticMetaObject.className()))
        return new AccessibleMainWindow(static_cast<MainWindow*>(widget));
    if (className == QLatin1String(FolderComboBox::staticMetaObject.className()))
        return new AccessibleFolderCombo(static_cast<QComboBox*>(widget));
    if (className == QLatin1String(StatusLine::staticMetaObject.className()))
        return new AccessibleStatusBox(static_cast<QLineEdit*>(widget));
    if (className == QLatin1String(PictureWidget::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    if (className == QLatin1String("QMessageBox")
        || (className == QLatin1String("QDialog") && widget->objectName() == QLatin1String("notice")))
        return new AccessibleAlert(widget);
    return nullptr;
}

void describe(QWidget* control, const QString& name, const QString& description = {})
{
    control->setAccessibleName(name);
    if (!description.isEmpty())
        control->setAccessibleDescription(description);
}

}  // namespace

void installAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    (void)installed;
}

void describeForScreenReaders(MainWindow& form)
{
    installAccessibleInterfaces();
    const QString camera = QString::fromUtf8(_("Camera folder"));
    const QString archive = QString::fromUtf8(_("Archive disk folder"));
    // The frames' captions are the design's, a misspelling included; a
    // screen reader reads them as the labels of the pickers inside.
    describe(form.sourceFrame(), camera);
    describe(form.archiveFrame(), archive);
    describe(form.sourceTree(), camera, QString::fromUtf8(_("Folder tree: choose the folder the pictures are moved from.")));
    describe(form.archiveTree(), archive,
             QString::fromUtf8(_("Folder tree: choose the folder the pictures are sorted into by date.")));
    describe(form.sourceComboBox(), camera, QString::fromUtf8(_("Path of the chosen camera folder; another can be picked from the list.")));
    describe(form.archiveComboBox(), archive,
             QString::fromUtf8(_("Path of the chosen archive disk folder; another can be picked from the list.")));
    for (FolderComboBox* combo : {form.sourceComboBox(), form.archiveComboBox()}) {
        if (QLineEdit* field = combo->lineEdit())
            describe(field, combo->accessibleName());
    }
    describe(form.sourceStatus(), QString::fromUtf8(_("Camera folder status")),
             QString::fromUtf8(_("Read-only: what is happening to the pictures in the camera folder.")));
    describe(form.archiveStatus(), QString::fromUtf8(_("Archive disk status")),
             QString::fromUtf8(_("Read-only: what is happening to the pictures on the archive disk.")));
    describe(form.moveButton(), QString::fromUtf8(_("Move")),
             QString::fromUtf8(
                 _("Moves the JPG pictures from the camera folder to the archive disk, sorted into folders by date.")));
    describe(form.routeCheckButton(), form.routeCheckButton()->text(),
             QString::fromUtf8(_("Shows which folder the pictures will be moved from and which folder they will be moved to.")));
    describe(form.verifyCardBox(), form.verifyCardBox()->text(),
             QString::fromUtf8(_("Before a picture is deleted from the card, it is read off the card once more; "
                                 "a picture that reads differently stays on the card. Slower.")));
    describe(form.butterfly(), QString::fromUtf8(_("Butterfly")));
    describe(form.runProgressBar(), QString::fromUtf8(_("Move progress")),
             QString::fromUtf8(_("How many pictures have been moved and roughly how much time is left.")));
    describe(form.stopButton(), QString::fromUtf8(stopCaption()),
             QString::fromUtf8(_("Stops the move: the picture being moved stays intact on the card.")));
}

}  // namespace snimkovna
