#pragma once
// What a log may show of a request's address.

#include <string>
#include <string_view>

namespace lanxi {

// The address with the values of session keys, digests and codes in its query replaced by
// "***", and any user information dropped.
std::string RedactedUrl(std::string_view url);

}  // namespace lanxi
