// SPDX-License-Identifier: MIT
// Bare window: the least a program with the receiver's window must do, as the floor for start-up time
// and memory. A frameless, always-on-top QWidget of the receiver's size, shown, and nothing else: no
// socket, log, sound or text. Usage: qzr-bare-window
#include "app/kodMainForm.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setFixedSize(TMainForm::kWidth, TMainForm::kHeight);
    window.show();
    return app.exec();
}
