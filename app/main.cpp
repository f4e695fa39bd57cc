// SPDX-License-Identifier: MIT
// The program's life: platform choice, application, main window, event loop, end.
#include "app/boxes.h"
#include "app/command_line.h"
#include "app/kodMainForm.h"
#include "app/qt_messages.h"
#include "app/receiver_application.h"
#include "app/run_end.h"
#include "base/failure.h"
#include "desktop/platform_choice.h"
#include "platform/address_room.h"
#include "platform/alsa_messages.h"
#include "platform/exe_folder.h"
#include "platform/file_limit.h"
#include "platform/instance_lock.h"
#include "platform/session_end.h"
#include "platform/write_signals.h"

#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <new>

namespace {

// Only the first argument counts, compared byte for byte.
bool isBackground(int argc, char** argv)
{
    return argc > 1 && std::strcmp(argv[1], "background") == 0;
}

// Qt would abort without a display; one line says what is missing and how to run anyway.
bool reportMissingDisplay(const SessionEnvironment& env, const char* program, bool background)
{
    const std::string command = std::string(program) + (background ? " background" : "");
    const char* missing = missingDisplay(env);
    if (!missing) {
        explainPlatformFailure(std::string(program) + ": " + unreachableDisplayAdvice(env, command));
        return false;
    }
    std::fprintf(stderr, "%s: %s\n", program, displayAdvice(env, missing, command).c_str());
    return true;
}

// The icon at the sizes a window manager draws a window's icon (title bar, task list, switcher), for
// the window and the boxes alike. The larger theme sizes would cost a few hundred KiB of memory and
// milliseconds of start-up, sent to the X server in the window's icon property; menus and docks
// take those from the icon theme.
QIcon programIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        // Read as PNG at once: left to guess, the reader loads every image-format plugin installed
        // to ask each whether it knows the file, a millisecond here and many on a full desktop.
        QImageReader reader(QStringLiteral(":/icons/hicolor/%1x%1/apps/qzr-signal-receiver.png").arg(size),
                            "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

// Memory runs out in a thread of Qt's own (its D-Bus connection, say) as well as in ours; there the
// failure cannot be caught, and the end is told in one line instead of as a crash.
[[noreturn]] void onUncaught()
{
    if (!isOutOfMemory(std::current_exception()))
        std::abort();
    RunEnd::outOfMemory();
}

// Qt starts a D-Bus thread of its own while the window is built, and waits for ever, or crashes,
// when that thread cannot start for want of memory. Room for start-up is made sure of before.
constexpr std::size_t kStartupRoom = std::size_t{36} * 1024 * 1024;

// The window's life: built, shown, the event loop, gone. Returns the process's exit code.
int runWindow(ReceiverApplication& app, DesktopWindows& desktop, bool background, const InstanceLock& guard,
              SessionEndWatcher& sessionEnd, RunEnd& runEnd)
{
    {
        TMainForm MainForm(background,
                           FormEnvironment{executableFolder(), nullptr, &sessionEnd, &guard, &desktop});
        if (MainForm.endsAtOnce())
            return 0;
        app.setBoxQueue(&MainForm.boxes());
        runEnd.onExit([&MainForm] { MainForm.endSession(); });

        // Always shown as built: a show state that a launcher asks for (minimised, maximised) is
        // ignored, since the window has one size and one place.
        if (!background) {
            desktop.offerOnlyClose(MainForm);
            MainForm.show();
            // Qt sends the request once the window is mapped, which the loop below sees.
            MainForm.activateWindow();
            // The window manager can map the window while the first paint loads the fonts.
            desktop.sendPendingRequests();
        }
        app.exec();
        runEnd.onExit(nullptr);
        app.setBoxQueue(nullptr);
    }
    return runEnd.afterLoop();
}

int run(int argc, char** argv, RunEnd& runEnd)
{
    // Answered before anything else: no display, lock, log or port is needed, nor touched.
    if (const auto answer = informationAsked(argc, argv, executableFolder())) {
        std::FILE* out = answer->status == 0 ? stdout : stderr;
        std::fputs(answer->text.c_str(), out);
        return std::fflush(out) == 0 ? answer->status : 1;
    }
    const bool background = isBackground(argc, argv);
    const SessionEnvironment session = currentSessionEnvironment();
    const std::unique_ptr<DesktopWindows> desktop = choosePlatform(session);
    // Taken once, before anything needs the display: a second start ends quietly with code 0, even
    // from a shell that has none. The window is given it.
    InstanceLock guard;
    if (!guard.acquire())
        return 0;
    if (reportMissingDisplay(session, argv[0], background))
        return 1;
    if (!addressRoomFor(kStartupRoom))
        RunEnd::outOfMemory();
    desktop->stayOutOfTheSession();
    raiseOpenFileLimit();
    ignoreWriteSignals();
    quietQtNotices();
    silenceAlsaLibraryMessages();

    // Qt gets the program's name only: its own options (-platform, -display, -session, -style,
    // -reverse, ...) are arguments like any other here, and ignored. QT_QPA_PLATFORM still works.
    int qtArgc = 1;
    ReceiverApplication app(qtArgc, argv);
    // Given at the first turn of an event loop, once the window's map request is on its way: reading
    // the icon and sending it to the display (35 KiB at six sizes) then overlaps with the window
    // manager's mapping instead of coming before it. The window stays off task bars and switchers,
    // where an icon would show; a start-up box, whose loop turns first, gets it as it opens.
    QTimer::singleShot(0, &app, [&app] { app.setWindowIcon(programIcon()); });
    const std::unique_ptr<WindowWatch> boxHints = desktop->watchBoxes();
    // Before the main window: a signal that comes while a start-up box is open ends the run too.
    SessionEndWatcher sessionEnd;
    try {
        return runWindow(app, *desktop, background, guard, sessionEnd, runEnd);
    } catch (const std::bad_alloc&) {
        RunEnd::outOfMemory(); // no memory for a box either
    } catch (...) {
        runEnd.onExit(nullptr);
        showStartupFailureBox(std::current_exception());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::set_terminate(onUncaught);
    RunEnd runEnd;
    try {
        return run(argc, argv, runEnd);
    } catch (const std::bad_alloc&) {
        // Out of memory before the event loop runs (once it runs, the loop catches it).
        RunEnd::outOfMemory();
    }
}
