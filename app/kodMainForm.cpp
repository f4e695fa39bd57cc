// SPDX-License-Identifier: MIT
#include "app/kodMainForm.h"

#include "app/accessibility/memo_accessibility.h"
#include "app/accessibility/memo_accessible.h"
#include "app/boxes.h"
#include "app/display_text.h"
#include "app/memo_view.h"
#include "app/run_end.h"
#include "app/test_probe.h"
#include "platform/session_end.h"
#include "signal/tls/tls_identity.h"
#include "signal/tls/tls_stream.h"
#include "store/settings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPushButton>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace {

QFont windowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Sans Serif")});
    font.setPixelSize(11);
    return font;
}

// Why the settings keep the listener from starting, in UTF-8; nothing when they do not.
std::optional<std::string> whyNotListen(const Settings& settings)
{
    if (settings.unreadable)
        return settings.unreadable;
    if (settings.invalid)
        return invalidSettingMessage(*settings.invalid, visibleText(settings.invalid->value).toStdString());
    return std::nullopt;
}

} // namespace

TMainForm::TMainForm(bool background, FormEnvironment env)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_background(background), m_env(std::move(env)), m_boxes(this)
{
    if (!m_env.clock) {
        m_ownClock = std::make_unique<SystemClock>();
        m_env.clock = m_ownClock.get();
    }
    Q_ASSERT(m_env.guard);
    if (!m_env.desktop)
        m_env.desktop = &m_ownDesktop;

    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Orvik Zarbelkinoth                 (ver. 1.0 beta)"));
    setFont(windowFont());
    setFixedSize(kWidth, kHeight);

    installMemoAccessibility();
    Memo = new MemoView(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setGeometry(0, 0, kWidth, kHeight);
    Memo->setEnabled(false);
    Memo->setAccessibleName(QStringLiteral("Odebrane sygnały"));
    m_sink = std::make_unique<ReceiverSink>(*Memo, m_boxes, *m_env.clock, [this](std::uint64_t sender) {
        if (Listener* listener = listenerOf(sender))
            listener->resume(sender);
    });

    Button1 = new QPushButton(QStringLiteral("x"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAccessibleName(QStringLiteral("Zamknij"));
    Button1->setGeometry(360, 0, 19, 17);
    Button1->raise();
    connect(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
    attachMemoAccessibility(*Memo, Button1);
    probe::followDisplay(*Memo);

    Serwer = new Listener(*this, this);
    Serwer->setObjectName(QStringLiteral("Serwer"));

    if (m_env.sessionEnd)
        connect(m_env.sessionEnd, &SessionEndWatcher::sessionEnding, this, [this](int) { endSession(); });
    FormCreate();
}

TMainForm::~TMainForm()
{
    delete Serwer; // connections closed before the window and its log go
    Serwer = nullptr;
    delete SerwerTLS;
    SerwerTLS = nullptr;
}

std::vector<Listener*> TMainForm::listeners() const
{
    std::vector<Listener*> all;
    for (Listener* listener : {Serwer, SerwerTLS})
        if (listener)
            all.push_back(listener);
    return all;
}

Listener* TMainForm::listenerOf(std::uint64_t connection) const
{
    return connection >= (std::uint64_t{1} << 63) ? SerwerTLS : Serwer;
}

void TMainForm::setUpTls(const Settings& settings)
{
    char host[256] = "";
    ::gethostname(host, sizeof host - 1);
    TlsIdentity identity = TlsIdentity::loadOrMake(m_env.folder, host);
    // On standard error, never in the log, whose bytes are the senders'.
    const std::string certificate = m_env.folder + "/" + TlsIdentity::kCertificateFile;
    if (identity.made())
        std::fprintf(stderr, "qzr-signal-receiver: TLS: made the desk's certificate %s and its key %s/%s, "
                             "readable by this user only\n",
                     certificate.c_str(), m_env.folder.c_str(), TlsIdentity::kKeyFile);
    std::fprintf(stderr, "qzr-signal-receiver: TLS on port %u; the SHA-256 fingerprint of %s, which senders pin: %s\n",
                 static_cast<unsigned>(Listener::tcpPort(*settings.tlsPort)), certificate.c_str(),
                 fingerprintText(identity.fingerprint()).c_str());
    m_tls = std::make_unique<TlsContext>(identity, settings.tlsSenders);
    SerwerTLS = new Listener(*this, this);
    SerwerTLS->setObjectName(QStringLiteral("SerwerTLS"));
    SerwerTLS->setTls(m_tls.get());
    SerwerTLS->setPort(*settings.tlsPort);
    SerwerTLS->setAddress(settings.address);
    SerwerTLS->setSenders(settings.senders);
}

QPoint TMainForm::placeFor(const QRect& screen, const QRect& workArea, const QSize& window)
{
    // The 30 pixels are the room of a task bar the desktop does not tell of; one it tells of is
    // the work area's edge.
    const QPoint corner(screen.x() + screen.width() - window.width(),
                        screen.y() + screen.height() - window.height() - 30);
    const QRect area = workArea.isValid() ? workArea : screen;
    if (area.contains(QRect(corner, window)))
        return corner;
    return {std::max(area.left(), area.x() + area.width() - window.width()),
            std::max(area.top(), area.y() + area.height() - window.height())};
}

void TMainForm::FormCreate()
{
    m_env.desktop->place(*this, &TMainForm::placeFor);

    if (!m_env.guard->acquired()) {
        m_endsAtOnce = true;
        return;
    }
    if (!m_background) {
        m_env.desktop->keepOffTaskbar(*this);
        m_env.desktop->refuseMinimise(*this);
        m_blockedClose = m_env.desktop->watchBlockedClose(*this, [this] { closeWhileBlocked(); });
    }

    std::exception_ptr failure;
    try {
        const Settings settings = readSettings(m_env.folder);
        Serwer->setPort(settings.port);
        Serwer->setAddress(settings.address);
        Serwer->setSenders(settings.senders);
        m_sink->openLog(m_env.folder, settings.separator);
        // Like a port that is taken: the window and the log work, but nobody can send.
        if (const auto why = whyNotListen(settings)) {
            failure = std::make_exception_ptr(ESettingsError(*why, m_env.folder + "/ustawienia.ini"));
        } else {
            // Before anything listens: a TLS identity that cannot be had keeps the plain port shut too.
            if (settings.tlsPort)
                setUpTls(settings);
            if (!settings.tlsOnly)
                Serwer->setActive(true);
            if (SerwerTLS)
                SerwerTLS->setActive(true);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Waited for here, before the window shows: nobody is being read yet.
    if (failure)
        showStandardErrorBox(failure);
}

void TMainForm::FormClose()
{
    m_sink->log().close();
}

void TMainForm::Button1Click()
{
    close();
}

bool TMainForm::closeLog()
{
    // Nothing is read while the log closes, so no line can arrive at a closed log.
    const bool wasPaused = Serwer->readingPaused();
    for (Listener* listener : listeners())
        listener->setReadingPaused(true);
    // Lines held behind boxes are logged too: nobody will answer those boxes now.
    m_sink->setEnding(true);
    for (Listener* listener : listeners())
        listener->takeWaitingLines();
    std::exception_ptr failure;
    try {
        FormClose();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        m_boxes.close();
        return true;
    }
    // Like every other box, this one lets senders be served while it waits.
    m_sink->setEnding(false);
    for (Listener* listener : listeners())
        listener->setReadingPaused(wasPaused);
    reportFailure(failure);
    return false;
}

bool TMainForm::finishRun()
{
    if (!closeLog())
        return false;
    for (Listener* listener : listeners())
        listener->setActive(false);
    RunEnd::quitLoop();
    return true;
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    event->setAccepted(finishRun());
}

void TMainForm::closeWhileBlocked()
{
    finishRun();
}

void TMainForm::endSession()
{
    // Quiet first: no tone, box or display for the unfinished lines, and a failure to close the
    // log is not shown, since nobody is left to tell.
    m_sink->goQuiet();
    closeLog();
    RunEnd::now(0);
}

void TMainForm::reportFailure(std::exception_ptr failure)
{
    if (m_sink->quiet())
        return; // nobody is left to tell: the session is going away
    m_boxes.askStandardError(failure);
}

LineHandler::Taken TMainForm::SerwerClientRead(std::uint64_t sender, std::span<const std::string_view> lines)
{
    m_sink->beginChunk(sender);
    const Interpreted done = interpretChunk(lines, *m_sink);
    if (const std::exception_ptr logFailure = m_sink->endChunk())
        reportFailure(logFailure);
    return {done.lines, done.senderWaits};
}
