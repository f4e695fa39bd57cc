// SPDX-License-Identifier: MIT
#include "app/boxes.h"

#include "app/display_text.h"
#include "app/test_probe.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <climits>

#include <cstdio>

namespace {

// Received bytes are shown as text only: never as rich text that could load or link anything.
void prepareBox(QMessageBox& box)
{
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint); // above the always-on-top main window
    // Kept off task bars by the desktop's watch on boxes (DesktopWindows::watchBoxes).
}

// Whether the text, wrapped at the narrowest width a box gives it, stays within the height.
bool textFits(const QFontMetrics& metrics, int width, int height, const QString& text)
{
    const QRect rows = metrics.boundingRect(QRect(0, 0, width, INT_MAX), Qt::TextWrapAnywhere, text);
    return rows.height() <= height;
}

// A box is made as wide as the screen for a run of characters too long to wrap; a zero-width space
// now and then lets such a run wrap like words.
QString breakableRuns(const QString& text)
{
    constexpr int kLongestRun = 40;
    QString out;
    out.reserve(text.size() + text.size() / kLongestRun);
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestRun && !c.isLowSurrogate()) {
            out += QChar(0x200B);
            run = 1;
        }
        out += c;
    }
    return out;
}

// A box grows with its text, and a huge line would push it, OK included, past the screen's edge.
// Such a text is cut where it still fits a third of the screen's height (room for the wrapping
// by words, which takes more rows than this measure), ending in "…"; the whole of it goes to the
// box's details.
void setFittingText(QMessageBox& box, const QString& text, const QString& details)
{
    const QScreen* screen =
        box.parentWidget() ? box.parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        box.setText(text);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QFontMetrics metrics(box.font());
    const int width = std::min(area.width() / 2, 500); // a box wraps its text no narrower than this
    const int height = area.height() / 3;
    if (textFits(metrics, width, height, text)) {
        box.setText(text);
        return;
    }
    const QString ellipsis = QStringLiteral("…");
    // No glyph is narrower than 2 pixels, so nothing longer can fit: the search stays short.
    qsizetype low = 0;
    qsizetype high =
        std::min<qsizetype>(text.size(), qsizetype(width / 2) * (height / metrics.lineSpacing() + 1));
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (textFits(metrics, width, height, text.left(mid) + ellipsis))
            low = mid;
        else
            high = mid - 1;
    }
    if (low > 0 && text.at(low - 1).isHighSurrogate())
        --low; // never half a character
    box.setText(breakableRuns(text.left(low)) + ellipsis);
    box.setDetailedText(details);
}

} // namespace

std::string withFullStop(std::string message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

const char* failureTypeName(FailureKind kind)
{
    switch (kind) {
    case FailureKind::Log:
        return "EInOutError";
    case FailureKind::Socket:
        return "ESocketError";
    case FailureKind::OutOfMemory:
        return "EOutOfMemory";
    case FailureKind::Settings:
    case FailureKind::Other:
        break;
    }
    return "Exception";
}

void boxShown(QMessageBox& box)
{
    probe::boxOpened(box.windowTitle(), box.text());
    if (probe::enabled())
        QTimer::singleShot(0, &box, [&box] {
            const QAbstractButton* ok = box.button(QMessageBox::Ok);
            probe::boxButton(QRect(ok->mapTo(&box, QPoint(0, 0)), ok->size()));
        });
}

void boxClosed(QMessageBox& box)
{
    probe::boxClosed(box.windowTitle());
}

std::unique_ptr<QMessageBox> standardErrorBox(const std::string& message)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
                                             messageText(withFullStop(message)));
    prepareBox(*box);
    return box;
}

std::unique_ptr<QMessageBox> invalidDataBox(QWidget* owner, std::string_view line)
{
    const QString caption = QStringLiteral("Nieprawidłowe dane");
    const QString shown = displayText(line);
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, caption, QString(), QMessageBox::NoButton,
                                             owner);
    setFittingText(*box, caption + QStringLiteral(": ") + shown, shown);
    prepareBox(*box);
    return box;
}

void tellFailureObject(const std::string& object, const std::string& message)
{
    // The box's text stays the system's own and names no file; a person at a terminal or reading
    // the session's journal learns here which file or address it means.
    if (object.empty())
        return;
    std::fprintf(stderr, "qzr-signal-receiver: %s: %s\n", object.c_str(),
                 messageText(message).toUtf8().constData());
    std::fflush(stderr);
}

static void runBox(QMessageBox& box)
{
    boxShown(box);
    box.exec();
    boxClosed(box);
}

void showStandardErrorBox(const std::string& message)
{
    runBox(*standardErrorBox(message));
}

void showStandardErrorBox(std::exception_ptr failure)
{
    const FailureFacts facts = classify(failure);
    tellFailureObject(facts.object, facts.message);
    showStandardErrorBox(facts.message);
}

QString startupFailureText(const char* kind, const std::string& module, const std::string& message)
{
    // No code address exists for a C++ exception; the slot stays to keep the familiar layout.
    char head[512];
    std::snprintf(head, sizeof head, "Exception %s in module %s at %08X.\n", kind, module.c_str(), 0u);
    std::string text = head + message;
    if (!message.empty() && message.back() != '.')
        text += '.';
    return QString::fromLocal8Bit(text);
}

void showStartupFailureBox(std::exception_ptr failure)
{
    const QString exe = QCoreApplication::applicationFilePath();
    const std::string module = exe.section(QLatin1Char('/'), -1).toStdString();
    const FailureFacts facts = classify(failure);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
                    startupFailureText(failureTypeName(facts.kind), module, facts.message));
    prepareBox(box);
    runBox(box);
}
