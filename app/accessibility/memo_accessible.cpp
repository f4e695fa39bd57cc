// SPDX-License-Identifier: MIT
#include "app/accessibility/memo_accessible.h"

#include "app/accessibility/line_changes.h"
#include "app/accessibility/memo_announcer.h"
#include "app/memo_view.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPointer>

#include <algorithm>

namespace {

// Reported as a read-only text area, the role that screen readers read out like a log view's
// (Qt gives a read-only QPlainTextEdit the same one), not as a label that they skip over.
class MemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit MemoAccessible(MemoView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        // The widget is disabled only to draw in the palette's grey; its text is no less current.
        s.disabled = false;
        return s;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return content();
        return QAccessibleWidget::text(kind);
    }

    // Nothing can be selected and there is no caret: the display takes no input.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}

    QString text(int startOffset, int endOffset) const override
    {
        const QString all = content();
        const auto start = std::clamp<qsizetype>(startOffset, 0, all.size());
        const auto end = endOffset < 0 ? all.size() : std::clamp<qsizetype>(endOffset, start, all.size());
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(content().size()); }
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // The spoken notification of new lines, once there is one.
    int childCount() const override { return notice() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && notice() ? QAccessible::queryAccessibleInterface(notice()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && notice() && child->object() == notice() ? 0 : -1;
    }

private:
    const MemoView* view() const { return static_cast<const MemoView*>(object()); }
    // Made only while assistive technology listens.
    MemoAnnouncer* notice() const
    {
        return view()->findChild<MemoAnnouncer*>(QString(), Qt::FindDirectChildrenOnly);
    }
    QString content() const { return joined(view()->linesInView()); }
};

// In screen coordinates, as the interface promises. A character of a row scrolled out above the
// view lies one row above it; the LF between two lines sits, zero wide, at the end of its row.
QRect MemoAccessible::characterRect(int offset) const
{
    if (offset < 0 || offset >= characterCount())
        return {};
    const QFontMetricsF metrics(view()->font());
    QRect local(MemoView::kLeftMargin, -MemoView::kRowHeight, 0, MemoView::kRowHeight);
    for (const MemoView::TextRow& row : view()->textRowsInView()) {
        const qsizetype at = offset - row.offset;
        if (at < 0 || at > row.text.size())
            continue;
        const bool inRow = at < row.text.size();
        // Rounded edges, so that neighbours meet and a LF stays zero wide.
        const qreal left = MemoView::kLeftMargin + metrics.horizontalAdvance(row.text.left(at));
        const qreal right = left + (inRow ? metrics.horizontalAdvance(row.text.at(at)) : 0);
        local = QRect(qRound(left), row.y, qRound(right) - qRound(left), MemoView::kRowHeight);
        if (inRow) // a row's end is a LF's place only when no row starts there
            break;
    }
    return {view()->mapToGlobal(local.topLeft()), local.size()};
}

int MemoAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = view()->mapFromGlobal(point);
    const QFontMetricsF metrics(view()->font());
    for (const MemoView::TextRow& row : view()->textRowsInView()) {
        if (local.y() < row.y || local.y() >= row.y + MemoView::kRowHeight)
            continue;
        qreal x = MemoView::kLeftMargin;
        for (qsizetype i = 0; i < row.text.size(); ++i) {
            x += metrics.horizontalAdvance(row.text.at(i));
            if (local.x() < x)
                return static_cast<int>(row.offset + i);
        }
        return -1;
    }
    return -1;
}

// The notification that speaks new lines: a screen reader reads its name when it shows. It has
// no place on screen, so that reviewing the window does not come upon it.
class NoticeAccessible : public QAccessibleObject
{
public:
    explicit NoticeAccessible(MemoAnnouncer* speech) : QAccessibleObject(speech) {}

    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(object()->parent());
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = true;
        s.readOnly = true;
        return s;
    }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? static_cast<const MemoAnnouncer*>(object())->text() : QString();
    }
};

// A push button that a display labels, and describes by its lines in view: where a
// screen reader tells the user where they are (Orca's "where am I" on the focused close button),
// they are read. Orca 43 reads a label's text, Orca 48 its name (the display's name) and then the
// description; a reader leaves out a description that its label already said.
class LabelledButtonAccessible : public QAccessibleWidget
{
public:
    LabelledButtonAccessible(QAbstractButton* button, MemoView* label)
        : QAccessibleWidget(button, QAccessible::Button), m_label(label)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Description && m_label)
            return joined(m_label->linesInView());
        return QAccessibleWidget::text(kind);
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        auto found = QAccessibleWidget::relations(match);
        if ((match & QAccessible::Label) && m_label)
            found.append({QAccessible::queryAccessibleInterface(m_label.data()), QAccessible::Label});
        return found;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action == pressAction())
            static_cast<QAbstractButton*>(widget())->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QPointer<MemoView> m_label;
};

QAccessibleInterface* memoFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("MemoView") && object && object->isWidgetType())
        return new MemoAccessible(static_cast<MemoView*>(object));
    if (className == QLatin1String("MemoAnnouncer") && object)
        return new NoticeAccessible(static_cast<MemoAnnouncer*>(object));
    return nullptr;
}

} // namespace

void installMemoAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(memoFactory);
        return true;
    }();
    (void)installed;
}

void labelButtonBy(QAbstractButton& button, MemoView& display)
{
    // Qt made and kept the button's interface as it built the button, before anyone could say what
    // labels it: that one goes, and this one takes its place.
    if (QAccessibleInterface* built = QAccessible::queryAccessibleInterface(&button))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(built));
    QAccessible::registerAccessibleInterface(new LabelledButtonAccessible(&button, &display));
}
