/*
 * Turns frames into bytes and back, and pulls whole frames off the helper's socket within a
 * deadline. EncodeHelperFrame writes the outer length, then the sequence, the kind and each
 * length-prefixed field. HelperFrameReader keeps received bytes in its buffer, checks each outer
 * length against its maximum, and hands the body to DecodeHelperFrame. The write and poll helpers
 * serve the sending side and the checks between requests.
 */
#include "plugins/helper_wire.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lanxi {

namespace {

void PutLength(std::string& out, std::size_t length) {
    const auto value = static_cast<std::uint32_t>(length);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint32_t GetLength(std::string_view bytes) {
    std::uint32_t value = 0;
    // Reads the bytes from the fourth down to the first, so the first byte ends lowest: 01 02 00
    // 00 gives 0x0201, which is 513.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

}  // namespace

std::string EncodeHelperFrame(const HelperFrame& frame) {
    // Counts what follows the outer length: the 4-byte sequence, the kind byte, and for each field
    // 4 bytes plus its size. One field "ab" gives 5 + 6 = 11, so the frame is 15 bytes.
    std::size_t size = 4 + 1;
    for (const std::string& field : frame.fields) size += 4 + field.size();
    std::string out;
    out.reserve(4 + size);
    PutLength(out, size);
    PutLength(out, frame.sequence);
    out.push_back(frame.kind);
    for (const std::string& field : frame.fields) {
        PutLength(out, field.size());
        out += field;
    }
    return out;
}

bool DecodeHelperFrame(std::string_view body, HelperFrame& frame) {
    // The body must hold at least the sequence and the kind. Zero fields is a sound frame.
    if (body.size() < 5) return false;
    frame.sequence = GetLength(body);
    frame.kind = body[4];
    frame.fields.clear();
    std::size_t at = 5;
    while (at < body.size()) {
        // One to three stray bytes at the end, or a field length that runs past the body, fail the
        // whole frame.
        if (body.size() - at < 4) return false;
        const std::uint32_t length = GetLength(body.substr(at, 4));
        at += 4;
        if (length > body.size() - at) return false;
        frame.fields.emplace_back(body.substr(at, length));
        at += length;
    }
    return true;
}

long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool WriteAllToSocket(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. A short send
        // loops on the rest.
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool SocketReadable(int fd) {
    pollfd watch{fd, POLLIN, 0};
    int ready;
    do ready = poll(&watch, 1, 0);
    while (ready < 0 && errno == EINTR);
    // The zero timeout makes this a check, not a wait. A poll error also returns true.
    return ready != 0;
}

HelperFrameReader::Result HelperFrameReader::Next(HelperFrame& frame, long long deadlineMs) {
    for (;;) {
        if (m_buffer.size() >= 4) {
            const std::uint32_t length = GetLength(m_buffer);
            // This is judged as soon as the four length bytes are in, before any of the body
            // arrives. A zero length has no room for a sequence and kind.
            if (length == 0 || length > m_maxFrame) return Result::Garbled;
            if (m_buffer.size() - 4 >= length) {
                bool sound = DecodeHelperFrame(std::string_view(m_buffer).substr(4, length), frame);
                // The frame's bytes are dropped even when they do not decode, so the buffer starts
                // at the next frame.
                m_buffer.erase(0, 4 + length);
                return sound ? Result::Ok : Result::Garbled;
            }
        }
        // A negative deadline skips poll, and recv blocks until bytes or a close.
        if (deadlineMs >= 0) {
            long long left = deadlineMs - MonotonicMs();
            if (left <= 0) return Result::TimedOut;
            pollfd watch{m_fd, POLLIN, 0};
            int ready = poll(&watch, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return Result::TimedOut;
            // A poll error other than EINTR is reported as Closed.
            if (ready < 0) return Result::Closed;
        }
        char chunk[65536];
        ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // A recv of 0 means the peer closed its end.
        if (n <= 0) return Result::Closed;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace lanxi
