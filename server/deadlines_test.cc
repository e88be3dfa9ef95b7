// Head deadlines on real sockets: a silent connection is shut down, one
// whose bytes wait unread (its thread busy elsewhere) is left alone.
#include "server/deadlines.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace ravlo::server {
namespace {

// Whether the peer of a watched socket sees it shut down within a minute.
bool shutDown(int peer) {
  pollfd p{peer, POLLIN, 0};
  if (poll(&p, 1, 60000) != 1) return false;
  char c;
  return recv(peer, &c, 1, MSG_DONTWAIT) == 0;
}

TEST(HeadDeadlines, UnreadBytesCountAsDelivered) {
  int busy[2], silent[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, busy), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, silent), 0);
  // A head sent in time that the service has not read yet.
  ASSERT_EQ(send(busy[1], "GET / HTTP/1.1\r\n\r\n", 18, 0), 18);
  HeadDeadlines d;
  startDeadlines(d, std::chrono::milliseconds(100));
  // Watched first: by the time the silent one is shut down, the busy one's
  // deadline has passed too.
  watchConnection(d, &busy, busy[0]);
  watchConnection(d, &silent, silent[0]);
  EXPECT_TRUE(shutDown(silent[1]));
  pollfd p{busy[1], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "shut down with its head unread";
  stopDeadlines(d);
  for (int fd : {busy[0], busy[1], silent[0], silent[1]}) close(fd);
}

}  // namespace
}  // namespace ravlo::server
