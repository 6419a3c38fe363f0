#include "statementwatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The identity a connect remembers its socket by, as the link is later
// found again: the number in the descriptor's link "socket:[N]".
unsigned long identity(int fd)
{
    char target[64] = {};
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    unsigned long inode = 0;
    return length > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1 ? inode : 0;
}

// Closes the descriptor at the end of the test, however it ends.
struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd;
};

} // namespace

// A connect takes the one TCP socket that is new afterwards for its own:
// every TCP socket of the process counts, listening or connected, IPv4 or
// IPv6, and no other kind of socket does; a closed one is gone.
TEST(StatementWatchTest, TheProcesssTcpSocketsAndNoOthersAreFound)
{
    const Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.fd, 1), 0);
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr *>(&address), &size), 0);

    const std::set<unsigned long> before = odbc::StatementWatch::tcpSockets();
    EXPECT_TRUE(before.count(identity(listener.fd)));

    auto client = std::make_unique<Descriptor>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client->fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const Descriptor v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const Descriptor udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const Descriptor unixA(pair[0]);
    const Descriptor unixB(pair[1]);

    std::set<unsigned long> fresh;
    for (const unsigned long inode : odbc::StatementWatch::tcpSockets()) {
        if (!before.count(inode)) {
            fresh.insert(inode);
        }
    }
    const unsigned long clientIdentity = identity(client->fd);
    std::set<unsigned long> expected{clientIdentity};
    if (v6.fd >= 0) { // a machine without IPv6 has no such socket to count
        expected.insert(identity(v6.fd));
    }
    EXPECT_EQ(fresh, expected);

    client.reset();
    EXPECT_FALSE(odbc::StatementWatch::tcpSockets().count(clientIdentity));
}
