/*
 * Sends a picture file to the upload service as a multipart form: one part carries the file bytes
 * and its content type, the other names the callback field the service expects. The boundary is
 * twenty-four random hexadecimal digits, made from four draws of six.
 */
#include "app/custom_face.h"

#include <random>

#include "foundation/endpoints.h"
#include "foundation/http.h"

namespace lanxi {

namespace {

// Six random upper-case hexadecimal digits, like the random message colour.
std::string SixHexDigits() {
    // One generator per thread, seeded once from random_device, so threads share no generator
    // state.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned> value(0, 0xFFFFFF);
    static const char digits[] = "0123456789ABCDEF";
    unsigned v = value(generator);
    std::string text(6, '0');
    // Digits are written from the right, four bits at a time: 0x00ABCD gives "00ABCD".
    for (int i = 5; i >= 0; --i, v >>= 4) text[i] = digits[v & 0xF];
    return text;
}

}  // namespace

std::string PictureContentType(const std::string& path) {
    std::size_t dot = path.rfind('.');
    // The extension is taken after the last dot and compared case for case, so "a.PNG" gives
    // "image/PNG". A path without a dot is used whole as the extension.
    std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
    if (extension == "jpg" || extension == "jpeg") return "Content-Type: image/jpeg";
    if (extension == "png") return "Content-Type: image/png";
    if (extension == "gif") return "Content-Type: image/gif";
    if (extension == "bmp") return "Content-Type: image/bmp";
    return "Content-Type: image/" + extension;
}

std::string UploadBody(const std::string& fileBytes, const std::string& path, const std::string& boundary) {
    std::string body;
    // The 400 extra bytes cover the fixed headers and boundaries around the file bytes.
    body.reserve(fileBytes.size() + 400);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"custom_face\"; filename=\"pic\"\r\n";
    body += PictureContentType(path) + "\r\n";
    body += "\r\n";
    body += fileBytes + "\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"f\"\r\n";
    body += "\r\n";
    body += "EQQ.View.ChatBox.uploadCustomFaceCallback\r\n";
    // The closing boundary ends with "--", as multipart form data requires.
    body += "--" + boundary + "--\r\n";
    return body;
}

void UploadPicture(const Endpoints& endpoints, const std::string& fileBytes, const std::string& path) {
    std::string boundary = SixHexDigits() + SixHexDigits() + SixHexDigits() + SixHexDigits();
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(endpoints.Upload) + "/cgi-bin/cface_upload";
    ExchangeMultipart(exchange, UploadBody(fileBytes, path, boundary), boundary);
}

}  // namespace lanxi
