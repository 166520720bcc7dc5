#pragma once
// Loopback sockets for the test servers, relays and child processes: every
// one of them lives on 127.0.0.1.

#include <netinet/in.h>

namespace morvane::test {

// 127.0.0.1 and port (0: any free one, for bind).
sockaddr_in LoopbackAddress(int port);
// A socket listening on 127.0.0.1 at a port the system chose, whose number
// goes to port; -1 when the system refuses one.
int ListenOnLoopback(int& port, int backlog = 16);
// A loopback port on which nothing listens (it was free a moment ago), for a
// child process to listen on; 0 when none could be had.
int FreeLoopbackPort();
// A socket connected to the loopback port, or -1.
int ConnectToLoopback(int port);
// True when something accepts connections on the loopback port.
bool AcceptsOnLoopback(int port);

}  // namespace morvane::test
