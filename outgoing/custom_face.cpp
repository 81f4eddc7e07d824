/*
 * Builds and sends a custom-face upload as a multipart POST, and fetches a stored face's bytes.
 * UploadPicture makes a boundary and UploadBody lays out the parts around it. PictureContentType
 * names the file part's type only when the bytes themselves give none.
 */
#include "outgoing/custom_face.h"

#include "foundation/endpoints.h"
#include "foundation/http.h"
#include "foundation/text.h"
#include "outgoing/encoding.h"

namespace lanxi {

std::string PictureContentType(const std::string& path) {
    std::size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
    // Only these four lowercase endings are mapped (jpg to jpeg). Any other ending passes through
    // as the subtype.
    if (extension == "jpg" || extension == "jpeg") return "Content-Type: image/jpeg";
    if (extension == "png") return "Content-Type: image/png";
    if (extension == "gif") return "Content-Type: image/gif";
    if (extension == "bmp") return "Content-Type: image/bmp";
    return "Content-Type: image/" + extension;
}

std::string UploadBody(const std::string& fileBytes, const std::string& path, const std::string& boundary) {
    std::string body;
    // Leaves room for the file plus the fixed headers and boundaries around it.
    body.reserve(fileBytes.size() + 400);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"custom_face\"; filename=\"pic\"\r\n";
    // The type the bytes show: a file's name may be anything (a temporary file has no ending).
    std::string type = PictureMimeType(fileBytes);
    body += (type.empty() ? PictureContentType(path) : "Content-Type: " + type) + "\r\n";
    body += "\r\n";
    body += fileBytes + "\r\n";
    // After the file comes a second part, field "f", with a fixed value, then the closing boundary
    // with its trailing "--".
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"f\"\r\n";
    body += "\r\n";
    body += "EQQ.View.ChatBox.uploadCustomFaceCallback\r\n";
    body += "--" + boundary + "--\r\n";
    return body;
}

void UploadPicture(const Endpoints& endpoints, const std::string& fileBytes, const std::string& path) {
    // Four six-digit draws give a 24-digit hexadecimal boundary.
    std::string boundary = RandomColour() + RandomColour() + RandomColour() + RandomColour();
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(endpoints.Upload) + "/cgi-bin/cface_upload";
    // The answer is dropped, so nothing here tells whether the upload was taken.
    ExchangeMultipart(exchange, UploadBody(fileBytes, path, boundary), boundary);
}

std::string PreviewPicture(const Endpoints& endpoints, const std::string& name) {
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(endpoints.WebClient) + "/cgi-bin/webqq_app/?cmd=2&bd=" + name;
    Exchange(exchange);
    // A failed exchange gives "", the same as an empty answer.
    return exchange.Ok ? exchange.ResponseBody : std::string();
}

}  // namespace lanxi
