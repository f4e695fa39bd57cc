// SPDX-License-Identifier: MIT
#include "app/test_probe.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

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
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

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
    QSaveFile f(folder() + QLatin1String("/display"));
    if (!f.open(QIODevice::WriteOnly))
        return;
    for (const QString& row : rows)
        f.write((escaped(row) + QLatin1Char('\n')).toUtf8());
    f.commit();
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
