#pragma once
// The frames between the robot and its plugin helper process over one stream socket:
// a 4-byte little-endian length of what follows, a kind byte, then fields, each a 4-byte
// length and its bytes. The robot reads what the helper writes as untrusted: plugin code
// runs in that process and may scribble on the socket.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi {

struct HelperFrame {
    char kind = 0;
    std::vector<std::string> fields;
};

// Larger frames are refused as garbled: an answer is at most 64 KiB plus a little.
inline constexpr std::size_t kMaxHelperFrame = 1 << 20;

std::string EncodeHelperFrame(const HelperFrame& frame);
// The frame in `body` (the bytes after the length), or false when it does not parse whole.
bool DecodeHelperFrame(std::string_view body, HelperFrame& frame);

// Milliseconds of the monotonic clock.
long long MonotonicMs();

// Writes everything; never raises SIGPIPE on a peer that is gone.
bool WriteAllToSocket(int fd, std::string_view bytes);

class HelperFrameReader {
public:
    enum class Result { Ok, Closed, TimedOut, Garbled };
    explicit HelperFrameReader(int fd) : m_fd(fd) {}
    // The next frame; waits until the monotonic time `deadlineMs` (negative: for ever).
    Result Next(HelperFrame& frame, long long deadlineMs);

private:
    int m_fd;
    std::string m_buffer;
};

}  // namespace lanxi
