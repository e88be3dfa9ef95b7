// Deadlines for request heads: a connection must deliver each request head
// (after its TLS handshake, for the first) within a set time of opening or of
// its previous reply, however slowly it trickles bytes; otherwise its socket
// is shut down, which makes the HTTP layer drop it. This bounds what slow or
// silent clients can hold. Bytes that wait unread in the socket at the
// deadline were sent in time, and the deadline moves on: the service is the
// one behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace ravlo::server {

struct HeadDeadlines {
  std::chrono::steady_clock::duration limit;

  // Internal state: the watched connections by key, the sweeping thread.
  struct Watched {
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    bool waiting = true;  // no request head under way is complete
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::map<const void*, Watched> connections;
  bool stopping = false;
  std::thread sweeper;
};

// Starts the thread that shuts down connections past their deadline.
void startDeadlines(HeadDeadlines& d, std::chrono::steady_clock::duration limit);

// Stops the thread; connections are no longer watched.
void stopDeadlines(HeadDeadlines& d);

// A connection KEY with socket FD opened: its first head is due.
void watchConnection(HeadDeadlines& d, const void* key, int fd);

// KEY delivered a request head: no deadline until its reply is done.
void headArrived(HeadDeadlines& d, const void* key);

// KEY's reply is done: its next head is due.
void replyDone(HeadDeadlines& d, const void* key);

// KEY closed; call before its socket is closed.
void forgetConnection(HeadDeadlines& d, const void* key);

}  // namespace ravlo::server
