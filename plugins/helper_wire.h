#pragma once
// The frames between the robot and its plugin helper process over one stream socket, the one
// description both ends use: a 4-byte little-endian length of what follows, a 4-byte
// little-endian sequence number, a kind byte, then fields, each a 4-byte length and its bytes.
// An answer repeats the sequence number of its request, so a frame a plugin writes on the
// socket never passes for the answer to another message. The robot reads what the helper
// writes as untrusted: plugin code runs in that process and may scribble on the socket.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi {

// The socket's file descriptor in the helper. Its standard input is /dev/null, its standard
// output and error are pipes into the robot's log, and it holds no other descriptor.
inline constexpr int kPluginHelperFd = 3;
// The helper's option that sets its address-space limit in bytes: "--memory-limit=BYTES".
inline constexpr const char* kPluginHelperMemoryOption = "--memory-limit=";
// At most this many plugin libraries stay loaded in the helper; the one loaded first goes first.
inline constexpr std::size_t kMaxLoadedPlugins = 20;

struct HelperFrame {
    std::uint32_t sequence = 0;
    char kind = 0;
    std::vector<std::string> fields;
};

// The helper refuses larger requests: an argument is cut from one chat message.
inline constexpr std::size_t kMaxHelperRequest = 1 << 20;
// The robot refuses larger answers: a plugin's answer is at most 64 KiB and an info text 4 KiB;
// the rest is room for the framing and the list of loaded libraries' paths.
inline constexpr std::size_t kMaxHelperAnswer = 64 * 1024 + 16 * 1024;

std::string EncodeHelperFrame(const HelperFrame& frame);
// The frame in `body` (the bytes after the length), or false when it does not parse whole.
bool DecodeHelperFrame(std::string_view body, HelperFrame& frame);

// Milliseconds of the monotonic clock.
long long MonotonicMs();

// Writes everything; never raises SIGPIPE on a peer that is gone.
bool WriteAllToSocket(int fd, std::string_view bytes);

// True when `fd` has bytes to read or its peer is gone, without waiting.
bool SocketReadable(int fd);

class HelperFrameReader {
public:
    enum class Result { Ok, Closed, TimedOut, Garbled };
    // Frames longer than `maxFrame` bytes (after the length) are garbled.
    explicit HelperFrameReader(int fd, std::size_t maxFrame = kMaxHelperAnswer) : m_fd(fd), m_maxFrame(maxFrame) {}
    // The next frame; waits until the monotonic time `deadlineMs` (negative: for ever).
    Result Next(HelperFrame& frame, long long deadlineMs);
    // Bytes already read past the last frame: the start of a frame nobody asked for yet.
    std::size_t Leftover() const { return m_buffer.size(); }

private:
    int m_fd;
    std::size_t m_maxFrame;
    std::string m_buffer;
};

}  // namespace lanxi
