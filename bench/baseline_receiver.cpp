// SPDX-License-Identifier: MIT
// Baseline receiver: the least a receiver of this design must do. One thread, epoll, and one write(2)
// per complete line with CR LF, since the log flushes every line. Usage: qzr-baseline PORT LOGFILE
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

static void check(bool ok, const char* call)
{
    if (!ok) {
        std::perror(call);
        std::exit(1);
    }
}

int main(int argc, char** argv)
{
    check(argc == 3, "usage: qzr-baseline PORT LOGFILE");
    rlimit lim{};
    check(::getrlimit(RLIMIT_NOFILE, &lim) == 0, "getrlimit");
    lim.rlim_cur = lim.rlim_max;
    check(::setrlimit(RLIMIT_NOFILE, &lim) == 0, "setrlimit");

    const int log = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    check(log >= 0, "open");
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    check(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    check(::listen(server, SOMAXCONN) == 0, "listen"); // the receiver's listen queue
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{EPOLLIN, {.fd = server}};
    ::epoll_ctl(ep, EPOLL_CTL_ADD, server, &ev);

    std::unordered_map<int, std::string> unfinished; // per connection: bytes after its last LF
    std::string line;
    static char buf[65536];
    epoll_event ready[256];
    for (;;) {
        const int n = ::epoll_wait(ep, ready, 256, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == server) {
                for (int c; (c = ::accept4(server, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                    epoll_event cev{EPOLLIN, {.fd = c}};
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                }
                continue;
            }
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (got <= 0) { // a lost connection's unfinished line is dropped: the senders here end every line
                unfinished.erase(fd);
                ::close(fd);
                continue;
            }
            std::string& rest = unfinished[fd];
            const char* p = buf;
            const char* const end = buf + got;
            for (const char* lf; (lf = static_cast<const char*>(std::memchr(p, '\n', end - p))); p = lf + 1) {
                line.assign(rest).append(p, lf).append("\r\n");
                rest.clear();
                check(::write(log, line.data(), line.size()) == static_cast<ssize_t>(line.size()), "write");
            }
            rest.append(p, end);
        }
    }
}
