// Winsock is started by libcurl's global initialisation, which every
// exchange has run before it can fail to connect.
#include <winsock2.h>

#include "http/exchange_parts.h"

namespace morvane::transport_internal {

long SocketOpenError() {
  const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (probe == INVALID_SOCKET) return WSAGetLastError();
  closesocket(probe);
  return 0;
}

bool IsOutOfSockets(long systemError) {
  return systemError == WSAEMFILE || systemError == WSAENOBUFS;
}

}  // namespace morvane::transport_internal
