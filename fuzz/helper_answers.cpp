// What the robot reads from its plugin helper: the bytes a helper (or a plugin scribbling on
// its socket) wrote, read frame by frame as the robot reads answers.

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "expect.h"
#include "plugins/helper_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = FuzzText(data, size);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    // The whole input fits the socket's buffer; the helper's end is shut so the reader sees it end.
    FUZZ_EXPECT(lanxi::WriteAllToSocket(ends[1], input));
    shutdown(ends[1], SHUT_WR);
    lanxi::HelperFrameReader reader(ends[0]);
    lanxi::HelperFrame frame;
    std::size_t at = 0;
    lanxi::HelperFrameReader::Result result;
    while ((result = reader.Next(frame, lanxi::MonotonicMs() + 5000)) == lanxi::HelperFrameReader::Result::Ok) {
        // A frame read whole is exactly the bytes it came from, and no longer than an answer may be.
        std::string again = lanxi::EncodeHelperFrame(frame);
        FUZZ_EXPECT(again.size() - 4 <= lanxi::kMaxHelperAnswer);
        FUZZ_EXPECT(input.substr(at, again.size()) == again);
        at += again.size();
        FUZZ_EXPECT(reader.Leftover() == input.size() - at);
    }
    FUZZ_EXPECT(result != lanxi::HelperFrameReader::Result::TimedOut);
    // The reader ends cleanly only where a frame ended; bytes of a frame cut short are no frame.
    if (result == lanxi::HelperFrameReader::Result::Closed) FUZZ_EXPECT(reader.Leftover() == input.size() - at);
    close(ends[0]);
    close(ends[1]);
    return 0;
}
