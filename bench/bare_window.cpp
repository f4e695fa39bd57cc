// SPDX-License-Identifier: MIT
// Bare window: the least a program with the receiver's window must do, as the floor for start-up time
// and memory. A frameless, always-on-top QWidget of the receiver's size, shown, and nothing else: no
// socket, log, sound or text. With "text" it also paints one line of text, which is what loading the
// toolkit's fonts and text shaping costs on top. Usage: qzr-bare-window [text]
#include "app/window_size.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <cstring>
#include <memory>

namespace {

class TextWindow : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop,
                         QStringLiteral("12:00:00 the line that came last"));
    }
};

} // namespace

int main(int argc, char** argv)
{
    const bool text = argc > 1 && std::strcmp(argv[1], "text") == 0;
    QApplication app(argc, argv);
    const Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    const std::unique_ptr<QWidget> window =
        text ? std::make_unique<TextWindow>(nullptr, flags) : std::make_unique<QWidget>(nullptr, flags);
    window->setFixedSize(kWindowWidth, kWindowHeight);
    window->show();
    return app.exec();
}
