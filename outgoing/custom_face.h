#pragma once
// Uploading a custom face (a picture that chat messages can carry by its tag).

#include <string>

namespace lanxi {

struct Endpoints;

// "Content-Type: image/..." for the text after the path's last "." (the whole path when
// there is none), compared case-sensitively: photo.JPG gives "image/JPG".
std::string PictureContentType(const std::string& path);
// The multipart body the upload server expects; the file part is always named "pic".
std::string UploadBody(const std::string& fileBytes, const std::string& path, const std::string& boundary);
// Sends one picture to the upload server. The answer is not examined: a reload of the
// picture list shows whether the service took it.
void UploadPicture(const Endpoints& endpoints, const std::string& fileBytes, const std::string& path);

// The picture bytes of the custom face the service names `name`; "" when none came.
std::string PreviewPicture(const Endpoints& endpoints, const std::string& name);

}  // namespace lanxi
