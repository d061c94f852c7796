// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Accessibility.h"

#include "archive/Catalogue.h"

#include "ui/MainWindow.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QTreeView>

namespace snimkovna {

namespace {

// Qt's own combo box object answers its value when asked for its name on
// Linux, so a screen reader meets two combo boxes both called "Plocha".
// This one is named for its side and keeps the value as the value.
class AccessibleFolderCombo : public QAccessibleWidget {
public:
    explicit AccessibleFolderCombo(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    // Only the value is answered here. The name falls through to QAccessibleWidget, which returns
    // the accessible name that describe() has set on the widget, so both folder boxes depend on
    // describeForScreenReaders() for their names.
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return combo()->currentText();
        return QAccessibleWidget::text(kind);
    }

    // Expanded and collapsed are always opposites, read from the list's visibility at the moment
    // of asking; no copy is kept that could go stale.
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

    // The numbering must agree with childCount() and indexOfChild(): 0 is the list, 1 the text
    // field. A combo box that is not editable has no line edit, so index 1 then gives null, just
    // like an index out of range.
    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(combo()->view());
        if (index == 1 && combo()->lineEdit())
            return QAccessible::queryAccessibleInterface(combo()->lineEdit());
        return nullptr;
    }

    // The reverse of child(). Children are compared by the widget behind them, not by interface
    // pointer, and anything that is neither the list nor the field gives -1.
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

    // Both actions toggle the list: either one opens it when hidden and closes it when shown. They
    // return before the base class is asked; other names, such as the base's own actions from
    // actionNames(), go on to it.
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
    // The cast is unchecked. It holds because accessibleFor() creates this object only for a
    // FolderComboBox.
    QComboBox* combo() const { return static_cast<QComboBox*>(object()); }
};

// A status box: text to read, select and copy, never to change. Qt's line
// edit object calls every line edit editable, read-only or not.
class AccessibleStatusBox : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleStatusBox(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    // Qt finds the text interface through this call, not through a C++ cast. Without the override
    // the inherited text methods would never be reached, and a screen reader could not read by
    // character or selection.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // This overload answers for the whole control; text(int, int) further down belongs to the text
    // interface and cuts out a range.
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

    // Offsets run from the start to one past the last selected character: four characters selected
    // from position 3 give 3 and 7. With no selection, or an index other than 0, both are 0.
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index == 0 && edit()->hasSelectedText()) {
            *start = edit()->selectionStart();
            *end = *start + edit()->selectionLength();
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    // A line edit holds a single selection, so adding one replaces whatever was selected before.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { edit()->deselect(); }
    // QLineEdit wants a start and a length, the accessibility interface gives a start and an end:
    // 3 and 7 become start 3, length 4. The selection's index is ignored, as there is only one.
    void setSelection(int, int start, int end) override { edit()->setSelection(start, end - start); }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    // The end is exclusive here too: text(3, 7) takes four characters from position 3.
    QString text(int start, int end) const override { return edit()->text().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(edit()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    // The point arrives in screen coordinates, while QLineEdit counts from its own corner, hence
    // the mapping first.
    int offsetAtPoint(const QPoint& point) const override
    {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    // A line edit scrolls to keep its cursor in view, so moving the cursor to the end of the range
    // brings that end into sight.
    void scrollToSubstring(int, int end) override { edit()->setCursorPosition(end); }
    // The whole text is reported as one run, from 0 to its length, with no attributes, whatever
    // offset was asked about.
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(object()); }
};

// A notice or the error display: an alert. Its text is its label's, which
// a screen reader reads out when the alert shows; the same text as the
// alert's description as well would be read out a second time.
class AccessibleAlert : public QAccessibleWidget {
public:
    explicit AccessibleAlert(QWidget* box) : QAccessibleWidget(box, QAccessible::AlertMessage) {}
};

// The main window, busy while a move runs: a screen reader then knows that
// the window is working, not hung, and waits for its progress bar.
class AccessibleMainWindow : public QAccessibleWidget {
public:
    explicit AccessibleMainWindow(MainWindow* window) : QAccessibleWidget(window, QAccessible::Window) {}

    // The window itself holds the busy flag; it is read anew for every query.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = static_cast<const MainWindow*>(widget())->busy();
        return state;
    }
};

constexpr char kSpokenValue[] = "snimkovnaSpokenValue";
constexpr char kPacedValue[] = "snimkovnaPacedValue";
constexpr char kAnnouncementName[] = "progressAnnouncement";

// The run's progress bar: its value the count of pictures done, and as its
// text what the bar says in words, the count and the time left or that a
// disk does not answer, where Qt's own object gives only the number.
class AccessibleRunProgress : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleRunProgress(QProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    // As with the status box, Qt asks here for the value interface; without this the numeric
    // methods below would not be found.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value) {
            const QString spoken = bar()->property(kSpokenValue).toString();
            return spoken.isEmpty() ? bar()->text() : spoken;
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

    QVariant currentValue() const override { return bar()->value(); }
    // Left empty on purpose: assistive tools may try to set a value, but progress only follows the
    // run.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    QProgressBar* bar() const { return static_cast<QProgressBar*>(object()); }
};

// How far the run has got, said in words: a notification that a screen
// reader reads out as it shows, for one that does not read a bar's text.
class AccessibleProgressAnnouncement : public QAccessibleWidget {
public:
    explicit AccessibleProgressAnnouncement(QWidget* announcement)
        : QAccessibleWidget(announcement, QAccessible::Notification)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return widget()->property(kSpokenValue).toString();
        return QAccessibleWidget::text(kind);
    }
};

// Qt's news of an accessible change goes to the platform unless a handler
// takes it; this one holds back the values of paced bars and passes the
// rest on as Qt would.
QAccessible::UpdateHandler previousUpdateHandler = nullptr;
bool announcing = false;

void passOn(QAccessibleEvent* event);

void filterUpdates(QAccessibleEvent* event)
{
    if (!announcing && event->object()) {
        if (event->type() == QAccessible::ValueChanged && event->object()->property(kPacedValue).toBool())
            return;
        // The announcement is shown with its bar; it is read out only when
        // there is something to say.
        const bool showing = event->type() == QAccessible::ObjectShow || event->type() == QAccessible::ObjectHide;
        if (showing && event->object()->objectName() == QLatin1String(kAnnouncementName))
            return;
    }
    passOn(event);
}

void passOn(QAccessibleEvent* event)
{
    if (previousUpdateHandler) {
        previousUpdateHandler(event);
        return;
    }
    // Without a handler Qt hands the event to the platform itself.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(filterUpdates);
}

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (widget->objectName() == QLatin1String(kAnnouncementName))
        return new AccessibleProgressAnnouncement(widget);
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

// The accessible object of a tree's entry: the tree's child whose row is
// the entry's place among the rows shown (below a header row, when the
// tree counts one).
QAccessibleInterface* entryObject(QTreeView& tree, const QModelIndex& entry)
{
    QAccessibleInterface* treeObject = QAccessible::queryAccessibleInterface(&tree);
    if (!treeObject || !entry.isValid())
        return nullptr;
    int row = 0;
    for (QModelIndex above = tree.indexAbove(entry); above.isValid(); above = tree.indexAbove(above))
        ++row;
    for (const int child : {row + 1, row}) {
        QAccessibleInterface* candidate = child < treeObject->childCount() ? treeObject->child(child) : nullptr;
        QAccessibleTableCellInterface* cell = candidate ? candidate->tableCellInterface() : nullptr;
        if (cell && cell->rowIndex() == row && candidate->role() == QAccessible::TreeItem)
            return candidate;
    }
    return nullptr;
}

// Qt tells the AT-SPI registry of a changed description without the new
// text, which Orca then cannot read out, and not at all of an expanded or
// collapsed entry. Such events are sent here, as Qt sends its own: on Qt's
// connection to the accessibility bus, from the object's own path.
void sendAtSpiEvent(QAccessibleInterface* object, const char* signal, const QString& kind, int detail,
                    const QVariant& data)
{
    QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected() || !object)
        return;
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(object));
    QDBusMessage message =
        QDBusMessage::createSignal(path, QStringLiteral("org.a11y.atspi.Event.Object"), QString::fromLatin1(signal));
    QDBusArgument application;
    application.beginStructure();
    application << bus.baseService() << QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"));
    application.endStructure();
    message << kind << detail << 0 << QVariant::fromValue(QDBusVariant(data)) << QVariant::fromValue(application);
    bus.send(message);
}

// An empty description leaves an earlier one in place rather than clearing it.
void describe(QWidget* control, const QString& name, const QString& description = {})
{
    control->setAccessibleName(name);
    if (!description.isEmpty())
        control->setAccessibleDescription(description);
}

}  // namespace

void installAccessibleInterfaces()
{
    // The static's initialiser runs on the first call only, so the factory is registered once even
    // though both the Application constructor and describeForScreenReaders() call this.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    (void)installed;
}

void pacedForScreenReaders(QProgressBar& bar)
{
    static const bool installed = [] {
        previousUpdateHandler = QAccessible::installUpdateHandler(filterUpdates);
        return true;
    }();
    (void)installed;
    bar.setProperty(kPacedValue, true);
    auto* announcement = new QWidget(&bar);
    announcement->setObjectName(QLatin1String(kAnnouncementName));
    announcement->setGeometry(0, 0, 0, 0);
}

void setSpokenValue(QProgressBar& bar, const QString& text)
{
    bar.setProperty(kSpokenValue, text);
}

void announceProgress(QProgressBar& bar)
{
    if (!QAccessible::isActive() || !bar.isVisible() || bar.property(kSpokenValue).toString().isEmpty())
        return;
    if (auto* announcement = bar.findChild<QWidget*>(QLatin1String(kAnnouncementName))) {
        // What is said stays as it was when it was due, however soon the
        // bar moves on or is taken down: a screen reader asks for it later.
        announcement->setProperty(kSpokenValue, bar.property(kSpokenValue));
        const QScopedValueRollback<bool> telling(announcing, true);
        QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

void tellScreenReader(QTreeView& tree, const QModelIndex& entry, EntryNews news)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* object = entryObject(tree, entry);
    if (!object)
        return;
    switch (news) {
    case EntryNews::Focus: {
        QAccessibleEvent event(object, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
        break;
    }
    case EntryNews::Expansion:
        sendAtSpiEvent(object, "StateChanged", QStringLiteral("expanded"), tree.isExpanded(entry) ? 1 : 0, 0);
        break;
    case EntryNews::ReadingState:
        sendAtSpiEvent(object, "PropertyChange", QStringLiteral("accessible-description"), 0,
                       object->text(QAccessible::Description));
        break;
    }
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
             QString::fromUtf8(_("Before a picture is deleted from the card, it is read from the card once more; "
                                 "a picture that reads differently stays on the card. This is slower.")));
    describe(form.butterfly(), QString::fromUtf8(_("Butterfly")));
    describe(form.runProgressBar(), QString::fromUtf8(_("Move progress")),
             QString::fromUtf8(_("How many pictures have been moved and roughly how much time is left.")));
    describe(form.stopButton(), QString::fromUtf8(stopCaption()),
             QString::fromUtf8(_("Stops the move: the picture being moved stays intact on the card.")));
}

}  // namespace snimkovna
