#include "statementwatch.h"

#include "odbcruntime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace odbc {

namespace {

using Clock = std::chrono::steady_clock;

// How long past its time-out a statement runs before it is cancelled, and
// how long a cancel is given before the link is given up.
constexpr auto kGrace = std::chrono::seconds(5);
constexpr auto kCancelGrace = std::chrono::seconds(3);
// A program told to end waits this long for a statement that was running.
constexpr auto kEndingGrace = std::chrono::seconds(2);

// Written by the signal handler (a byte to the pipe, a flag): lock-free
// atomics only.
std::atomic<int> wakeFd{-1};
std::atomic<bool> ending{false};
static_assert(std::atomic<int>::is_always_lock_free);

struct Watched {
    SQLHDBC connection = SQL_NULL_HANDLE;
    SQLHSTMT statement = SQL_NULL_HANDLE;
    Clock::time_point started;
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point cancelled = Clock::time_point::max();
    bool gaveUp = false;
};

struct WatchState {
    std::mutex mutex;
    std::condition_variable idle;
    Watched current;
    bool cancelling = false; // SQLCancel under way on the watcher thread
    std::map<SQLHDBC, unsigned long> sockets;
    std::once_flag started;
    const StatementWatch *innermost = nullptr;
    // The TCP sockets before the connect under way, if any.
    const std::set<unsigned long> *connectingSince = nullptr;
    Clock::time_point connectStarted;
    bool connectGivenUp = false;
};

WatchState &state()
{
    static WatchState *theState = new WatchState; // outlives every static destructor
    return *theState;
}

unsigned long socketInode(const QString &fdPath)
{
    char target[64];
    const ssize_t length = ::readlink(QFile::encodeName(fdPath).constData(), target, sizeof target - 1);
    if (length <= 0) {
        return 0;
    }
    const QByteArray link(target, length);
    if (!link.startsWith("socket:[") || !link.endsWith(']')) {
        return 0;
    }
    return link.mid(8, link.size() - 9).toULong();
}

// The file descriptor through which this process holds the socket `inode`.
int socketFd(unsigned long inode)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (socketInode(fds.filePath(name)) == inode) {
            return name.toInt();
        }
    }
    return -1;
}

void giveUp(SQLHDBC connection)
{
    const auto known = state().sockets.find(connection);
    if (known == state().sockets.end()) {
        return;
    }
    const int fd = socketFd(known->second);
    if (fd >= 0) {
        // The driver's blocked read returns at once; the descriptor stays
        // the driver's to close.
        ::shutdown(fd, SHUT_RDWR);
    }
}

void watch()
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = -1;
    } else {
        wakeFd.store(pipeFds[1]);
    }
    WatchState &s = state();
    for (;;) {
        if (pipeFds[0] >= 0) {
            pollfd wake{pipeFds[0], POLLIN, 0};
            if (::poll(&wake, 1, 200) > 0) {
                char bytes[16];
                while (::read(pipeFds[0], bytes, sizeof bytes) > 0) {
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::unique_lock<std::mutex> lock(s.mutex);
        // A connect that answers at once (the reconnect of a post made
        // on the way out) is left to finish.
        if (s.connectingSince && ending.load() && !s.connectGivenUp
            && Clock::now() - s.connectStarted >= kEndingGrace) {
            s.connectGivenUp = true;
            std::set<unsigned long> fresh;
            for (unsigned long inode : StatementWatch::tcpSockets()) {
                if (!s.connectingSince->count(inode)) {
                    fresh.insert(inode);
                }
            }
            if (fresh.size() == 1) {
                if (const int fd = socketFd(*fresh.begin()); fd >= 0) {
                    ::shutdown(fd, SHUT_RDWR);
                }
            }
        }
        Watched &w = s.current;
        if (!w.statement) {
            continue;
        }
        const auto now = Clock::now();
        const bool endingNow = ending.load() && now - w.started >= kEndingGrace;
        if (w.cancelled == Clock::time_point::max() && (now >= w.deadline || endingNow)) {
            w.cancelled = now;
            const SQLHSTMT statement = w.statement;
            s.cancelling = true;
            lock.unlock();
            api().SQLCancel(statement);
            lock.lock();
            s.cancelling = false;
            s.idle.notify_all();
        } else if (w.cancelled != Clock::time_point::max() && !w.gaveUp && now - w.cancelled >= kCancelGrace) {
            w.gaveUp = true;
            giveUp(w.connection);
        }
    }
}

} // namespace

StatementWatch::StatementWatch(SQLHDBC connection, SQLHSTMT statement, int seconds) noexcept
    : connection_(connection), statement_(statement), seconds_(seconds)
{
    WatchState &s = state();
    try {
        std::call_once(s.started, [] { std::thread(watch).detach(); });
    } catch (...) {
        // No thread to be had: statements run unwatched, as before.
    }
    const std::lock_guard<std::mutex> lock(s.mutex);
    outer_ = s.innermost;
    s.innermost = this;
    Watched w;
    w.connection = connection;
    w.statement = statement;
    w.started = Clock::now();
    if (seconds > 0) {
        w.deadline = w.started + std::chrono::seconds(seconds) + kGrace;
    }
    s.current = w;
}

StatementWatch::~StatementWatch()
{
    WatchState &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // The handle may be freed once this returns: a cancel of it under way
    // ends first.
    s.idle.wait(lock, [&] { return !s.cancelling; });
    s.innermost = outer_;
    s.current = Watched{};
    if (outer_) {
        s.current.connection = outer_->connection_;
        s.current.statement = outer_->statement_;
        s.current.started = Clock::now();
        if (outer_->seconds_ > 0) {
            s.current.deadline = s.current.started + std::chrono::seconds(outer_->seconds_) + kGrace;
        }
    }
}

StatementWatch::Connecting::Connecting(const std::set<unsigned long> &before) noexcept
{
    WatchState &s = state();
    try {
        std::call_once(s.started, [] { std::thread(watch).detach(); });
    } catch (...) {
    }
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.connectingSince = &before;
    s.connectStarted = Clock::now();
    s.connectGivenUp = false;
}

StatementWatch::Connecting::~Connecting()
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    state().connectingSince = nullptr;
}

std::set<unsigned long> StatementWatch::tcpSockets()
{
    // Asked of the process's own descriptors: the kernel's tables of every
    // TCP socket on the machine (/proc/net/tcp) take milliseconds to read
    // where many links are open, and a connect reads them twice.
    std::set<unsigned long> own;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const int fd = name.toInt(&isNumber);
        struct stat status {};
        if (!isNumber || ::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
            continue;
        }
        int domain = 0;
        int protocol = 0;
        socklen_t size = sizeof domain;
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || (domain != AF_INET && domain != AF_INET6)) {
            continue;
        }
        size = sizeof protocol;
        if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) == 0 && protocol == IPPROTO_TCP) {
            // The number in the descriptor's "socket:[N]".
            own.insert(status.st_ino);
        }
    }
    return own;
}

void StatementWatch::rememberSocket(SQLHDBC connection, const std::set<unsigned long> &before)
{
    std::set<unsigned long> fresh;
    for (unsigned long inode : tcpSockets()) {
        if (!before.count(inode)) {
            fresh.insert(inode);
        }
    }
    const std::lock_guard<std::mutex> lock(state().mutex);
    if (fresh.size() == 1) {
        state().sockets[connection] = *fresh.begin();
    } else {
        state().sockets.erase(connection);
    }
}

void StatementWatch::forgetSocket(SQLHDBC connection) noexcept
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    state().sockets.erase(connection);
}

void Runtime::cancelStatements() noexcept
{
    ending.store(true);
    if (const int fd = wakeFd.load(); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
    }
}

} // namespace odbc
