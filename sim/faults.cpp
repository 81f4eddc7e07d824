// The request wrapper every role runs in: the record, the concurrency count and the faults.

#include "sim/server_impl.h"

namespace lanxi::sim {

namespace {

// Serve wraps every handler. Under lock it records the request, counts it in flight per path with
// a peak, and consumes any fault registered for the path. For delay or hang faults it then waits
// on changed. Hang and 500 faults answer without calling the handler; the other faults run the
// handler and let Respond alter the body. These limits cap each recorded body at 64 KB and the
// record at 20000 requests.
const std::size_t kRecordedBodyLimit = 64 * 1024;
const std::size_t kRecordedRequestLimit = 20000;
const std::string kChannel = "/channel/", kSendPrefix = kChannel + "send_";

}  // namespace

void Server::Impl::Serve(const httplib::Request& req, httplib::Response& res, const Handler& handler) {
    std::string path = req.path;
    Fault fault;
    bool faulty = false;
    {
        std::unique_lock guard(lock);
        // At the limit the oldest record is dropped before the new one is added.
        if (world.requests.size() >= kRecordedRequestLimit) world.requests.erase(world.requests.begin());
        world.requests.push_back(RequestRecord{req.method, req.target, req.body.substr(0, kRecordedBodyLimit),
                                               req.get_header_value("Host"), std::chrono::steady_clock::now()});
        int now = ++inflight[path];
        if (now > peak[path]) peak[path] = now;
        auto it = faults.find(path);
        if (it != faults.end()) {
            fault = it->second;
            faulty = true;
            // A count of 0 keeps the fault until it is cleared; a positive count is spent one per
            // request, e.g. count 2 faults two requests and is then removed.
            if (it->second.count > 0 && --it->second.count == 0) faults.erase(it);
        }
        // A long run tells a reply lost to a fault from one lost by the robot only by this
        // record: which message each fault met, and whether it kept the message from the
        // service.
        if (faulty && path.compare(0, kSendPrefix.size(), kSendPrefix) == 0) {
            // Only 500 and hang keep the send from reaching its handler, so only they are marked
            // swallowed.
            bool swallowed = fault.kind == Fault::Status500 || fault.kind == Fault::Hang;
            world.faultedSends.push_back(
                FaultedSend{fault.kind, swallowed, ReadSend(req, path.substr(kChannel.size()))});
        }
        if (faulty && (fault.kind == Fault::Delay || fault.kind == Fault::Hang)) {
            std::uint64_t generation = faultGeneration;
            // A hang ends only on stop or when faultGeneration moves past the value seen here; a
            // delay ends early only on stop. Both waits release the lock meanwhile.
            auto done = [&] { return stopping || (fault.kind == Fault::Hang && faultGeneration != generation); };
            if (fault.kind == Fault::Delay) {
                changed.wait_for(guard, std::chrono::milliseconds(fault.delayMs), [&] { return stopping; });
            } else {
                changed.wait(guard, done);
            }
        }
    }
    // Declared after the locked block, so the in-flight count drops on every return below.
    struct Leave {
        Impl& impl;
        std::string path;
        ~Leave() {
            std::lock_guard guard(impl.lock);
            --impl.inflight[path];
        }
    } leave{*this, path};

    if (faulty && fault.kind == Fault::Hang) {
        res.status = 503;  // only reached when the hang was lifted or the server stops
        res.set_content("", "text/plain");
        return;
    }
    if (faulty && fault.kind == Fault::Status500) {
        res.status = 500;
        res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
        return;
    }
    Answer answer;
    try {
        answer = handler(req);
    } catch (const std::exception&) {
        answer = Answer{500, "text/plain", "internal error", {}, {}};
    }
    Respond(req, res, std::move(answer), faulty ? &fault : nullptr);
}

void Server::Impl::Respond(const httplib::Request&, httplib::Response& res, Answer answer, const Fault* fault) {
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    for (const std::string& cookie : answer.cookies) res.headers.emplace("Set-Cookie", cookie);
    res.set_header("Pragma", "no-cache");
    res.set_header("Cache-Control", "no-cache");
    std::string body = std::move(answer.body);
    if (fault) {
        switch (fault->kind) {
            case Fault::Garbage: {
                // Garbage is at least 64 random bytes, e.g. a 10-byte body becomes 64 bytes.
                std::size_t length = body.size() < 64 ? 64 : body.size();
                std::string junk;
                junk.reserve(length);
                for (std::size_t i = 0; i < length; ++i) junk += static_cast<char>(RandomBetween(0, 255));
                body = std::move(junk);
                break;
            }
            case Fault::Truncated:
                body = body.substr(0, body.size() / 2);
                break;
            case Fault::Large:
                if (body.size() < fault->size) body.append(fault->size - body.size(), ' ');
                break;
            case Fault::Close: {
                auto shared = std::make_shared<std::string>(std::move(body));
                // The provider announces the full length (at least 2), writes only half and
                // returns false, so the client gets a short body on a dropped connection.
                std::size_t length = shared->size() < 2 ? 2 : shared->size();
                res.set_content_provider(
                    length, answer.contentType,
                    [shared](std::size_t, std::size_t, httplib::DataSink& sink) {
                        sink.write(shared->data(), shared->size() / 2);
                        return false;  // the library drops the connection here
                    });
                return;
            }
            default:
                break;
        }
    }
    res.set_content(body, answer.contentType);
}

}  // namespace lanxi::sim
