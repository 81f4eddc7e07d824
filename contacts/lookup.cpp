#include "contacts/lookup.h"

#include "foundation/text.h"
#include "foundation/http.h"
#include "foundation/text.h"

namespace lanxi {

std::string AccountOf(const WebSession& session, const Endpoints& endpoints, const std::string& uin,
                      LookupMode mode) {
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(endpoints.Contact) + "/api/get_friend_uin2?tuin=" + uin +
                   (mode == LookupMode::Friend ? "&verifysession=&type=1&code=&vfwebqq="
                                               : "&verifysession=&type=4&code=&vfwebqq=") +
                   session.Copy().Vfwebqq + "&t=" + MillisecondStamp();
    std::string answer = Exchange(exchange);
    return JsonNumberField(answer, "account");
}

std::string NickOf(const WebSession& session, const Endpoints& endpoints, const std::string& uin) {
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(endpoints.Contact) + "/api/get_stranger_info2?tuin=" + uin +
                   "&verifysession=&gid=0&code=&vfwebqq=" + session.Copy().Vfwebqq + "&t=" +
                   MillisecondStamp();
    std::string answer = Utf8ToGbk(Exchange(exchange));
    return DecodeUnicodeEscapes(JsonTextField(answer, "nick"));
}

}  // namespace lanxi
