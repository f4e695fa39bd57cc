// SPDX-License-Identifier: MIT
// The program's life: platform choice, application, main window, event loop, end.
#include "app/boxes.h"
#include "app/kodMainForm.h"
#include "app/platform_choice.h"
#include "app/qt_messages.h"
#include "app/receiver_application.h"
#include "app/x11_window.h"
#include "platform/alsa_messages.h"
#include "platform/exe_folder.h"
#include "platform/file_limit.h"
#include "platform/session_end.h"
#include "platform/write_signals.h"

#include <QIcon>

#include <cstdlib>
#include <cstring>

namespace {

TMainForm* g_runningForm = nullptr;

// Qt's X11 layer calls exit() when the display connection breaks; the log still holds buffered
// lines then, so they are written out and the run ends as a regular one.
void onExitWhileRunning()
{
    if (g_runningForm)
        g_runningForm->endSession();
}

void choosePlatform()
{
    if (const char* platform = preferredPlatform(currentSessionEnvironment()))
        ::setenv("QT_QPA_PLATFORM", platform, 1);
}

// The icon at every size drawn from it, for the window and the boxes alike.
QIcon programIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/qzr-signal-receiver.png").arg(size));
    return icon;
}

} // namespace

int main(int argc, char** argv)
{
    // Read before Qt takes its own options out of argv: only the first argument counts.
    const bool background = argc > 1 && std::strcmp(argv[1], "background") == 0;
    choosePlatform();
    raiseOpenFileLimit();
    ignoreWriteSignals();
    quietQtNotices();
    silenceAlsaLibraryMessages();

    ReceiverApplication app(argc, argv);
    app.setWindowIcon(programIcon());
    try {
        TMainForm MainForm(background, FormEnvironment{executableFolder(), nullptr});
        if (MainForm.endsAtOnce())
            return 0;
        app.setBoxGate(&MainForm.boxGate());

        SessionEndWatcher sessionEnd;
        QObject::connect(&sessionEnd, &SessionEndWatcher::sessionEnding, &MainForm,
                         [&MainForm](int) { MainForm.endSession(); });
        g_runningForm = &MainForm;
        std::atexit(onExitWhileRunning);

        // Always shown as built: a show state that a launcher asks for (minimised, maximised) is
        // ignored, since the window has one size and one place.
        if (!background) {
            offerOnlyClose(&MainForm);
            MainForm.show();
            // Qt sends the request once the window is mapped, which the loop below sees.
            MainForm.activateWindow();
        }
        app.exec();
        g_runningForm = nullptr;
        app.setBoxGate(nullptr);
        return 0;
    } catch (...) {
        g_runningForm = nullptr;
        showStartupFailureBox(std::current_exception());
        return 1;
    }
}
