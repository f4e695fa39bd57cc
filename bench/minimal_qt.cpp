// SPDX-License-Identifier: MIT
// Minimal Qt receiver: the floor for a line's way from a sender to the screen. A socket notifier per
// connection and a window of the receiver's size, font and colours that paints the last complete
// line at once; no log, no wrapping, no coalescing. Usage: qzr-minimal-qt PORT
#include "app/window_size.h"

#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QWidget>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

class LastLineWindow : public QWidget
{
public:
    LastLineWindow() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        QFont font;
        font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
        font.setPixelSize(11);
        setFont(font);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(kWindowWidth, kWindowHeight);
    }

    void setLine(const std::string& line)
    {
        m_line = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        p.setPen(Qt::gray);
        // Where the receiver's newest row stands once its view is full: the fifth of six 13-pixel rows.
        p.drawText(QPoint(2, 4 * 13 + fontMetrics().ascent()), m_line);
    }

private:
    QString m_line;
};

// One connection: its notifier and the bytes after its last LF.
class Connection
{
public:
    Connection(int fd, LastLineWindow& window) : m_fd(fd), m_notifier(fd, QSocketNotifier::Read), m_window(window)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { read(); });
    }
    ~Connection() { ::close(m_fd); }

private:
    void read()
    {
        char buf[65536];
        const ssize_t got = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got <= 0) {
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
                m_notifier.setEnabled(false); // left for the end of the run: the bench ends it
            return;
        }
        m_rest.append(buf, static_cast<std::size_t>(got));
        const std::size_t lf = m_rest.rfind('\n');
        if (lf == std::string::npos)
            return;
        const std::size_t before = lf == 0 ? std::string::npos : m_rest.rfind('\n', lf - 1);
        const std::size_t start = before == std::string::npos ? 0 : before + 1;
        m_window.setLine(m_rest.substr(start, lf - start));
        m_rest.erase(0, lf + 1);
    }

    int m_fd;
    QSocketNotifier m_notifier;
    LastLineWindow& m_window;
    std::string m_rest;
};

int listenOn(int port)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(server, SOMAXCONN) != 0) {
        std::perror("qzr-minimal-qt: listen");
        std::exit(1);
    }
    return server;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qzr-minimal-qt PORT\n");
        return 2;
    }
    const int server = listenOn(std::atoi(argv[1]));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    LastLineWindow window;
    window.show();
    QSocketNotifier accepting(server, QSocketNotifier::Read);
    std::vector<std::unique_ptr<Connection>> connections;
    QObject::connect(&accepting, &QSocketNotifier::activated, [&] {
        for (int c; (c = ::accept4(server, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            connections.push_back(std::make_unique<Connection>(c, window));
    });
    return app.exec();
}
