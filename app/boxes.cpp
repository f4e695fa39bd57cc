// SPDX-License-Identifier: MIT
#include "app/boxes.h"

#include "app/display_text.h"
#include "app/test_probe.h"
#include "signal/socket_error.h"
#include "store/in_out_error.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {

class GateScope
{
public:
    explicit GateScope(BoxGate* gate) : m_gate(gate)
    {
        if (m_gate)
            m_gate->opened();
    }
    ~GateScope()
    {
        if (m_gate)
            m_gate->closed();
    }
    GateScope(const GateScope&) = delete;
    GateScope& operator=(const GateScope&) = delete;

private:
    BoxGate* m_gate;
};

// Boxes nest: each waits inside the one opened before it, and only the innermost can be answered.
// When a box closes, the keyboard goes to the box that is now the innermost, so a person who answers
// by keyboard never has to reach for the mouse.
void focusInnermostBox()
{
    if (QWidget* innermost = QApplication::activeModalWidget())
        innermost->activateWindow();
}

// Received bytes are shown as text only: never as rich text that could load or link anything.
void runBox(QMessageBox& box, BoxGate* gate)
{
    box.setTextFormat(Qt::PlainText);
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint); // above the always-on-top main window
    GateScope scope(gate);
    probe::boxOpened(box.windowTitle(), box.text());
    box.exec();
    probe::boxClosed(box.windowTitle());
    focusInnermostBox();
}

} // namespace

std::string withFullStop(std::string message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

void BoxGate::opened()
{
    if (++m_open == kMaxOpenBoxes && m_pauseReading)
        m_pauseReading(true);
}

void BoxGate::closed()
{
    if (m_open-- == kMaxOpenBoxes && m_pauseReading)
        m_pauseReading(false);
}

std::string failureMessage(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

const char* failureKind(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const EInOutError&) {
        return "EInOutError";
    } catch (const ESocketError&) {
        return "ESocketError";
    } catch (const std::bad_alloc&) {
        return "EOutOfMemory";
    } catch (...) {
        return "Exception";
    }
}

void showStandardErrorBox(const std::string& message, BoxGate* gate)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
                    QString::fromLocal8Bit(withFullStop(message)));
    box.setWindowModality(Qt::ApplicationModal);
    runBox(box, gate);
}

void showStandardErrorBox(std::exception_ptr failure, BoxGate* gate)
{
    showStandardErrorBox(failureMessage(failure), gate);
}

void showInvalidDataBox(QWidget* owner, std::string_view line, BoxGate* gate)
{
    const QString caption = QStringLiteral("Nieprawidłowe dane");
    QMessageBox box(QMessageBox::Critical, caption, caption + QStringLiteral(": ") + displayText(line),
                    QMessageBox::NoButton, owner);
    box.setWindowModality(Qt::ApplicationModal);
    runBox(box, gate);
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
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
                    startupFailureText(failureKind(failure), module, failureMessage(failure)));
    box.setWindowModality(Qt::ApplicationModal);
    runBox(box, nullptr);
}
