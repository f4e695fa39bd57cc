// SPDX-License-Identifier: MIT
// The application object: the last place a failure escaping an event handler is caught.
#pragma once

#include <QApplication>

class BoxGate;

class ReceiverApplication : public QApplication
{
public:
    ReceiverApplication(int& argc, char** argv);
    void setBoxGate(BoxGate* gate) { m_gate = gate; }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    BoxGate* m_gate = nullptr;
};
