// SPDX-License-Identifier: MIT
#include "app/memo_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <algorithm>

namespace {

// Presents a text display to screen readers and turns a change of its lines into text events. The
// factory, once registered, wraps a widget that also implements ShownLines in an accessible
// object, which asks for the lines in view at each query and keeps no copy of them. Separately,
// two lists of lines are compared and their difference is sent as at most one removal followed by
// at most one insertion. Queries and events both join lines with LF, so their offsets count the
// same characters.
QString joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n'));
}

// Reported as a read-only text area, the role that screen readers read out like a log view's
// (Qt gives a read-only QPlainTextEdit the same one), not as a label that they skip over.
class MemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    MemoAccessible(QWidget* view, const ShownLines& lines)
        : QAccessibleWidget(view, QAccessible::EditableText), m_lines(lines)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast must name the interface: the object has two bases at different addresses, and a
        // void pointer keeps no type by which the caller could correct it.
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
        // A negative end means the end of the text. With 10 characters, offsets 8 and 50 give the
        // last two; offsets 4 and 2 give an empty string, because the end is clamped to no less
        // than the start.
        const auto end = endOffset < 0 ? all.size() : std::clamp<qsizetype>(endOffset, start, all.size());
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(content().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // Whatever offset is asked for, the whole text is reported as one run without formatting.
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    QString content() const { return joined(m_lines.linesInView()); }

    const ShownLines& m_lines;
};

QAccessibleInterface* memoFactory(const QString& className, QObject* object)
{
    // Null declines the object. The widget check is also what makes the static_cast to QWidget
    // below valid.
    if (className != QLatin1String("MemoView") || !object || !object->isWidgetType())
        return nullptr;
    if (const auto* lines = dynamic_cast<const ShownLines*>(object))
        return new MemoAccessible(static_cast<QWidget*>(object), *lines);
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

std::vector<TextChange> lineChanges(const QStringList& before, const QStringList& after)
{
    // The most lines that scrolled out at the top: what stays must be the start of `after`.
    qsizetype gone = 0;
    // Finds the smallest shift at which the rest of `before` begins `after`. From a, b, c to b, c,
    // d, a shift of 0 fails at a against b, and 1 matches b, c. The size test must come first,
    // since std::equal would otherwise read past a shorter `after`. Without any overlap the loop
    // ends at before.size(), and all the old text is replaced.
    while (gone < before.size() && !(before.size() - gone <= after.size() &&
                                     std::equal(before.begin() + gone, before.end(), after.begin())))
        ++gone;
    const qsizetype kept = before.size() - gone;
    std::vector<TextChange> changes;
    if (gone > 0) {
        QString removed = joined(before.mid(0, gone));
        if (kept > 0)
            removed += QLatin1Char('\n');
        changes.push_back({TextChange::Removed, 0, removed});
    }
    // The position counts in the text left after the removal, so the removal must be sent first.
    // From a, b, c to b, c, d, "a" and its LF go at 0, leaving b, LF, c; then LF and "d" are
    // inserted at 3.
    if (after.size() > kept) {
        const QString rest = joined(after.mid(kept));
        if (kept == 0)
            changes.push_back({TextChange::Inserted, 0, rest});
        else
            changes.push_back({TextChange::Inserted, static_cast<int>(joined(after.mid(0, kept)).size()),
                               QLatin1Char('\n') + rest});
    }
    return changes;
}

void announceLineChange(QObject* view, const QStringList& before, const QStringList& after)
{
    if (!QAccessible::isActive())
        return;
    for (const TextChange& change : lineChanges(before, after)) {
        if (change.kind == TextChange::Removed) {
            QAccessibleTextRemoveEvent event(view, change.position, change.text);
            QAccessible::updateAccessibility(&event);
        } else {
            QAccessibleTextInsertEvent event(view, change.position, change.text);
            QAccessible::updateAccessibility(&event);
        }
    }
}
