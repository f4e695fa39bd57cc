// SPDX-License-Identifier: MIT
#include "app/test_probe.h"

#include "app/memo_observer.h"
#include "app/memo_view.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

namespace {

// Writes what the window shows into the folder named by the environment, or nothing when that is
// empty. The display's rows replace one file as a whole, while box events are appended line by
// line to another. The folder is read once, at first use, so a later change of the variable has no
// effect.
const QString& folder()
{
    static const QString path = qEnvironmentVariable("QZR_TEST_PROBE");
    return path;
}

void appendLine(const QString& name, const QString& line)
{
    QFile f(folder() + QLatin1Char('/') + name);
    if (f.open(QIODevice::Append))
        f.write((line + QLatin1Char('\n')).toUtf8());
}

QString escaped(QString text)
{
    // Backslashes are doubled first; the other way round, the backslash of each new \n would be
    // doubled too. A line feed becomes \n, while a backslash followed by n in the text becomes
    // \\n, so the two stay apart.
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// A child of the display; a burst of changes is written once.
class DisplayProbe : public QObject, public MemoObserver
{
public:
    explicit DisplayProbe(MemoView& memo) : QObject(&memo)
    {
        // With no interval set, the timer fires on the next turn of the event loop; start() on a
        // running timer restarts it, so several changes in one turn give one write.
        m_write.setSingleShot(true);
        connect(&m_write, &QTimer::timeout, this, [&memo] { probe::display(memo.visibleRows()); });
        memo.addObserver(*this);
    }

    void lineAdded(std::string_view) override { m_write.start(); }
    void cleared() override { m_write.start(); }
    void rowsChanged() override { m_write.start(); }

private:
    QTimer m_write;
};

} // namespace

namespace probe {

bool enabled()
{
    return !folder().isEmpty();
}

void display(const QStringList& rows)
{
    if (!enabled())
        return;
    // QSaveFile writes to a temporary file and renames it at commit(), so a test reading meanwhile
    // finds the old rows or the new ones, not half of them.
    QSaveFile f(folder() + QLatin1String("/display"));
    if (!f.open(QIODevice::WriteOnly))
        return;
    for (const QString& row : rows)
        f.write((escaped(row) + QLatin1Char('\n')).toUtf8());
    f.commit();
}

void followDisplay(MemoView& memo)
{
    // The display is its parent and deletes it.
    if (enabled())
        new DisplayProbe(memo);
}

void boxOpened(const QString& caption, const QString& text)
{
    if (enabled())
        appendLine(QStringLiteral("boxes"),
                   QStringLiteral("open\t") + caption + QLatin1Char('\t') + escaped(text));
}

void boxClosed(const QString& caption)
{
    if (enabled())
        appendLine(QStringLiteral("boxes"), QStringLiteral("closed\t") + caption);
}

void boxButton(const QRect& geometry)
{
    if (enabled())
        appendLine(QStringLiteral("boxes"), QStringLiteral("button\t%1 %2 %3 %4")
                                                .arg(geometry.x())
                                                .arg(geometry.y())
                                                .arg(geometry.width())
                                                .arg(geometry.height()));
}

} // namespace probe
