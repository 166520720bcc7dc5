/*
 * Opens and closes a throwaway TCP socket to learn whether one can be opened now, returning errno
 * on failure and zero otherwise.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "http/exchange_parts.h"

namespace morvane::transport_internal {

long SocketOpenError() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) return errno;
  close(probe);
  return 0;
}

bool IsOutOfSockets(long systemError) { return systemError == EMFILE || systemError == ENFILE; }

}  // namespace morvane::transport_internal
